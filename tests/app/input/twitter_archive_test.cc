/*
 * Checks how a Twitter archive becomes posts and attachments, from choosing the file layout to the
 * fields of a single post. Most archive tests build a small zip in memory, write it to a temporary
 * folder, open it and let the extractor feed a RecordingSink, whose documents, attachments and
 * progress are then compared with exact values. The tweet_document and tweet_media_names tests
 * skip the archive and work on one parsed JSON value. Tests that look at warnings must create
 * their LogCapture before the extractor runs.
 */
#include "input/twitter_archive.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "db/schema.h"
#include "input_test_util.h"
#include "support/test_support.h"

namespace app::twitter {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::UnorderedElementsAre;
using testing_input::AppErrorWith;
using testing_input::AppOk;
using testing_input::build_tar;
using testing_input::build_zip;
using testing_input::flag_words;
using testing_input::gzip;
using testing_input::LogCapture;
using testing_input::number;
using testing_input::open_twitter;
using testing_input::RecordingSink;
using testing_input::sorted_words;
using testing_input::text;
using testing_input::texts;
using testing_input::write_file;
using testing_input::ZipEntry;
using testing_support::TempDir;

constexpr const char* kLog = "fennrake::input::twitter_archive";

// A tweet of the newer layouts with this id and text.
std::string tweet(const std::string& id, const std::string& text, const std::string& extra = "") {
  return R"({"id":")" + id + R"(","created_at":"Wed Oct 10 20:19:24 +0000 2018","full_text":")" +
         text + "\"" + extra + "}";
}

// window.YTD.<name>.part<part> = [ {"tweet": ...}, ... ]
std::string ytd(const std::string& name, int part, const std::vector<std::string>& tweets) {
  std::string out = "window.YTD." + name + ".part" + std::to_string(part) + " = [";
  for (size_t i = 0; i < tweets.size(); ++i)
    out += (i ? ",\n" : "\n") + ("{\"tweet\":" + tweets[i] + "}");
  return out + "\n]";
}

struct TwitterRun {
  Result<void> result;
  RecordingSink sink;
  std::vector<float> progress;
};

// Opens and processes a zip made of `entries`.
std::unique_ptr<TwitterRun> run_zip(const TempDir& dir, const std::vector<ZipEntry>& entries) {
  auto run = std::make_unique<TwitterRun>();
  write_file(dir / "t.zip", build_zip(entries));
  Result<std::unique_ptr<DocIterator>> extractor = open_twitter(dir / "t.zip");
  // A failed open ends up in the same result field as a failed process, with an empty sink, so
  // callers check both kinds of error in one way.
  if (!extractor.ok()) {
    run->result = std::move(extractor).error();
    return run;
  }
  EXPECT_EQ((*extractor)->source_type(), "twitter");
  run->result = (*extractor)->process(run->sink, [&](float f) { run->progress.push_back(f); });
  return run;
}

// Gives the body of each post in the order the sink received them, with "?" for a post without
// one, so that a lost field cannot be mistaken for an empty text.
std::vector<std::string> bodies(const RecordingSink& sink) {
  std::vector<std::string> out;
  for (const NewDocument& d : sink.documents)
    out.push_back(text(d, schema().body).value_or("?"));
  return out;
}

TEST(TwitterOpenTest, ChoosesTheLayoutInOrderOfPreference) {
  const std::string index =
      R"(var tweet_index = [{"file_name":"data\/js\/tweets\/2013_01.js","year":2013}])";
  // The text before the first '[' is no JSON and has to be skipped. The array holds the tweets
  // themselves, without a "tweet" key around each.
  const std::string month =
      "Grailbird.data.tweets_2013_01 = \n" + std::string("[") + tweet("3", "from index") + "]";
  const std::string csv =
      "tweet_id,timestamp,source,text\n4,2012-12-31 23:59:59 +0000,web,from csv\n";
  struct Case {
    const char* name;
    std::vector<ZipEntry> entries;
    std::vector<std::string> bodies;  // empty: `error` is expected
    const char* error;
  };
  // Readability and syntax are treated differently. A data/tweet.js with a bad byte or checksum
  // gives way to a later layout, though not to data/tweets.js: with both present and tweets.csv
  // beside them, the posts come from the csv. A data/tweet.js that can be read but has no array,
  // or broken JSON, fails the open. For the index both kinds of damage are errors. A semicolon
  // after the array is also refused.
  const std::vector<Case> cases = {
      {"data/tweet.js before data/tweets.js",
       {{.name = "data/tweets.js", .data = ytd("tweets", 0, {tweet("1", "plural")})},
        {.name = "data/tweet.js", .data = ytd("tweet", 0, {tweet("2", "singular")})}},
       {"singular"},
       ""},
      {"the index before everything",
       {{.name = "data/tweet.js", .data = ytd("tweet", 0, {tweet("2", "singular")})},
        {.name = "data/js/tweet_index.js", .data = index},
        {.name = "data/js/tweets/2013_01.js", .data = month},
        {.name = "tweets.csv", .data = csv}},
       {"from index"},
       ""},
      {"data/tweets.js alone",
       {{.name = "data/tweets.js", .data = ytd("tweets", 0, {tweet("1", "plural")})}},
       {"plural"},
       ""},
      {"root tweet.js holds bare tweets",
       {{.name = "tweet.js", .data = "window.YTD.tweet.part0 = [" + tweet("5", "root") + "]"},
        {.name = "tweets.csv", .data = csv}},
       {"root"},
       ""},
      {"an unreadable data/tweet.js falls through",
       {{.name = "data/tweet.js", .data = "[\xFF]"},
        {.name = "tweet.js", .data = "[" + tweet("5", "root") + "]"}},
       {"root"},
       ""},
      {"an unreadable data/tweet.js does not fall back to data/tweets.js",
       {{.name = "data/tweet.js", .data = "[]", .bad_crc = true},
        {.name = "data/tweets.js", .data = ytd("tweets", 0, {tweet("1", "plural")})},
        {.name = "tweets.csv", .data = csv}},
       {"from csv"},
       ""},
      {"csv", {{.name = "tweets.csv", .data = csv}}, {"from csv"}, ""},
      {"nothing known",
       {{.name = "data/", .data = ""}, {.name = "archive/outbox.json", .data = "{}"}},
       {},
       "could not determine twitter archive type/layout"},
      {"no array",
       {{.name = "data/tweet.js", .data = "window.YTD.tweet.part0 = {}"}},
       {},
       "couldnt find start of array"},
      {"broken JSON",
       {{.name = "data/tweet.js", .data = "window.x = [{\"tweet\":}]"}},
       {},
       "invalid JSON"},
      {"something after the array",
       {{.name = "data/tweet.js", .data = "window.x = [];"}},
       {},
       "invalid JSON"},
      {"index without file_name",
       {{.name = "data/js/tweet_index.js", .data = R"([{"file":"x"}])"}},
       {},
       "failed to get part file name"},
      {"index naming a missing part",
       {{.name = "data/js/tweet_index.js", .data = R"([{"file_name":"data\/js\/tweets\/x.js"}])"}},
       {},
       "failed to load part data/js/tweets/x.js: no entry"},
      {"index that is not JSON",
       {{.name = "data/js/tweet_index.js", .data = "var tweet_index = [nope]"}},
       {},
       "failed to load tweet index: invalid JSON"},
      {"unreadable index",
       {{.name = "data/js/tweet_index.js", .data = "[]", .bad_crc = true}},
       {},
       "failed to load tweet index: "},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<TwitterRun> run = run_zip(dir, c.entries);
    // An empty list of bodies marks a case that must fail, so an archive that opens well but
    // yields no post cannot be described in this table.
    if (c.bodies.empty()) {
      EXPECT_THAT(run->result, AppErrorWith(c.error));
    } else {
      ASSERT_THAT(run->result, AppOk());
      EXPECT_EQ(bodies(run->sink), c.bodies);
    }
  }
}

