/*
 * Checks how single records of a Twitter archive are turned into times, texts and search
 * documents, without running the program. Small JSON records written in the tests go through
 * `json`, which keeps the parsed documents alive, then into functions of the twitter namespace,
 * and the fields of the resulting documents are compared with the schema's. The note tests build
 * on an order: notes are added to an index first, a cut tweet is matched against it, and the note
 * found is handed to the tweet's document as an extra. The last test works on a real zip file
 * instead, because the manifest's answers depend on which files the archive holds.
 */
#include "input/twitter_kinds.h"

#include "app/input/input_test_util.h"
#include "common/date_parse.h"
#include "db/schema.h"
#include "input/mastodon_kinds.h"
#include "input/twitter_archive.h"
#include "support/test_support.h"

namespace app {
namespace {

using ::testing::ElementsAre;
using testing_input::build_zip;
using testing_input::flag_words;
using testing_input::number;
using testing_input::text;
using testing_input::texts;
using testing_input::write_file;

// A parsed record, kept for the whole test program.
const rapidjson::Value& json(std::string text) {
  // The vector holds pointers, so when it grows only the pointers move and the roots handed out
  // earlier stay valid. Holding the documents past the call is what lets a test pass `json(...)`
  // straight into a function or keep the reference.
  static std::vector<std::unique_ptr<JsonDocument>> documents;
  documents.push_back(JsonDocument::parse(std::move(text)).value());
  return documents.back()->root();
}

// Gives the time as decimal Unix milliseconds, the form of the tables below. No time stays
// nullopt, so one comparison covers ids with a time and ids without.
std::optional<std::string> iso(std::optional<vorlane::DateTime> time) {
  if (!time) return std::nullopt;
  return std::to_string(time->into_timestamp_millis());
}

TEST(IdTimeTest, TweetAndMastodonIdsCarryTheirTimeFromTheirFirstYears) {
  struct Case {
    uint64_t id;
    std::optional<std::string> ms;
  };
  // A tweet id holds milliseconds since 1288834974657 above its low 22 bits. For 1 << 42 that is 1
  // << 20 = 1048576 ms, and the sum is 1288836023233. One less falls under the limit and gives no
  // time, as do the small ids.
  for (const Case& c : std::vector<Case>{
           {1050118621198921728ULL, "1539202764211"},  // 2018-10-10T20:19:24.211Z
           {uint64_t(1) << 42, "1288836023233"},       // the first id read as a time
           {(uint64_t(1) << 42) - 1, std::nullopt},    // counted ids of before November 2010
           {20, std::nullopt},
           {0, std::nullopt}}) {
    EXPECT_EQ(iso(twitter::tweet_id_time(c.id)), c.ms) << c.id;
  }
  struct Address {
    std::string url;
    std::optional<std::string> ms;
  };
  // Here the time sits above 16 low bits and counts from 1970: 109300000000000000 / 65536 =
  // 1667785644531. A slash at the end does no harm, but the number alone gives nothing, since it
  // is not an address.
  for (const Address& a : std::vector<Address>{
           {"https://other.example/@bob/109300000000000000", "1667785644531"},
           {"https://other.example/users/bob/statuses/109300000000000000/", "1667785644531"},
           {"https://other.example/notice/AbC", std::nullopt},
           {"https://other.example/@bob/12345", std::nullopt},                 // an old counted id
           {"https://other.example/@bob/18446744073709551615", std::nullopt},  // past 2100
           {"109300000000000000", std::nullopt}}) {
    EXPECT_EQ(iso(mastodon::address_time(a.url)), a.ms) << a.url;
  }
}

vorlane::DateTime at(std::string_view rfc3339) {
  return parse_rfc3339_relaxed(rfc3339).value();
}

TEST(NoteIndexTest, ANoteCompletesTheCutTweetOfItsSecondOnce) {
  twitter::NoteIndex notes;
  EXPECT_FALSE(notes.add(json(R"({"like":{}})")));
  // Being wrapped as a noteTweet is not enough: without an id, a time and a text the record is
  // refused and nothing is stored, as the count of two below confirms.
  EXPECT_FALSE(notes.add(json(R"({"noteTweet":{"core":{}}})")));
  ASSERT_TRUE(notes.add(json(
      R"({"noteTweet":{"noteTweetId":"7","createdAt":"2023-05-01T10:00:00.500Z","core":{"text":"Fish & chips <3 are the best thing and here is the long tail","urls":[{"expandedUrl":"https://a.example/"}]}}})")));
  // Both notes fall into the second 10:00:00, so the time alone cannot tell them apart and `match`
  // has to compare the texts as well.
  ASSERT_TRUE(notes.add(json(
      R"({"noteTweet":{"noteTweetId":"8","createdAt":"2023-05-01T10:00:00.000Z","core":{"text":"Another text entirely"}}})")));
  ASSERT_EQ(notes.notes().size(), 2u);
  EXPECT_THAT(notes.notes()[0].urls, ElementsAre("https://a.example/"));

  // The tweet's text has HTML escapes while the note's has plain characters, and it ends in an
  // ellipsis and a link the note lacks. It can match only once the escapes are decoded and that
  // ending is dropped, which leaves "Fish & chips <3 are the".
  const std::string cut = "Fish &amp; chips &lt;3 are the \u2026 https://t.co/xyz";
  // Another second, or a text the note does not begin with, finds nothing.
  EXPECT_EQ(notes.match(cut, at("2023-05-01T10:00:02Z")), nullptr);
  EXPECT_EQ(notes.match(cut, at("2023-05-01T09:59:59Z")), nullptr);
  EXPECT_EQ(notes.match("Chips first \u2026 https://t.co/xyz", at("2023-05-01T10:00:00Z")),
            nullptr);
  // The tweet may be one second later than the note: 10:00:01 finds the note of 10:00:00.500,
  // while 10:00:02 and 09:59:59 did not. The three misses before this call must not have used the
  // note up.
  const twitter::Note* found = notes.match(cut, at("2023-05-01T10:00:01Z"));
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->id, 7u);
  // A note completes one tweet only.
  EXPECT_EQ(notes.match(cut, at("2023-05-01T10:00:01Z")), nullptr);
  // A cut text without an ellipsis matches too, here in the note's own second. That the first note
  // is already taken does not affect this one.
  const twitter::Note* other =
      notes.match("Another text https://t.co/q", at("2023-05-01T10:00:00Z"));
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other->id, 8u);
}

TEST(TweetExtrasTest, ALongTweetGetsTheNoteTextItsLinksAndBothRecords) {
  twitter::NoteIndex notes;
  ASSERT_TRUE(notes.add(json(
      R"({"noteTweet":{"noteTweetId":"7","createdAt":"2018-10-10T20:19:24.000Z","core":{"text":"short start and a long end","urls":[{"expandedUrl":"https://tail.example/"}]}}})")));
  const rapidjson::Value& tweet = json(
      R"({"id":"11","created_at":"Wed Oct 10 20:19:24 +0000 2018","full_text":"short start \u2026 https://t.co/a","entities":{"urls":[{"expanded_url":"https://head.example/"}]}})");
  twitter::TweetExtras extras;
  extras.note = notes.match("short start \u2026 https://t.co/a", at("2018-10-10T20:19:24Z"));
  ASSERT_NE(extras.note, nullptr);
  extras.flags = {"deleted"};
  // The extras carry what the tweet's own record does not know: the matched note and the flags of
  // the file it came from. The note's text replaces the cut one as the body, while both records
  // are kept as sources, the tweet's first, and the note's link follows the tweet's own.
  const NewDocument doc = twitter::tweet_document(tweet, "alice", &extras).value();
  const FrSchema& s = schema();
  EXPECT_EQ(text(doc, s.body), "short start and a long end");
  EXPECT_THAT(texts(doc, s.source), ElementsAre(to_compact_json(tweet), extras.note->record));
  EXPECT_EQ(text(doc, s.attachments), "https://head.example/ https://tail.example/");
  EXPECT_THAT(flag_words(doc), ElementsAre("deleted", "long", "post"));

  // A matched note is still listed by `notes()`, so it can be made into a document here. Without a
  // tweet the note's own id becomes the document's id, and the author is the handle passed in.
  const NewDocument alone = twitter::note_document(notes.notes()[0], "alice");
  EXPECT_EQ(number(alone, s.id), 7u);
  EXPECT_EQ(text(alone, s.author), "alice");
  EXPECT_THAT(flag_words(alone), ElementsAre("long", "post"));
}

TEST(TwitterKindsTest, HandleFromTheTweetsOwnMediaAddressOnly) {
  struct Case {
    std::string tweet;
    std::string handle;
  };
  // Ends inside an open JSON string, so each case adds its address and then closes the string, the
  // list and the objects.
  const std::string media = R"("entities":{"media":[{"expanded_url":")";
  for (
      const Case& c : std::vector<Case>{
          {R"({"id_str":"5",)" + media + R"(https://twitter.com/bob/status/5/photo/1"}]}})", "bob"},
          {R"({"id":"5","extended_entities":{"media":[{"expanded_url":"https://x.com/bob/status/5/video/1"}]}})",
           "bob"},
          // Another tweet's media, a longer id with the same start, no media at all.
          {R"({"id_str":"5",)" + media + R"(https://twitter.com/eve/status/6/photo/1"}]}})", ""},
          {R"({"id_str":"5",)" + media + R"(https://twitter.com/eve/status/55/photo/1"}]}})", ""},
          {R"({"id_str":"5",)" + media + R"(https://example.org/eve/status/5/photo/1"}]}})", ""},
          {R"({"id_str":"5","full_text":"x"})", ""}}) {
    EXPECT_EQ(twitter::handle_from_media(json(c.tweet)), c.handle) << c.tweet;
  }
}

