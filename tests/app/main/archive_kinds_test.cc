// The kinds of record an archive holds besides the owner's posts, as a user meets them: the
// real binary imports small archives and searches them by scope, on the command line and
// over HTTP.
#include <chrono>
#include <regex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "app/input/input_test_util.h"
#include "common/json.h"
#include "support/process.h"
#include "support/test_support.h"

namespace app {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing_input::build_zip;
using testing_input::write_file;
using testing_input::ZipEntry;
using testing_support::BackgroundProcess;
using testing_support::ProcessResult;
using testing_support::TempDir;

constexpr std::chrono::seconds kDeadline{60};

// A tweet of the newer layouts, wrapped as the array element of data/*.js.
std::string tweet_element(uint64_t id, std::string_view created_at, std::string_view text,
                          std::string_view extra = "") {
  return R"({"tweet":{"id":")" + std::to_string(id) + R"(","id_str":")" + std::to_string(id) +
         R"(","created_at":")" + std::string(created_at) + R"(","full_text":")" +
         std::string(text) + "\"" + std::string(extra) + "}}";
}

std::string js(std::string_view name, const std::vector<std::string>& elements) {
  std::string out = "window.YTD." + std::string(name) + ".part0 = [\n";
  for (size_t i = 0; i < elements.size(); ++i) {
    out += (i > 0 ? ",\n" : "") + elements[i];
  }
  return out + "\n]";
}

// A Twitter archive with every kind: two tweets (the second cut short, its whole text in a
// note), a note that matches no tweet, a deleted and a community tweet, two likes, a
// one-to-one and a group conversation. No account.js: the manifest names the account, and
// the likes sit in a file only the manifest names.
std::string twitter_archive() {
  const std::string manifest = R"(window.__THAR_CONFIG = {
  "userInfo": {"accountId": "1000", "userName": "alice", "displayName": "Alice"},
  "dataTypes": {
    "tweets": {"files": [{"fileName": "data/tweets.js", "globalName": "YTD.tweets.part0", "count": "2"}]},
    "like": {"files": [{"fileName": "data/likes-extra.js", "globalName": "YTD.like.part0", "count": "2"}]},
    "noteTweet": {"files": [{"fileName": "data/note-tweet.js", "count": "2"}]},
    "deletedTweets": {"files": [{"fileName": "data/deleted-tweets.js", "count": "1"}]},
    "communityTweet": {"files": [{"fileName": "data/community-tweet.js", "count": "1"}]},
    "directMessages": {"files": [{"fileName": "data/direct-messages.js", "count": "1"}]},
    "directMessagesGroup": {"files": [{"fileName": "data/direct-messages-group.js", "count": "1"}]}
  }
})";
  const std::string tweets =
      js("tweets",
         {tweet_element(1050118621198921701, "Wed Oct 10 20:19:24 +0000 2018", "river lantern"),
          tweet_element(1050118621198921702, "Thu Oct 11 08:00:00 +0000 2018",
                        "Thinking about gardens &amp; trains \u2026 https://t.co/AbCdEf")});
  const std::string notes = js(
      "note_tweet",
      {R"({"noteTweet":{"noteTweetId":"1600000000000000001","createdAt":"2018-10-11T08:00:00.400Z","core":{"text":"Thinking about gardens & trains and, at the very end, zebrafish","urls":[{"expandedUrl":"https://example.org/tail"}]}}})",
       R"({"noteTweet":{"noteTweetId":"1600000000000000002","createdAt":"2019-01-01T00:00:00.000Z","core":{"text":"a note alone about quokka","urls":[]}}})"});
  const std::string deleted =
      js("deleted_tweets",
         {tweet_element(1050118621198921703, "Fri Oct 12 09:00:00 +0000 2018", "erased walrus",
                        R"(,"deleted_at":"Sat Oct 13 09:00:00 +0000 2018")")});
  const std::string community =
      js("community_tweet",
         {tweet_element(1050118621198921704, "Sat Oct 13 10:00:00 +0000 2018", "community otter")});
  const std::string likes = js(
      "like",
      {R"({"like":{"tweetId":"1050118621198921728","fullText":"liked pelican &amp; friends","expandedUrl":"https://twitter.com/i/web/status/1050118621198921728"}})",
       R"({"like":{"tweetId":"20","fullText":"an old heron"}})"});
  const std::string direct =
      js("direct_messages", {R"({"dmConversation":{"conversationId":"1000-2000","messages":[
        {"messageCreate":{"recipientId":"2000","reactions":[],"urls":[{"url":"https://t.co/x","expanded":"https://example.org/badger","display":"example.org/badger"}],"text":"secret badger https://t.co/x","mediaUrls":[],"senderId":"1000","id":"1100000000000000001","createdAt":"2019-03-01T12:00:00.000Z"}},
        {"messageCreate":{"recipientId":"1000","reactions":[],"urls":[],"text":"reply about a heron","mediaUrls":[],"senderId":"2000","id":"1100000000000000002","createdAt":"2019-03-01T12:05:00.000Z"}}]}})"});
  const std::string group =
      js("direct_messages_group", {R"({"dmConversation":{"conversationId":"555","messages":[
        {"joinConversation":{"initiatingUserId":"3000","participantsSnapshot":["1000","3000"],"createdAt":"2019-04-01T00:00:00.000Z"}},
        {"messageCreate":{"reactions":[],"urls":[],"text":"group narwhal","mediaUrls":[],"senderId":"3000","id":"1100000000000000003","createdAt":"2019-04-01T10:00:00.000Z"}},
        {"conversationNameUpdate":{"initiatingUserId":"3000","name":"pals","createdAt":"2019-04-01T11:00:00.000Z"}}]}})"});
  return build_zip({{"data/manifest.js", manifest},
                    {"data/tweets.js", tweets},
                    {"data/note-tweet.js", notes},
                    {"data/deleted-tweets.js", deleted},
                    {"data/community-tweet.js", community},
                    {"data/likes-extra.js", likes},
                    {"data/direct-messages.js", direct},
                    {"data/direct-messages-group.js", group}});
}