TEST(TwitterOpenTest, OnlyZipFilesAreRead) {
  TempDir dir;
  // The content would do as an empty tweet file, so the error can come only from the container.
  write_file(dir / "t.tar.gz", gzip(build_tar({{.name = "data/tweet.js", .data = "[]"}})));
  EXPECT_THAT(open_twitter(dir / "t.tar.gz"), AppErrorWith("invalid zip archive"));
  EXPECT_THAT(open_twitter(dir / "none.zip"), AppErrorWith("No such file"));
}

TEST(TwitterOpenTest, ReadsAllPartFilesInPartOrder) {
  TempDir dir;
  // Runs the same set of names for both spellings, since the parts must share the stem of the main
  // file.
  for (const std::string stem : {"tweet", "tweets"}) {
    SCOPED_TRACE(stem);
    const std::string d = "data/" + stem;
    // The parts are stored out of order, and part 10 must follow part 2, which sorting by name
    // would reverse. Part 1 is empty and adds nothing. The files with a wrong suffix, a letter or
    // 0 as number, or another stem hold no array, so reading one of them would fail the run.
    std::unique_ptr<TwitterRun> run = run_zip(
        dir, {{.name = d + "-part10.js", .data = ytd(stem, 10, {tweet("10", "p10")})},
              {.name = d + "-part2.js", .data = ytd(stem, 2, {tweet("20", "p2")})},
              {.name = d + ".js", .data = ytd(stem, 0, {tweet("1", "p0a"), tweet("2", "p0b")})},
              {.name = d + "-part1.js", .data = ytd(stem, 1, {})},
              {.name = d + "-part3.txt", .data = "not a part"},
              {.name = d + "-partx.js", .data = "not a part"},
              {.name = d + "-part0.js", .data = "not a part either"},
              {.name = "data/like-part1.js", .data = "unrelated"}});
    ASSERT_THAT(run->result, AppOk());
    EXPECT_THAT(bodies(run->sink), ElementsAre("p0a", "p0b", "p2", "p10"));
  }
  // A broken part fails the whole open although the main file is good, and the message names the
  // part.
  std::unique_ptr<TwitterRun> broken =
      run_zip(dir, {{.name = "data/tweets.js", .data = ytd("tweets", 0, {tweet("1", "a")})},
                    {.name = "data/tweets-part1.js", .data = "window.YTD.tweets.part1 = "}});
  EXPECT_THAT(
      broken->result,
      AppErrorWith("failed to load part data/tweets-part1.js: couldnt find start of array"));
}

TEST(TwitterOpenTest, IndexPartsUnescapeSlashesAndKeepIndexOrder) {
  // February is listed before January, and there are spaces around the colon. The expected order
  // "feb", "jan" therefore comes from the index, neither from the file names nor from the order of
  // the entries in the zip.
  const std::string index = R"(var tweet_index = [ {"file_name" : "data\/js\/tweets\/2013_02.js"},)"
                            R"( {"file_name" : "data\/js\/tweets\/2013_01.js"} ])";
  const auto month = [](const std::string& id, const std::string& body) {
    return "Grailbird.data.x = \n[" +
           tweet(id, body, R"(,"source":"<a href=\"http:\/\/x.example\/\">x<\/a>")") + "]";
  };
  TempDir dir;
  std::unique_ptr<TwitterRun> run =
      run_zip(dir, {{.name = "data/js/tweet_index.js", .data = index},
                    {.name = "data/js/tweets/2013_01.js", .data = month("1", "jan")},
                    {.name = "data/js/tweets/2013_02.js", .data = month("2", "feb")}});
  ASSERT_THAT(run->result, AppOk());
  EXPECT_THAT(bodies(run->sink), ElementsAre("feb", "jan"));
  // The stored source is written anew from the parsed value: \/ comes back as a plain slash, while
  // the quotes inside the text stay escaped.
  EXPECT_THAT(*text(run->sink.documents[0], schema().source),
              HasSubstr(R"("source":"<a href=\"http://x.example/\">x</a>")"));
}

// One tweet and the fields expected from it. An empty optional means that the field must be
// absent. The types and flags are compared as sorted words, so they are listed alphabetically. The
// item type is 1 for a boost and 0 otherwise. The json must be compact, since it is also the
// expected source.
struct TweetCase {
  const char* name;
  std::string json;
  std::optional<uint64_t> id;
  std::string url;
  std::string author;
  uint64_t item_type;
  std::vector<std::string> summary;
  std::string body;
  std::optional<uint64_t> attachment_count;
  std::vector<std::string> types;
  std::vector<std::string> flags;
};