TEST(TwitterKindsTest, LikesAndMessagesBecomeDocumentsOfTheirKind) {
  const FrSchema& s = schema();
  // The liked tweet's id goes into the address and not into the id field. Since 20 is too small to
  // hold a time, the document has no time either, and the body keeps its "&amp;" as it stood.
  const NewDocument like =
      twitter::like_document(json(R"({"like":{"tweetId":"20","fullText":"old &amp; fine"}})"))
          .value();
  EXPECT_EQ(number(like, s.item_type), kItemTypeLike);
  EXPECT_EQ(number(like, s.id), std::nullopt);
  EXPECT_EQ(text(like, s.url), "https://twitter.com/i/web/status/20");
  EXPECT_EQ(text(like, s.body), "old &amp; fine");
  EXPECT_EQ(number(like, s.timeu), std::nullopt);
  EXPECT_FALSE(twitter::like_document(json(R"({"like":{"fullText":"no tweet"}})")).ok());
  EXPECT_FALSE(twitter::like_document(json(R"({"tweet":{}})")).ok());

  // Two messages count as skipped, the one without an id and the one without a time. The
  // participantsLeave entry is no message and is left out without being counted.
  uint64_t skipped = 0;
  const std::vector<NewDocument> messages =
      twitter::message_documents(json(R"({"dmConversation":{"conversationId":"1-2","messages":[
        {"messageCreate":{"id":"30","senderId":"1","recipientId":"2","text":"hi","createdAt":"2020-01-01T00:00:00.000Z","mediaUrls":["https://ton.example/m.jpg"],"urls":[]}},
        {"messageCreate":{"senderId":"2","text":"no id","createdAt":"2020-01-01T00:00:00.000Z"}},
        {"messageCreate":{"id":"31","senderId":"2","text":"no time"}},
        {"participantsLeave":{"userIds":["2"]}},
        {"messageCreate":{"id":"32","senderId":"2","recipientId":"1","text":"back","createdAt":"2020-01-01T00:01:00.000Z"}}]}})"),
                                 "1", "alice", skipped);
  EXPECT_EQ(skipped, 2u);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_THAT(flag_words(messages[0]), ElementsAre("media", "message", "sent"));
  EXPECT_EQ(text(messages[0], s.author), "alice");
  EXPECT_EQ(text(messages[0], s.attachments), "https://ton.example/m.jpg");
  EXPECT_EQ(text(messages[0], s.privacy), "direct");
  // Each message's source is the conversation cut down to that one message, so the record still
  // tells which conversation it belongs to.
  EXPECT_EQ(
      text(messages[0], s.source),
      R"({"dmConversation":{"conversationId":"1-2","messages":[{"messageCreate":{"id":"30","senderId":"1","recipientId":"2","text":"hi","createdAt":"2020-01-01T00:00:00.000Z","mediaUrls":["https://ton.example/m.jpg"],"urls":[]}}]}})");
  EXPECT_THAT(flag_words(messages[1]), ElementsAre("message", "received"));
  EXPECT_EQ(text(messages[1], s.author), "2");
  // Without the account's id, nobody can say who sent what.
  skipped = 0;
  // With an empty account id the sender cannot be compared with the owner, so the message gets
  // neither "sent" nor "received" but is still made into a document.
  const std::vector<NewDocument> unknown = twitter::message_documents(
      json(
          R"({"dmConversation":{"conversationId":"9","messages":[{"messageCreate":{"id":"33","senderId":"2","text":"?","createdAt":"2020-01-01T00:00:00.000Z"}}]}})"),
      "", "", skipped);
  ASSERT_EQ(unknown.size(), 1u);
  EXPECT_THAT(flag_words(unknown[0]), ElementsAre("message"));
}