// A Mastodon archive with one post, and likes (one of them of that very post) and a
// bookmark.
std::string mastodon_archive() {
  const std::string note = testing_input::mastodon_note(109000000000000001, "2022-11-01T10:00:00Z",
                                                        "my own toot about ferns");
  const std::string outbox = testing_input::mastodon_outbox({testing_input::mastodon_create(note)});
  const std::unique_ptr<JsonDocument> parsed = JsonDocument::parse(note).value();
  const std::string own_url(json_text(parsed->root(), "url").value_or(""));
  const std::string likes =
      R"({"@context":"https://www.w3.org/ns/activitystreams","id":"likes.json","type":"OrderedCollection","orderedItems":[")" +
      own_url + R"(","https://other.example/@bob/109300000000000000"]})";
  const std::string bookmarks =
      R"({"@context":"https://www.w3.org/ns/activitystreams","id":"bookmarks.json","type":"OrderedCollection","orderedItems":["https://other.example/@carol/statuses/abc"]})";
  return build_zip({{"outbox.json", outbox}, {"likes.json", likes}, {"bookmarks.json", bookmarks}});
}

class ArchiveKinds : public ::testing::Test {
 protected:
  std::map<std::string, std::string> env() const {
    return {{"HOME", home_.path().string()},
            {"XDG_CONFIG_HOME", ""},
            {"XDG_DATA_HOME", ""},
            {"FR_DB_PATH", (home_ / "db").string()},
            {"FENNRAKE_LOG", ""}};
  }
  ProcessResult run(const std::vector<std::string>& args) {
    return testing_support::run_process(FENNRAKE_BINARY, args, env(), "", home_.path().string());
  }
  // The number `fennrake search --count` prints.
  std::string count(const std::string& query, const std::string& scope = "") {
    std::vector<std::string> args = {"search", "--count"};
    if (!scope.empty()) args.insert(args.end(), {"--scope", scope});
    // A query may begin with "-".
    args.insert(args.end(), {"--", query});
    const ProcessResult r = run(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out;
  }
  std::string import(const std::string& name, const std::string& bytes) {
    const std::filesystem::path path = home_ / name;
    write_file(path, bytes);
    const ProcessResult r = run({"import", path.string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.err;
  }
  TempDir home_;
};

TEST_F(ArchiveKinds, TwitterKindsAreImportedCountedAndSearchedByScope) {
  const std::string first = import("twitter.zip", twitter_archive());
  EXPECT_THAT(first, HasSubstr(": 5 posts (1 deleted, 1 community, 2 long), 2 likes, "
                               "3 messages added, 0 already present, 0 skipped"));

  struct Case {
    std::string query, scope, expected;
  };
  const std::vector<Case> cases = {
      // Each scope holds its kind; no scope means the posts.
      {"", "", "5\n"},
      {"", "posts", "5\n"},
      {"", "likes", "2\n"},
      {"", "bookmarks", "0\n"},
      {"", "messages", "3\n"},
      {"", "all", "10\n"},
      // A word of a liked tweet is found among the likes only.
      {"pelican", "", "0\n"},
      {"pelican", "likes", "1\n"},
      {"pelican", "all", "1\n"},
      // The tail of a long tweet finds it as one post; the cut tweet's own text too.
      {"zebrafish", "", "1\n"},
      {"gardens", "", "1\n"},
      {"quokka", "", "1\n"},
      {"flags:long", "", "2\n"},
      // Messages are found under messages only, sent and received by the account's id.
      {"badger", "", "0\n"},
      {"badger", "likes", "0\n"},
      {"badger", "messages", "1\n"},
      {"flags:sent", "messages", "1\n"},
      {"flags:received", "messages", "2\n"},
      {"flags:message", "all", "3\n"},
      {"example.org/badger", "messages", "1\n"},
      // Deleted and community tweets are posts with their flag.
      {"flags:deleted", "", "1\n"},
      {"walrus", "", "1\n"},
      {"flags:community", "", "1\n"},
      {"flags:like", "likes", "2\n"},
      {"-flags:like", "all", "8\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query + " in " + c.scope);
    EXPECT_EQ(count(c.query, c.scope), c.expected);
  }

  // The long tweet shows the note's whole text and keeps the tweet's own record.
  const ProcessResult long_tweet = run({"search", "--json", "zebrafish"});
  ASSERT_EQ(long_tweet.exit_code, 0) << long_tweet.err;
  const std::unique_ptr<JsonDocument> post = JsonDocument::parse(long_tweet.out).value();
  EXPECT_EQ(json_text(post->root(), "body").value_or(""),
            "Thinking about gardens & trains and, at the very end, zebrafish");
  EXPECT_THAT(to_compact_json(*json_member(post->root(), "source")),
              HasSubstr("https://t.co/AbCdEf"));
  // The handle comes from the manifest.
  EXPECT_EQ(json_text(post->root(), "url").value_or(""),
            "https://twitter.com/@alice/statuses/1050118621198921702");

  // With a scope each post says its kind; a like's time is the one inside the liked id,
  // and an id from before such times gives none.
  const ProcessResult likes = run({"search", "--json", "--scope", "likes", "", "--sort", "time"});
  ASSERT_EQ(likes.exit_code, 0) << likes.err;
  EXPECT_THAT(likes.out, HasSubstr(R"("time":"2018-10-10T)"));
  EXPECT_THAT(likes.out, HasSubstr(R"("kind":"like")"));
  EXPECT_THAT(likes.out, HasSubstr(R"("url":"https://twitter.com/i/web/status/20")"));

  // Importing again adds nothing of any kind.
  const std::string again = import("twitter.zip", twitter_archive());
  EXPECT_THAT(again, HasSubstr(": 0 posts added, 10 already present"));
  EXPECT_EQ(count("", "all"), "10\n");
}

TEST_F(ArchiveKinds, TheHandleComesFromTheArchivesOwnMediaAddresses) {
  const std::string media =
      R"(,"entities":{"media":[{"type":"photo","media_url":"http://pbs.twimg.com/media/a.jpg","expanded_url":"https://twitter.com/bob/status/1050118621198921705/photo/1"}]})";
  const std::string other =
      R"(,"entities":{"media":[{"type":"photo","media_url":"http://pbs.twimg.com/media/b.jpg","expanded_url":"https://twitter.com/mallory/status/999/photo/1"}]})";
  // The first tweet's media belong to another tweet, whose handle is not the account's.
  import(
      "bob.zip", build_zip({{
        "data/tweets.js",
        js("tweets",
           {tweet_element(1050118621198921706, "Wed Oct 10 20:19:24 +0000 2018", "quoted", other),
            tweet_element(1050118621198921705, "Wed Oct 10 20:19:25 +0000 2018", "mine", media)})
      }}));
  const ProcessResult r = run({"search", "--json", "quoted"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("https://twitter.com/@bob/statuses/1050118621198921706"));
}

TEST_F(ArchiveKinds, MastodonLikesAndBookmarksAreTheirOwnKinds) {
  EXPECT_THAT(import("mastodon.zip", mastodon_archive()),
              HasSubstr(": 1 post, 2 likes, 1 bookmark added, 0 already present"));
  const std::vector<std::pair<std::string, std::string>> cases = {{"posts", "1\n"},
                                                                  {"likes", "2\n"},
                                                                  {"bookmarks", "1\n"},
                                                                  {"messages", "0\n"},
                                                                  {"all", "4\n"}};
  for (const auto& [scope, expected] : cases) {
    EXPECT_EQ(count("", scope), expected) << scope;
  }
  EXPECT_EQ(count("flags:bookmark", "all"), "1\n");
  // The like of the owner's own post is kept apart from that post on a second import too.
  EXPECT_THAT(import("mastodon.zip", mastodon_archive()),
              HasSubstr(": 0 posts added, 4 already present"));
  const ProcessResult likes = run({"search", "--json", "--scope", "likes", ""});
  ASSERT_EQ(likes.exit_code, 0) << likes.err;
  // Mastodon ids carry their time above their 16 low bits.
  EXPECT_THAT(likes.out, HasSubstr(R"("time":"2022-11-07T01:47:24.531Z")"));
}

TEST_F(ArchiveKinds, ScopeOverHttpAndUnknownScopes) {
  import("twitter.zip", twitter_archive());
  BackgroundProcess server(FENNRAKE_BINARY, {"serve", "--listen", "127.0.0.1:0"}, env(),
                           home_.path().string());
  const std::optional<std::string> line =
      server.wait_for_output("serving the web interface on http://", kDeadline);
  ASSERT_TRUE(line) << server.output();
  std::smatch m;
  ASSERT_TRUE(std::regex_search(*line, m, std::regex(R"(http://127\.0\.0\.1:(\d+))"))) << *line;
  httplib::Client client("127.0.0.1", std::stoi(m[1]));

  // Without a scope the answer is the posts', in today's shape.
  const httplib::Result plain = client.Post("/search?q=&max=50");
  ASSERT_TRUE(plain);
  EXPECT_THAT(plain->body, HasSubstr("\"total\": 5"));
  EXPECT_THAT(plain->body, Not(HasSubstr("\"scope\"")));
  EXPECT_THAT(plain->body, Not(HasSubstr("\"kind\"")));

  const httplib::Result messages = client.Post("/search?q=narwhal&scope=messages");
  ASSERT_TRUE(messages);
  EXPECT_THAT(messages->body, HasSubstr("\"total\": 1"));
  EXPECT_THAT(messages->body, HasSubstr("\"kind\": \"message\""));
  EXPECT_THAT(messages->body, HasSubstr("\"flags\": \"message received\""));
  EXPECT_THAT(messages->body, HasSubstr("\"privacy\": \"direct\""));
  EXPECT_THAT(messages->body, HasSubstr("\"scope\": \"messages\""));

  // The timeline counts the scope's records by day: the likes' days, not the posts'.
  const httplib::Result likes = client.Post("/count?q=&scope=likes");
  ASSERT_TRUE(likes);
  EXPECT_THAT(likes->body, HasSubstr("\"time\": 20181010"));
  const httplib::Result posts = client.Post("/count?q=");
  ASSERT_TRUE(posts);
  EXPECT_THAT(posts->body, Not(HasSubstr("20190301")));
  const httplib::Result all = client.Post("/count?q=&scope=all");
  ASSERT_TRUE(all);
  EXPECT_THAT(all->body, HasSubstr("20190301"));

  for (const char* path : {"/search?q=&scope=Likes", "/count?q=&scope=", "/search?q=&scope=x"}) {
    SCOPED_TRACE(path);
    const httplib::Result bad = client.Post(path);
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->status, 200);
    EXPECT_THAT(bad->body, HasSubstr("\"error\": \"unknown scope"));
  }
}

TEST_F(ArchiveKinds, TheCommandLineRefusesAnUnknownScope) {
  const ProcessResult r = run({"search", "--scope", "friends", "x"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.err, HasSubstr("friends"));
}

}  // namespace
}  // namespace app