// A bare member without braces or commas, to be spliced into an object. Cases that test the time
// itself leave it out.
const std::string kNow = R"("created_at":"Wed Oct 10 20:19:24 +0000 2018")";

// The id may be text or a number. 9007199254740993 is 2^53 + 1, which a double would round to
// ...992, so the exact value shows that it stays an integer. An id such as "abc" still makes a
// post and a url, but no numeric id. The author is the user's screen name, or "Twitter" without
// one.
std::vector<TweetCase> tweet_cases() {
  const std::string u = std::string(kTwitterWebAddress);
  // With a retweeted_status object, that object's text becomes the body and the tweet's own text
  // the summary. With only the "RT @" prefix the body stays and there is no summary; "RT bob" is
  // an ordinary post. Media counts include unknown types, but the "media" flag needs a known one:
  // a single poll gives count 1, no types and only "post". An extended_entities without a media
  // array gives way to entities.
  return {
      {"full_text wins over text",
       R"({"id":"7",)" + kNow + R"(,"full_text":"full","text":"short"})",
       7,
       u + "/@Twitter/statuses/7",
       "Twitter",
       0,
       {},
       "full",
       {},
       {},
       {"post"}},
      {"text alone",
       R"({"id":"7",)" + kNow + R"(,"text":"short"})",
       7,
       u + "/@Twitter/statuses/7",
       "Twitter",
       0,
       {},
       "short",
       {},
       {},
       {"post"}},
      {"no text",
       R"({"id":"7",)" + kNow + R"(,"full_text":5})",
       7,
       u + "/@Twitter/statuses/7",
       "Twitter",
       0,
       {},
       "",
       {},
       {},
       {"post"}},
      {"numeric id above 2^53 and a user",
       R"({"id":9007199254740993,"created_at":"2013-01-17 22:52:54 +0000","text":"t","user":{"screen_name":"alice"}})",
       9007199254740993ULL,
       u + "/@alice/statuses/9007199254740993",
       "alice",
       0,
       {},
       "t",
       {},
       {},
       {"post"}},
      {"id that is not a number",
       R"({"id":"abc",)" + kNow + "}",
       std::nullopt,
       u + "/@Twitter/statuses/abc",
       "Twitter",
       0,
       {},
       "",
       {},
       {},
       {"post"}},
      {"retweet object",
       R"({"id":"8",)" + kNow + R"(,"full_text":"RT @bob: hi","retweeted_status":{"text":"hi"}})",
       8,
       u + "/@Twitter/statuses/8",
       "Twitter",
       1,
       {"RT @bob: hi"},
       "hi",
       {},
       {},
       {"boost"}},
      {"retweet object without text",
       R"({"id":"8",)" + kNow + R"(,"full_text":"x","retweeted_status":{}})",
       8,
       u + "/@Twitter/statuses/8",
       "Twitter",
       1,
       {"x"},
       "",
       {},
       {},
       {"boost"}},
      {"RT @ prefix",
       R"({"id":"9",)" + kNow + R"(,"full_text":"RT @bob: hi"})",
       9,
       u + "/@Twitter/statuses/9",
       "Twitter",
       1,
       {},
       "RT @bob: hi",
       {},
       {},
       {"boost"}},
      {"RT without at sign",
       R"({"id":"9",)" + kNow + R"(,"full_text":"RT bob"})",
       9,
       u + "/@Twitter/statuses/9",
       "Twitter",
       0,
       {},
       "RT bob",
       {},
       {},
       {"post"}},
      {"reply by number",
       R"({"id":"9",)" + kNow + R"(,"in_reply_to_status_id":123})",
       9,
       u + "/@Twitter/statuses/9",
       "Twitter",
       0,
       {},
       "",
       {},
       {},
       {"post", "reply"}},
      {"reply id as text, as newer archives write it",
       R"({"id":"9",)" + kNow + R"(,"in_reply_to_status_id":"123"})",
       9,
       u + "/@Twitter/statuses/9",
       "Twitter",
       0,
       {},
       "",
       {},
       {},
       {"post", "reply"}},
      {"two photos and a video",
       R"({"id":"9",)" + kNow +
           R"(,"extended_entities":{"media":[{"type":"photo"},{"type":"video"},{"type":"photo"}]},"entities":{"media":[{"type":"photo"}]}})",
       9,
       u + "/@Twitter/statuses/9",
       "Twitter",
       0,
       {},
       "",
       3,
       {"image", "video"},
       {"media", "post"}},
      {"entities when extended_entities has no array",
       R"({"id":"9",)" + kNow +
           R"(,"extended_entities":{"media":{}},"entities":{"media":[{},{"type":"animated_gif"},{"type":"poll"},{"type":null}]}})",
       9,
       u + "/@Twitter/statuses/9",
       "Twitter",
       0,
       {},
       "",
       4,
       {"image", "video"},
       {"media", "post"}},
      {"only unknown media types",
       R"({"id":"9",)" + kNow + R"(,"entities":{"media":[{"type":"poll"}]}})",
       9,
       u + "/@Twitter/statuses/9",
       "Twitter",
       0,
       {},
       "",
       1,
       {},
       {"post"}},
  };
}