TEST(TwitterKindsTest, TheManifestNamesTheFilesOfEachKindElseTheirUsualNames) {
  testing_support::TempDir dir;
  const std::filesystem::path path = dir / "a.zip";
  // The manifest and the zip disagree on purpose: gone.js and block.js are named but absent, and
  // like-part1.js is present but not named. One name starts with "./", and the account id is a
  // number where the answer is text.
  write_file(path, build_zip({{"data/manifest.js", R"(window.__THAR_CONFIG = {
      "userInfo": {"accountId": 42, "userName": "carol"},
      "dataTypes": {"like": {"files": [{"fileName": "./data/like.js"}, {"fileName": "data/gone.js"},
                                       {"fileName": "data/like-more.js"}]},
                    "block": {"files": [{"fileName": "data/block.js"}]}}})"},
                              {"data/like.js", "[]"},
                              {"data/like-more.js", "[]"},
                              {"data/like-part1.js", "[]"},
                              {"data/deleted-tweets.js", "[]"},
                              {"data/deleted-tweets-part2.js", "[]"},
                              {"data/deleted-tweets-part1.js", "[]"}}));
  const Archive zip = Archive::open(path).value();
  const std::optional<twitter::Manifest> manifest = twitter::read_manifest(zip);
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->user_name, "carol");
  EXPECT_EQ(twitter::account_id(zip, &*manifest), "42");
  // When the manifest names a kind, its list decides: the names come in its order, without "./",
  // and reduced to files the zip holds. So like-part1.js is left out.
  EXPECT_THAT(twitter::kind_files(zip, &*manifest, {"like"}, "data/like.js"),
              ElementsAre("data/like.js", "data/like-more.js"));
  EXPECT_THAT(twitter::kind_files(zip, nullptr, {"like"}, "data/like.js"),
              ElementsAre("data/like.js", "data/like-part1.js"));
  // The manifest says nothing of this kind, so the usual name and its numbered parts are looked
  // up. The parts come by number although the zip lists part 2 first.
  EXPECT_THAT(twitter::kind_files(zip, &*manifest, {"deletedTweets"}, "data/deleted-tweets.js"),
              ElementsAre("data/deleted-tweets.js", "data/deleted-tweets-part1.js",
                          "data/deleted-tweets-part2.js"));
  // A kind the manifest names stays empty when its file is absent.
  EXPECT_THAT(twitter::kind_files(zip, &*manifest, {"block"}, "data/block.js"), ElementsAre());
}

}  // namespace
}  // namespace app