TEST(TweetDocumentTest, TweetsThatCannotBecomePosts) {
  // The id is checked before the time: the bare string has neither and reports the id. Negative
  // and fractional numbers are no ids. A created_at that is not text counts as missing, while text
  // that cannot be read as a time is quoted in the error. A date without an offset is refused too.
  const std::pair<std::string, const char*> cases[] = {
      {"{" + kNow + "}", "bark post id missing"},
      {R"({"id":-5,)" + kNow + "}", "bark post id missing"},
      {R"({"id":5.5,)" + kNow + "}", "bark post id missing"},
      {R"("a string")", "bark post id missing"},
      {R"({"id":"1"})", "bark post time missing"},
      {R"({"id":"1","created_at":1539202764})", "bark post time missing"},
      {R"({"id":"1","created_at":"yesterday"})", "failed to parse time yesterday"},
      {R"({"id":"1","created_at":"2013-01-17 22:52:54"})",
       "failed to parse time 2013-01-17 22:52:54"},
      // Seconds that are no number once made the date library read an unset value.
      {R"({"id":"1","created_at":"Fri Jan 04 15:57:x1 +0000 2013"})",
       "failed to parse time Fri Jan 04 15:57:x1 +0000 2013"},
  };
  for (const auto& [json, error] : cases) {
    SCOPED_TRACE(json);
    ASSERT_APP_OK_AND_ASSIGN(auto doc, JsonDocument::parse(json));
    EXPECT_THAT(tweet_document(doc->root()), AppErrorWith(error));
  }
}

TEST(TweetDocumentTest, FieldsFromOneTweet) {
  for (const TweetCase& c : tweet_cases()) {
    SCOPED_TRACE(c.name);
    ASSERT_APP_OK_AND_ASSIGN(auto doc, JsonDocument::parse(c.json));
    Result<NewDocument> r = tweet_document(doc->root());
    ASSERT_THAT(r, AppOk());
    const NewDocument& d = *r;
    const FrSchema& s = schema();
    EXPECT_EQ(number(d, s.id), c.id);
    // A post without a numeric id has no id field at all, yet id() still gives a number, which is
    // then 0.
    EXPECT_EQ(d.id(), c.id.value_or(0));
    EXPECT_EQ(text(d, s.url), c.url);
    EXPECT_EQ(text(d, s.author), c.author);
    EXPECT_EQ(number(d, s.item_type), c.item_type);
    EXPECT_EQ(texts(d, s.summary), c.summary);
    EXPECT_EQ(text(d, s.body), c.body);
    EXPECT_EQ(number(d, s.attachment_count), c.attachment_count);
    EXPECT_EQ(sorted_words(text(d, s.attachment_types)), c.types);
    // sorted_words gives the same empty list for an absent field and for an empty one. Counting
    // the values tells them apart: the field must be there exactly once even when it holds
    // nothing.
    EXPECT_EQ(texts(d, s.attachment_types).size(), 1u) << "always added";
    EXPECT_EQ(flag_words(d), c.flags);
    EXPECT_EQ(texts(d, s.flags).size(), 1u) << "always added";
    EXPECT_EQ(text(d, s.source), c.json) << "compact already";
    EXPECT_EQ(text(d, s.privacy), "public");
    EXPECT_EQ(number(d, s.source_type), kSourceTypeTwitter);
    EXPECT_EQ(texts(d, s.attachments), std::vector<std::string>{""}) << "no links";
  }
}

// What real archives hold: the account's handle beside the tweets, replies named by a
// numeric text, sensitivity and links behind t.co addresses.
TEST(TweetDocumentTest, HandleFlagsAndLinksOfRealArchives) {
  const std::string u = std::string(kTwitterWebAddress);
  struct Case {
    const char* name;
    // Must start with a comma when it is not empty, because it is placed directly behind the
    // created_at member.
    std::string members;  // after "id" and "created_at"
    const char* handle;
    const char* author;
    // Expected only where the account's handle takes the place of "Twitter": the url then names
    // alice, and the former url keeps the "/@Twitter/" address of the same post. A name from a
    // user object leaves it empty.
    std::string former_url;
    std::vector<std::string> flags;
    const char* attachments;
  };
  // A reply needs an id that is neither null nor empty, and of a repeated key the last value
  // counts: null followed by "5" is a reply. Sensitivity needs the JSON value true, not the text
  // "true". Links are joined with a space, and entries whose expanded_url is absent or not text
  // are left out.
  const Case cases[] = {
      {"handle of the account", "", "alice", "alice", u + "/@Twitter/statuses/9", {"post"}, ""},
      {"no handle known", "", "", "Twitter", "", {"post"}, ""},
      {"a user object wins", R"(,"user":{"screen_name":"bob"})", "alice", "bob", "", {"post"}, ""},
      {"reply by empty text", R"(,"in_reply_to_status_id":"")", "", "Twitter", "", {"post"}, ""},
      {"reply by null", R"(,"in_reply_to_status_id":null)", "", "Twitter", "", {"post"}, ""},
      {"reply by text, repeated key",
       R"(,"in_reply_to_status_id":null,"in_reply_to_status_id":"5")",
       "",
       "Twitter",
       "",
       {"post", "reply"},
       ""},
      {"sensitive", R"(,"possibly_sensitive":true)", "", "Twitter", "", {"post", "sensitive"}, ""},
      {"not sensitive", R"(,"possibly_sensitive":false)", "", "Twitter", "", {"post"}, ""},
      {"sensitive as text is not",
       R"(,"possibly_sensitive":"true")",
       "",
       "Twitter",
       "",
       {"post"},
       ""},
      {"sensitive retweet",
       R"(,"full_text":"RT @x: y","possibly_sensitive":true)",
       "",
       "Twitter",
       "",
       {"boost", "sensitive"},
       ""},
      {"expanded links",
       R"(,"entities":{"urls":[{"url":"https://t.co/a","expanded_url":"https://a.example/x?y=1"},)"
       R"({"url":"https://t.co/b"},{"expanded_url":7},{"expanded_url":"https://b.example/ü"}]})",
       "",
       "Twitter",
       "",
       {"post"},
       "https://a.example/x?y=1 https://b.example/ü"},
      {"links not in an array",
       R"(,"entities":{"urls":{"expanded_url":"https://a.example/"}})",
       "",
       "Twitter",
       "",
       {"post"},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_APP_OK_AND_ASSIGN(auto doc,
                             JsonDocument::parse(R"({"id":"9",)" + kNow + c.members + "}"));
    ASSERT_APP_OK_AND_ASSIGN(NewDocument d, tweet_document(doc->root(), c.handle));
    EXPECT_EQ(text(d, schema().author), c.author);
    EXPECT_EQ(text(d, schema().url), u + "/@" + c.author + "/statuses/9");
    EXPECT_EQ(d.former_url(), c.former_url);
    EXPECT_EQ(flag_words(d), c.flags);
    EXPECT_EQ(text(d, schema().attachments), c.attachments);
  }
}

TEST(TweetDocumentTest, MediaNamesFollowTheArchivesFileNames) {
  ASSERT_APP_OK_AND_ASSIGN(
      auto doc,
      JsonDocument::parse(
          R"({"id":"9","extended_entities":{"media":[)"
          R"({"type":"photo","media_url":"http://pbs.twimg.com/media/Ab1.jpg"},)"
          R"({"type":"video","media_url":"http://pbs.twimg.com/thumb/T.jpg","video_info":)"
          R"({"variants":[{"url":"https://video.twimg.com/v/pl/V.m3u8?tag=12"},)"
          R"({"url":"https://video.twimg.com/v/vid/1x1/V.mp4?tag=12"}]}},{"type":"photo"}]},)"
          R"("entities":{"media":[{"media_url":"http://x/ignored.jpg"}]}})"));
  // A name is the tweet id, a hyphen and the last path segment of the address without its query:
  // ".../pl/V.m3u8?tag=12" gives "9-V.m3u8". A video lists its variants first and the thumbnail
  // last. The photo without an address keeps an empty list, so positions still match the media
  // items. The entities are not read, as extended_entities has an array.
  EXPECT_THAT(
      tweet_media_names(doc->root()),
      ElementsAre(ElementsAre("tweet_media/9-Ab1.jpg"),
                  ElementsAre("tweet_media/9-V.m3u8", "tweet_media/9-V.mp4", "tweet_media/9-T.jpg"),
                  ElementsAre()));
  ASSERT_APP_OK_AND_ASSIGN(auto none, JsonDocument::parse(R"({"id":"9"})"));
  EXPECT_TRUE(tweet_media_names(none->root()).empty());
}

TEST(TweetDocumentTest, UnknownMediaTypesAreLoggedAndIgnored) {
  LogCapture log(kLog);
  ASSERT_APP_OK_AND_ASSIGN(
      auto doc,
      JsonDocument::parse(R"({"id":"1",)" + kNow +
                          R"(,"entities":{"media":[{"type":"poll"},{"type":null},{}]}})"));
  ASSERT_APP_OK_AND_ASSIGN(NewDocument d, tweet_document(doc->root()));
  // The word "image" comes from the item without any type, which is taken as a photo and causes no
  // warning. The poll and the null type add no word but still count, which makes 3.
  EXPECT_EQ(text(d, schema().attachment_types), "image");
  EXPECT_EQ(number(d, schema().attachment_count), 3u);
  EXPECT_THAT(log.at(spdlog::level::warn),
              ElementsAre("unknown media type \"poll\"", "unknown media type null"));
  // The whole media item goes to the debug level, so the warning itself stays short.
  EXPECT_THAT(log.at(spdlog::level::debug),
              ElementsAre("in {\"type\":\"poll\"}", "in {\"type\":null}"));
}

TEST(TweetExtractorTest, StoresMediaUnderTweetMediaNames) {
  // The inner zip has a folder entry and a file below it. The folder must not be stored, but it
  // still takes a step in the progress, as the three inner values further down show.
  const std::string inner = build_zip({{.name = "1-in.jpg", .data = "IN1", .deflate = true},
                                       {.name = "sub/", .data = ""},
                                       {.name = "sub/2-in.mp4", .data = "IN2"}});
  TempDir dir;
  // Three different folders map to the one prefix "tweet_media/". Only the leading folder is
  // replaced, so the x.png entry keeps the "data/tweet_media/" that follows it. The entry under
  // "other/" is not taken, although its path contains a media folder.
  std::unique_ptr<TwitterRun> run = run_zip(
      dir,
      {{.name = "data/tweets.js", .data = ytd("tweets", 0, {tweet("1", "a"), tweet("2", "b")})},
       {.name = "data/tweets_media/", .data = ""},
       {.name = "data/tweets_media/123-abc.jpg", .data = "J1"},
       {.name = "data/tweet_media/124-abc.jpg", .data = "J2"},
       {.name = "tweet_media/125-abc.jpg", .data = "J3"},
       {.name = "data/tweets_media/data/tweet_media/x.png", .data = "J4"},
       {.name = "other/tweet_media/126.jpg", .data = "no"},
       {.name = "data/tweets_media/more.zip", .data = inner}});
  ASSERT_THAT(run->result, AppOk());
  EXPECT_THAT(run->sink.attachment_order,
              UnorderedElementsAre("tweet_media/123-abc.jpg", "tweet_media/124-abc.jpg",
                                   "tweet_media/125-abc.jpg", "tweet_media/data/tweet_media/x.png",
                                   "tweet_media/1-in.jpg", "tweet_media/sub/2-in.mp4"))
      << "folders of the media zip are no attachments";
  EXPECT_EQ(run->sink.attachments["tweet_media/sub/2-in.mp4"], "IN2");
  EXPECT_EQ(run->sink.attachments["tweet_media/123-abc.jpg"], "J1");
  // Two tweets and five media entries, L = 7: the tweets report 0/7 and 1/7; media entry c
  // (in listing order) reports (2 + c) / 7, the zip first (c + 2 + j / 3) / 7 for its
  // three inner entries j.
  ASSERT_APP_OK_AND_ASSIGN(Archive zip, Archive::open(dir / "t.zip"));
  std::vector<float> expected = {0.0f, 1.0f / 7};
  float c = 0;
  for (const std::string& name : zip.entries()) {
    // Repeats the extractor's choice of entries: folders and the file under "other/" take no step.
    // This leaves c at 5 after the loop, which is checked below.
    if (name.find("_media/") == std::string::npos || name.back() == '/' ||
        name.starts_with("other/")) {
      continue;
    }
    // With the zip at c = 4, its inner entries give 6/7, 6.33/7 and 6.67/7, and the zip itself
    // then gives 6/7. At another position in the list the values shift by whole sevenths.
    if (name.ends_with(".zip")) {
      for (float j : {0.0f, 1.0f, 2.0f})
        expected.push_back((c + 2 + j / 3) / 7);
    }
    expected.push_back((2 + c) / 7);
    ++c;
  }
  EXPECT_EQ(c, 5);
  EXPECT_EQ(run->progress, expected);
}

TEST(TweetExtractorTest, MediaFailuresAreWarningsAndTheRestGoesOn) {
  TempDir dir;
  LogCapture log(kLog);
  // Four media entries: one with a wrong checksum, one that is a zip only by name, and two good
  // ones. The second half of the test uses the same file again with a sink that refuses
  // attachments.
  write_file(dir / "t.zip",
             build_zip({{.name = "data/tweet.js", .data = ytd("tweet", 0, {tweet("1", "a")})},
                        {.name = "data/tweet_media/bad.jpg", .data = "x", .bad_crc = true},
                        {.name = "data/tweet_media/junk.zip", .data = "not a zip"},
                        {.name = "data/tweet_media/good.jpg", .data = "G"},
                        {.name = "data/tweet_media/full.jpg", .data = "F"}}));
  ASSERT_APP_OK_AND_ASSIGN(auto extractor, open_twitter(dir / "t.zip"));
  RecordingSink sink;
  ASSERT_THAT(extractor->process(sink, [](float) {}), AppOk());
  EXPECT_EQ(sink.documents.size(), 1u);
  EXPECT_EQ(sink.attachments.count("tweet_media/good.jpg"), 1u);
  const std::vector<std::string> warnings = log.at(spdlog::level::warn);
  ASSERT_EQ(warnings.size(), 2u);
  for (const std::string& w : warnings)
    EXPECT_THAT(w, HasSubstr("failed to process attachment #"));
  // The two texts are joined before the search, so the test does not depend on which of the two
  // entries is handled first.
  EXPECT_THAT(warnings[0] + warnings[1], HasSubstr("CRC"));
  EXPECT_THAT(warnings[0] + warnings[1], HasSubstr("failed to open media zip"));

  // Storing failures do not stop the phase either.
  ASSERT_APP_OK_AND_ASSIGN(auto again, open_twitter(dir / "t.zip"));
  RecordingSink full;
  full.fail_attachments_from(0);
  LogCapture log2(kLog);
  ASSERT_THAT(again->process(full, [](float) {}), AppOk());
  // Each of the four entries gives one warning: two fail before anything is saved, and the two
  // good ones fail in the sink. The result is still a success.
  EXPECT_EQ(log2.at(spdlog::level::warn).size(), 4u);
  EXPECT_THAT(log2.at(spdlog::level::warn),
              testing::Contains(HasSubstr("failed to save attachment: disk full")));
}

TEST(TweetExtractorTest, BadTweetsAreSkippedAndProcessingRunsOnce) {
  TempDir dir;
  LogCapture log(kLog);
  // An array nested 100000 levels deep. The tweet that carries it must still become a post, so
  // neither parsing it nor writing its source may depend on a small nesting depth.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  write_file(dir / "t.zip", build_zip({{.name = "data/tweet.js",
                                        .data = ytd("tweet", 0,
                                                    {tweet("1", "a"), R"({"created_at":"x"})",
                                                     tweet("3", "c", ",\"deep\":" + deep)})}}));
  ASSERT_APP_OK_AND_ASSIGN(auto extractor, open_twitter(dir / "t.zip"));
  RecordingSink sink;
  std::vector<float> progress;
  ASSERT_THAT(extractor->process(sink, [&](float f) { progress.push_back(f); }), AppOk());
  EXPECT_THAT(bodies(sink), ElementsAre("a", "c"));
  // Three records give two values, 0/3 and 2/3. The skipped tweet in the middle reports nothing
  // but still counts in the total.
  EXPECT_THAT(progress, ElementsAre(0.0f, 2.0f / 3.0f));
  const std::vector<std::string> warnings = log.at(spdlog::level::warn);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_THAT(warnings[0],
              HasSubstr("failed to decode post bark post id missing {\"created_at\":\"x\"}"));
  // The second call succeeds but adds no document, so an extractor serves one run and the archive
  // must be opened again for another.
  ASSERT_THAT(extractor->process(sink, [](float) {}), AppOk());
  EXPECT_EQ(sink.documents.size(), 2u) << "a second run processes nothing again";
}

TEST(TweetExtractorTest, TheAccountFileNamesTheAuthorOfEveryLayout) {
  // The handle stands behind another member, with spaces around the colons, so it has to be found
  // by parsing and not by its place in the text.
  const std::string account =
      R"(window.YTD.account.part0 = [ {"account" : {"email":"a@b","username" : "alice"}} ])";
  const std::string index = R"(var tweet_index = [{"file_name":"data\/js\/tweets\/2018_10.js"}])";
  // The first tweet brings its own user and the second has none, so a single file shows both the
  // screen name and the account's handle as author.
  const std::string month =
      R"(Grailbird.data.tweets_2018_10 = [{"id":7,"created_at":"2018-10-10 20:19:24 +0000",)"
      R"("text":"a","user":{"screen_name":"old"}},{"id":8,"created_at":"2018-10-10 20:19:24 +0000"}])";
  struct Case {
    const char* name;
    std::vector<ZipEntry> entries;
    std::vector<std::string> authors;
  };
  // An account file that cannot be parsed or has no username does not fail the import. The author
  // is then "Twitter", just as without the file.
  const Case cases[] = {
      {"data/tweets.js",
       {{.name = "data/account.js", .data = account},
        {.name = "data/tweets.js", .data = ytd("tweets", 0, {tweet("1", "a")})}},
       {"alice"}},
      {"root tweet.js",
       {{.name = "data/account.js", .data = account},
        {.name = "tweet.js", .data = "[" + tweet("1", "a") + "]"}},
       {"alice"}},
      {"index layout: a user object wins",
       {{.name = "data/account.js", .data = account},
        {.name = "data/js/tweet_index.js", .data = index},
        {.name = "data/js/tweets/2018_10.js", .data = month}},
       {"old", "alice"}},
      {"no account file",
       {{.name = "data/tweets.js", .data = ytd("tweets", 0, {tweet("1", "a")})}},
       {"Twitter"}},
      {"account file without a username",
       {{.name = "data/account.js", .data = R"(window.YTD.account.part0 = [{"account":{}}])"},
        {.name = "data/tweets.js", .data = ytd("tweets", 0, {tweet("1", "a")})}},
       {"Twitter"}},
      {"account file that is no JSON",
       {{.name = "data/account.js", .data = "window.YTD.account.part0 = [{"},
        {.name = "data/tweets.js", .data = ytd("tweets", 0, {tweet("1", "a")})}},
       {"Twitter"}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<TwitterRun> run = run_zip(dir, c.entries);
    ASSERT_THAT(run->result, AppOk());
    std::vector<std::string> authors;
    for (const NewDocument& d : run->sink.documents)
      authors.push_back(text(d, schema().author).value_or("?"));
    EXPECT_EQ(authors, c.authors);
  }
}

TEST(TweetExtractorTest, AFileThatGivesNoPostIsNamedInAWarning) {
  TempDir dir;
  LogCapture log(kLog);
  // The key is misspelt in both records, so neither leads to a tweet. The file still parses, which
  // is why the run succeeds and goes on with the next part.
  const std::string no_key = R"(window.YTD.tweets.part0 = [{"twee":{"id":"1"}},{"twee":{}}])";
  std::unique_ptr<TwitterRun> run =
      run_zip(dir, {{.name = "data/tweets.js", .data = no_key},
                    {.name = "data/tweets-part1.js", .data = ytd("tweets", 1, {tweet("2", "b")})},
                    {.name = "data/tweets-part2.js", .data = "window.YTD.tweets.part2 = []"}});
  ASSERT_THAT(run->result, AppOk());
  EXPECT_THAT(bodies(run->sink), ElementsAre("b"));
  const std::vector<std::string> warnings = log.at(spdlog::level::warn);
  // Each of the two unusable records gives its own warning, and the one for the whole file
  // follows. The empty part adds none: it has no records that could have failed.
  ASSERT_EQ(warnings.size(), 3u);
  EXPECT_EQ(warnings[2], "data/tweets.js yielded no post: none of its 2 records could be read")
      << "an empty file is no reason to warn";
}

TEST(TweetExtractorTest, CountsTheMediaOfOwnPostsThatTheArchiveLacks) {
  // Makes a tweet with one photo whose stored name would be the id, a hyphen and the file: id "1"
  // and "a.jpg" give "1-a.jpg". The extra members come last, so an "id" among them overrides the
  // first.
  auto with_photo = [](const std::string& id, const std::string& file, const std::string& extra) {
    return tweet(id, "t",
                 R"(,"extended_entities":{"media":[{"type":"photo","media_url":"http://p/)" + file +
                     R"("}]})" + extra);
  };
  // The photo of tweet 3 exists only inside this nested zip and must still count as present.
  const std::string inner = build_zip({{.name = "3-c.jpg", .data = "C"}});
  TempDir dir;
  write_file(dir / "t.zip",
             build_zip({{.name = "data/tweets.js",
                         .data = ytd("tweets", 0,
                                     {with_photo("1", "a.jpg", ""), with_photo("2", "b.jpg", ""),
                                      with_photo("3", "c.jpg", ""),
                                      with_photo("4", "d.jpg", R"(,"retweeted_status":{})"),
                                      with_photo("5", "e.jpg", R"(,"id":"x")")})},
                        {.name = "data/tweets_media/1-a.jpg", .data = "A"},
                        {.name = "data/tweets_media/more.zip", .data = inner}}));
  ASSERT_APP_OK_AND_ASSIGN(auto extractor, open_twitter(dir / "t.zip"));
  RecordingSink sink;
  // An empty progress function is accepted. The counts are read after process, since the media
  // entries, including those in the nested zip, have to be gone through first.
  ASSERT_THAT(extractor->process(sink, {}), AppOk());
  // 2-b.jpg is not there, nor x-e.jpg (the last of tweet 5's two ids is "x"); tweet 4 is a
  // retweet, whose media archives never hold.
  EXPECT_EQ(extractor->counts().missing_media, 2u);
  EXPECT_EQ(extractor->counts().skipped, 0u);
}

TEST(TweetExtractorTest, AHugeTweetIsOneRecord) {
  TempDir dir;
  // 8 << 20 is 8388608, so the first tweet alone takes 8 MiB of text. The small tweet behind it
  // must arrive too.
  const std::string big(8 << 20, 'w');
  write_file(dir / "t.zip", build_zip({{.name = "data/tweet.js",
                                        .data = ytd("tweet", 0, {tweet("1", big), tweet("2", "b")}),
                                        .deflate = true}}));
  ASSERT_APP_OK_AND_ASSIGN(auto extractor, open_twitter(dir / "t.zip"));
  RecordingSink sink;
  ASSERT_THAT(extractor->process(sink, [](float) {}), AppOk());
  ASSERT_EQ(sink.documents.size(), 2u);
  // Searchable up to the cap; the record keeps the whole text.
  EXPECT_EQ(text(sink.documents[0], schema().body)->size(), kMaxPostText);
  EXPECT_GT(text(sink.documents[0], schema().source)->size(), big.size());
}

TEST(CsvExtractorTest, RowsBecomePostsAndBadRowsAreDropped) {
  // Seven rows follow the header. Row 100 has doubled quotes and a line break inside a quoted
  // text, which must not end the row. Dropped are the row without an id, 102 for its date, 103 for
  // a reply id that is no number, 105 for a bad byte, and 106, which ends before its text. Row 104
  // lacks only the columns after the text and is kept. The header begins with a byte order mark,
  // and both kinds of line ending occur.
  const std::string csv =
      "\xEF\xBB\xBF\"tweet_id\",\"in_reply_to_status_id\",\"in_reply_to_user_id\",\"timestamp\","
      "\"source\",\"text\",\"retweeted_status_id\",\"retweeted_status_user_id\","
      "\"retweeted_status_timestamp\",\"expanded_urls\"\r\n"
      "100,99,7,2012-12-31 23:59:59 +0000,\"<a href=\"\"x\"\">web</a>\",\"hello, \"\"you\"\"\n"
      "second line\",,,,\"https://a.example/1,https://b.example/\xC3\xBC\"\r\n"
      ",,,2012-12-31 23:59:59 +0000,web,no id,,,,\r\n"
      "102,,,31/12/2012,web,bad date,,,,\r\n"
      "103,x,,2012-12-31 23:59:59 +0000,web,bad reply id,,,,\r\n"
      "104,,,2013-01-01 00:00:00.25+01:00,web,short row\r\n"
      "105,,,2013-01-01 00:00:00 +0000,web,\"bad \xFF text\",,,,\r\n"
      "106,,,2013-01-01 00:00:00Z,\r\n";
  TempDir dir;
  LogCapture log(kLog);
  std::unique_ptr<TwitterRun> run =
      run_zip(dir, {{.name = "tweets.csv", .data = csv, .deflate = true}});
  ASSERT_THAT(run->result, AppOk());
  ASSERT_EQ(run->sink.documents.size(), 2u);
  EXPECT_THAT(log.at(spdlog::level::warn),
              ElementsAre("tweets.csv: 5 of 7 rows could not be read"));
  // The total is the two usable rows, not all seven, so the steps are 0/2 and 1/2.
  EXPECT_THAT(run->progress, ElementsAre(0.0f, 0.5f));
  const FrSchema& s = schema();
  const NewDocument& a = run->sink.documents[0];
  // Lists the fields in the order they were added. A csv post has no author, no summary and no
  // attachment count or types, so such a field turning up here fails the test.
  std::vector<vorlane::Field> fields;
  for (const auto& fv : a.doc())
    fields.push_back(fv.field);
  EXPECT_THAT(fields, ElementsAre(s.id, s.url, s.item_type, s.flags, s.body, s.attachments,
                                  s.source_type, s.source, s.time, s.timef, s.timeu, s.privacy));
  EXPECT_EQ(flag_words(a), (std::vector<std::string>{"post", "reply"}));
  EXPECT_EQ(number(a, s.item_type), kItemTypePost);
  EXPECT_EQ(a.id(), 100u);
  EXPECT_EQ(text(a, s.url), std::string(kTwitterWebAddress) + "/@Twitter/statuses/100");
  EXPECT_EQ(text(a, s.body), "hello, \"you\"\nsecond line");
  EXPECT_EQ(text(a, s.attachments), "https://a.example/1,https://b.example/\xC3\xBC");
  // The source is JSON built from the row, with its own key order and not that of the header. Ids
  // become numbers, empty cells null, and the time is written in UTC. The
  // retweeted_status_timestamp column has no key in it.
  EXPECT_EQ(
      text(a, s.source),
      R"({"tweet_id":100,"in_reply_to_status_id":99,"in_reply_to_user_id":7,)"
      R"("retweeted_status_id":null,"retweeted_status_user_id":null,)"
      R"("timestamp":"2012-12-31 23:59:59 UTC","source":"<a href=\"x\">web</a>",)"
      R"("text":"hello, \"you\"\nsecond line","expanded_urls":"https://a.example/1,https://b.example/)"
      "\xC3\xBC\"}");
  // The number is the UTC time written as digits: 2012 12 31 23 59 59 and three digits of
  // milliseconds.
  EXPECT_EQ(number(a, s.timeu), 20121231235959000u);
  const NewDocument& b = run->sink.documents[1];
  EXPECT_EQ(b.id(), 104u);
  EXPECT_EQ(flag_words(b), std::vector<std::string>{"post"});
  EXPECT_EQ(text(b, s.attachments), "");
  // Midnight with a quarter second at +01:00 is 23:00:00.250 of the day before in UTC, so the date
  // changes with the hour.
  EXPECT_THAT(*text(b, s.source), HasSubstr(R"("timestamp":"2012-12-31 23:00:00.250 UTC")"));
  // The absent column is null in the source, while the attachments field above is still there and
  // holds an empty text.
  EXPECT_THAT(*text(b, s.source), HasSubstr(R"("expanded_urls":null)"));
}

TEST(CsvExtractorTest, RetweetsAreBoosts) {
  TempDir dir;
  // The retweeted_status_id column is filled here; the two kept rows of the test above have none
  // and become ordinary posts.
  std::unique_ptr<TwitterRun> run =
      run_zip(dir, {{.name = "tweets.csv",
                     .data = "tweet_id,timestamp,source,text,retweeted_status_id\n"
                             "7,2013-01-01 00:00:00 +0000,web,RT @a: b,5\n"}});
  ASSERT_THAT(run->result, AppOk());
  ASSERT_EQ(run->sink.documents.size(), 1u);
  EXPECT_EQ(number(run->sink.documents[0], schema().item_type), kItemTypeBoost);
  EXPECT_EQ(flag_words(run->sink.documents[0]), std::vector<std::string>{"boost"});
}

TEST(CsvExtractorTest, HeaderDecidesTheColumns) {
  TempDir dir;
  // The columns are found by their names in the header, so another order works and the unknown
  // column "extra" is ignored.
  std::unique_ptr<TwitterRun> reordered = run_zip(
      dir,
      {{.name = "tweets.csv",
        .data = "text,source,timestamp,tweet_id,extra\nhi,web,2013-01-01 00:00:00 +0000,7,x\n"}});
  ASSERT_THAT(reordered->result, AppOk());
  ASSERT_EQ(reordered->sink.documents.size(), 1u);
  EXPECT_EQ(reordered->sink.documents[0].id(), 7u);
  std::unique_ptr<TwitterRun> missing =
      run_zip(dir, {{.name = "tweets.csv",
                     .data = "tweet_id,timestamp,text\n7,2013-01-01 00:00:00 +0000,hi\n"}});
  // Without a source column no row can be used, but the run still succeeds. The wholly empty file
  // below, which has not even a header, ends the same way.
  ASSERT_THAT(missing->result, AppOk());
  EXPECT_TRUE(missing->sink.documents.empty()) << "no source column";
  std::unique_ptr<TwitterRun> empty = run_zip(dir, {{.name = "tweets.csv", .data = ""}});
  ASSERT_THAT(empty->result, AppOk());
  EXPECT_TRUE(empty->sink.documents.empty());
}

}  // namespace
}  // namespace app::twitter
