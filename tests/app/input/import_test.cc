/*
 * Runs small archives through file_import into a real database in a temporary folder and checks
 * what is stored, counted and logged. The fixture opens the database before each test, writes
 * archive bytes to a file, imports it while recording progress, and reads the stored source
 * records back in sorted order. Many tests compare those records with the exact JSON they packed,
 * so a lost, doubled or altered post shows up. Tests that loop over independent cases delete the
 * database folder and reopen it; others keep it to see what a further import finds there.
 */
#include "input/import.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vorlane/core/log.h"

#include "common/text.h"
#include "db/database.h"
#include "db/new_document.h"
#include "db/schema.h"
#include "input/archive.h"
#include "input_test_util.h"
#include "support/test_support.h"

namespace app {
namespace {

using testing::Contains;
using testing::ElementsAreArray;
using testing::HasSubstr;
using testing::IsEmpty;
using testing_input::AppErrorWith;
using testing_input::AppOk;
using testing_input::build_tar;
using testing_input::build_zip;
using testing_input::gzip;
using testing_input::LogCapture;
using testing_input::mastodon_boost;
using testing_input::mastodon_create;
using testing_input::mastodon_note;
using testing_input::mastodon_outbox;
using testing_input::read_file;
using testing_input::TarEntry;
using testing_input::twitter_tweet;
using testing_input::twitter_tweets_js;
using testing_input::write_file;
using testing_input::ZipEntry;
using testing_support::TempDir;

constexpr const char* kTwitterTime = "Wed Oct 10 20:19:24 +0000 2018";

const std::string kNote1 = mastodon_note(101, "2022-11-05T12:34:56Z", "first");
const std::string kNote2 = mastodon_note(102, "2022-11-06T12:34:56Z", "second");
const std::string kBoost = mastodon_boost(7, "2022-11-07T00:00:00Z", "https://o.example/@bob/5");
// Built from the strings above. Globals of one source file are initialized in the order they are
// written, so the notes and the boost have to stay before the outbox, and the tweets before
// kTweetsJs.
const std::string kOutbox =
    mastodon_outbox({mastodon_create(kNote1), mastodon_create(kNote2), kBoost});
const std::string kTweet1 = twitter_tweet(1001, kTwitterTime, "tweet one");
const std::string kTweet2 = twitter_tweet(1002, kTwitterTime, "tweet two");
const std::string kTweetsJs = twitter_tweets_js({kTweet1, kTweet2});

class FileImportTest : public ::testing::Test {
 protected:
  void SetUp() override { open_db(); }

  // Serves both to start and to reopen. What is in the "db" folder stays unless the caller removes
  // it first, so a test can check what survives a reopening.
  void open_db() {
    // Closes the previous database before the same folder is opened again, so that two of them
    // never hold it at once.
    db_.reset();
    Result<Database> db = Database::open(dir_ / "db", true);
    // A failed ASSERT leaves only this function, and db_ is then null.
    ASSERT_THAT(db, AppOk());
    db_ = std::make_unique<Database>(std::move(db).value());
  }

  // The name is part of the test: its ending decides how the bytes are read, and "m.rar" is
  // refused although it holds a good zip.
  std::filesystem::path archive(const std::string& name, const std::string& bytes) {
    const std::filesystem::path path = dir_ / name;
    write_file(path, bytes);
    return path;
  }

  // progress_ is not cleared here, so a test that imports several archives gathers the reports of
  // all of them.
  Result<ImportSummary> import(const std::filesystem::path& path) {
    return file_import(*db_, path, [this](float f) { progress_.push_back(f); });
  }

  // The "source" record of every stored post, sorted.
  std::vector<std::string> stored() const {
    // The limit of 1000 is far above the dozen posts at most that a test here stores, so the list
    // is not cut short.
    Result<SearchResult> found = db_->search("", 0, 1000, Sort());
    EXPECT_THAT(found, AppOk());
    std::vector<std::string> out;
    if (!found.ok()) return out;
    for (const vorlane::VorlaneDocument& post : found->posts) {
      const vorlane::OwnedValue* v = post.get_first(schema().source);
      // A post without a source gives an empty string rather than being passed over, so it still
      // makes the comparison fail.
      out.push_back(v != nullptr && v->as_str() != nullptr ? *v->as_str() : "");
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  // The key is made with "mastodon", so this finds files from Mastodon archives only; the Twitter
  // tests count the files of the folder instead.
  std::filesystem::path attachment_path(const std::string& name) const {
    return db_->attachments_dir() / attachment_key("mastodon", name);
  }

  // Declared before db_ because members are destroyed in reverse order: the database is closed
  // before the folder's owner goes.
  TempDir dir_;
  std::unique_ptr<Database> db_;
  std::vector<float> progress_;
};

// Puts expected records in the order stored() uses. It takes a copy, so callers can pass a braced
// list or keep their own vector unsorted.
std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// One archive and its outcome. A null `error` means that the import must succeed and store exactly
// `sources`; otherwise it must fail and store nothing.
struct ArchiveCase {
  const char* label;
  std::string name;
  std::string bytes;
  std::vector<std::string> sources;  // stored afterwards, when the import succeeds
  const char* error;                 // else part of the error's text
  const char* choice_log;            // the debug line that names the reader, or nullptr
};

// The folder cases show a descent of one level at a time, for as long as a level holds a single
// folder. "a/b/outbox.json" goes through "a/" and then "b/", and the expected line is that of the
// second step. With "archive/" beside "other/" there is no descent, so the outbox is not at the
// root and the Twitter reader gets the archive. "__MACOSX/" beside "x/" does not stop it.
std::vector<ArchiveCase> archive_cases() {
  const std::string outbox_tar = build_tar({{.name = "outbox.json", .data = kOutbox}});
  const std::string tweets_tar = build_tar({{.name = "data/tweets.js", .data = kTweetsJs}});
  const std::vector<std::string> mastodon_sources = sorted({kNote1, kNote2, kBoost});
  return {
      {"mastodon zip", "m.zip", build_zip({{.name = "outbox.json", .data = kOutbox}}),
       mastodon_sources, nullptr, "archive has outbox.json; to mastodon reader"},
      {"mastodon tar.gz", "m.tar.gz", gzip(outbox_tar), mastodon_sources, nullptr,
       "archive has outbox.json; to mastodon reader"},
      {"twitter zip", "t.zip", build_zip({{.name = "data/tweets.js", .data = kTweetsJs}}),
       sorted({kTweet1, kTweet2}), nullptr, "archive has no outbox.json; to twitter reader"},
      // An archive unpacked and packed again has everything under one folder.
      {"outbox under a folder", "nested.zip",
       build_zip(
           {{.name = "archive/", .data = ""}, {.name = "archive/outbox.json", .data = kOutbox}}),
       mastodon_sources, nullptr, "reading the archive inside its folder \"archive/\""},
      {"outbox two folders down", "nested.zip",
       build_zip({{.name = "a/b/outbox.json", .data = kOutbox}}), mastodon_sources, nullptr,
       "reading the archive inside its folder \"b/\""},
      {"tar.gz packed from inside its folder", "m.tar.gz",
       gzip(build_tar(
           {{.name = "./", .data = "", .type = '5'}, {.name = "./outbox.json", .data = kOutbox}})),
       mastodon_sources, nullptr, "archive has outbox.json; to mastodon reader"},
      {"twitter under a folder, zipped by macOS", "t.zip",
       build_zip({{.name = "x/data/tweets.js", .data = kTweetsJs},
                  {.name = "__MACOSX/x/data/._tweets.js", .data = "junk"}}),
       sorted({kTweet1, kTweet2}), nullptr, "reading the archive inside its folder \"x/\""},
      // Only a root-level outbox.json makes a Mastodon archive, even after the descent.
      {"outbox in one of two folders",
       "nested.zip",
       build_zip({{.name = "archive/outbox.json", .data = kOutbox},
                  {.name = "other/readme.txt", .data = "x"}}),
       {},
       "could not determine twitter archive type/layout",
       "archive has no outbox.json; to twitter reader"},
      {"a lone folder with no archive in it",
       "nested.zip",
       build_zip({{.name = "archive/notes/outbox.txt", .data = kOutbox}}),
       {},
       "could not determine twitter archive type/layout",
       "reading the archive inside its folder \"notes/\""},
      {"twitter as tar.gz",
       "t.tar.gz",
       gzip(tweets_tar),
       {},
       "Unrecognized archive format",
       "archive has no outbox.json; to twitter reader"},
      {"unsupported name",
       "m.rar",
       build_zip({{.name = "outbox.json", .data = kOutbox}}),
       {},
       "could not detect archive type \"",
       nullptr},
      {"corrupt gzip", "m.tar.gz", "\x1f\x8b garbage", {}, "", nullptr},
      {"truncated zip",
       "m.zip",
       build_zip({{.name = "outbox.json", .data = kOutbox}}).substr(0, 40),
       {},
       "",
       nullptr},
      {"outbox not JSON",
       "m.zip",
       build_zip({{.name = "outbox.json", .data = "{oops"}}),
       {},
       "failed to parse outbox.json",
       "archive has outbox.json; to mastodon reader"},
  };
}

TEST_F(FileImportTest, ChoosesTheReaderByARootOutboxAndStoresOnlyWhatSucceeds) {
  for (const ArchiveCase& c : archive_cases()) {
    SCOPED_TRACE(c.label);
    // Each case starts from an empty database; posts of an earlier case would break the IsEmpty
    // check of a failing one.
    std::filesystem::remove_all(dir_ / "db");
    open_db();
    const std::filesystem::path path = archive(c.name, c.bytes);
    // Opened under the common prefix of the input loggers and before the import, as the choice of
    // reader is logged on the way in.
    LogCapture log("fennrake::input");
    const Result<ImportSummary> result = import(path);
    if (c.error == nullptr) {
      EXPECT_THAT(result, AppOk());
      EXPECT_THAT(stored(), ElementsAreArray(c.sources));
    } else {
      EXPECT_THAT(result, AppErrorWith(c.error));
      EXPECT_THAT(stored(), IsEmpty());
    }
    const std::vector<std::string> debug = log.at(spdlog::level::debug);
    // Contains compares whole lines here, not parts of them. The line is expected even for "m.rar"
    // and the corrupt files, so it has to be logged before their errors return.
    EXPECT_THAT(debug, Contains("opening archive " + vorlane::quoted(path.string())));
    if (c.choice_log != nullptr) {
      EXPECT_THAT(debug, Contains(std::string(c.choice_log)));
    }
    EXPECT_TRUE(std::filesystem::exists(path)) << "the import never deletes its archive";
  }
}

TEST_F(FileImportTest, ProgressStaysWithinZeroAndOne) {
  ASSERT_THAT(
      import(archive("m.zip", build_zip({{.name = "outbox.json", .data = kOutbox},
                                         {.name = "media_attachments/a.png", .data = "A"}}))),
      AppOk());
  // With no report at all the loop below would check nothing and pass.
  ASSERT_FALSE(progress_.empty());
  for (float f : progress_) {
    EXPECT_GE(f, 0.0f);
    EXPECT_LE(f, 1.0f);
  }
}

TEST_F(FileImportTest, ImportingAgainAddsNothingBoostsIncluded) {
  const std::vector<std::filesystem::path> archives = {
      archive("m.zip", build_zip({{.name = "outbox.json", .data = kOutbox}})),
      archive("t.zip", build_zip({{.name = "data/tweets.js", .data = kTweetsJs}}))};
  for (const auto& path : archives)
    ASSERT_THAT(import(path), AppOk());
  const std::vector<std::string> first = stored();
  EXPECT_EQ(first, sorted({kNote1, kNote2, kBoost, kTweet1, kTweet2}));
  for (const auto& path : archives)
    ASSERT_THAT(import(path), AppOk());
  // stored() has one element per post, duplicates included, so equal lists rule out a second copy
  // as well as a lost post.
  EXPECT_EQ(stored(), first);
}

TEST_F(FileImportTest, FailureAfterStoringAttachmentsCommitsNoPostAndTheDatabaseGoesOn) {
  const std::filesystem::path path =
      archive("m.zip", build_zip({{.name = "outbox.json", .data = kOutbox},
                                  {.name = "media_attachments/a.png", .data = "AAA"},
                                  {.name = "media_attachments/b.png", .data = "BBB"}}));
  // A folder where the second attachment's file must go makes storing it fail, after the
  // outbox's posts went to the writer and the first attachment was written.
  std::filesystem::create_directories(attachment_path("media_attachments/b.png"));

  // The error names the entry by its path in the archive, not by the key under which it would be
  // stored.
  EXPECT_THAT(import(path), AppErrorWith("couldnt create attachment media_attachments/b.png"));
  EXPECT_THAT(stored(), IsEmpty());
  // Attachments are not undone with the posts: the first file stays on disk, and the second import
  // below has to cope with finding it there.
  EXPECT_EQ(read_file(attachment_path("media_attachments/a.png")), "AAA");

  // The failed import left the writer free and the index readable.
  std::filesystem::remove(attachment_path("media_attachments/b.png"));
  // The same archive now succeeds. If the failed run had left posts behind, this one would double
  // them or find them present.
  ASSERT_THAT(import(path), AppOk());
  EXPECT_EQ(stored(), sorted({kNote1, kNote2, kBoost}));
  EXPECT_EQ(read_file(attachment_path("media_attachments/b.png")), "BBB");

  // And it reopens with the posts of the second import only.
  open_db();
  EXPECT_EQ(stored(), sorted({kNote1, kNote2, kBoost}));
}

// Shapes of real archives that imported nothing, or the wrong thing, without a word.
TEST_F(FileImportTest, OfRepeatedOrderedItemsTheLastCounts) {
  const std::string other = mastodon_create(mastodon_note(555, "2022-11-05T12:34:56Z", "stale"));
  // Joined by commas without brackets, so that it can be set into the arrays of the hand-written
  // outboxes below.
  const std::string items = mastodon_create(kNote1) + "," + mastodon_create(kNote2) + "," + kBoost;
  // Written as raw text because the repeated key is the point of the test, and both copies have to
  // reach the reader in this order.
  const std::vector<std::pair<const char*, std::string>> outboxes = {
      {"an empty one first",
       R"({"orderedItems":[],"totalItems":3,"orderedItems":[)" + items + "]}"},
      // Items of the first reached the index before the second turned up: they go again.
      {"two with items", R"({"orderedItems":[)" + other + R"(],"orderedItems":[)" + items + "]}"},
  };
  for (const auto& [label, outbox] : outboxes) {
    for (const char* kind : {"m.zip", "m.tar.gz"}) {
      SCOPED_TRACE(std::string(label) + ", " + kind);
      std::filesystem::remove_all(dir_ / "db");
      open_db();
      // The tar.gz has an attachment after the outbox, so its reader still has an entry to go
      // through once the posts are done.
      const std::string bytes =
          std::string(kind) == "m.zip"
              ? build_zip({{.name = "outbox.json", .data = outbox}})
              : gzip(build_tar({{.name = "outbox.json", .data = outbox},
                                {.name = "media_attachments/a.png", .data = "A"}}));
      ASSERT_APP_OK_AND_ASSIGN(const ImportSummary summary, import(archive(kind, bytes)));
      EXPECT_EQ(stored(), sorted({kNote1, kNote2, kBoost}));
      // The stale item 555 must not count, even where it went to the index first: 3, not 4.
      EXPECT_EQ(summary.added, 3u);
      // The items sent again must not meet their own earlier copies and be counted as already
      // present.
      EXPECT_EQ(summary.present, 0u);
    }
  }
  // Then "last" means last: a later member that is no array leaves nothing.
  const std::string none = R"({"orderedItems":[)" + items + R"(],"orderedItems":null})";
  std::filesystem::remove_all(dir_ / "db");
  open_db();
  ASSERT_APP_OK_AND_ASSIGN(
      const ImportSummary summary,
      import(archive("m.zip", build_zip({{.name = "outbox.json", .data = none}}))));
  EXPECT_THAT(stored(), IsEmpty());
  // The import succeeds with nothing added, although the first array held three good items.
  EXPECT_EQ(summary.added, 0u);
}

TEST_F(FileImportTest, AnOutboxThatGivesNoPostSaysSo) {
  // The first outbox has its post under "items", a key that is not read. The second has two items,
  // a Like and a Create without an object, and neither gives a post. The third is truly empty,
  // which is no cause for a warning, hence the null.
  const std::vector<std::pair<std::string, const char*>> cases = {
      {R"({"type":"OrderedCollection","items":[)" + mastodon_create(kNote1) + "]}",
       "outbox.json yielded no post: it has no \"orderedItems\""},
      {R"({"orderedItems":[{"type":"Like"},{"type":"Create"}]})",
       "outbox.json yielded no post: none of its 2 items could be read"},
      {R"({"orderedItems":[],"totalItems":0})", nullptr},
  };
  for (const auto& [outbox, warning] : cases) {
    SCOPED_TRACE(outbox);
    LogCapture log("fennrake::input::mastodon_archive");
    // All three imports succeed: an outbox without posts is reported in the log, not as an error.
    ASSERT_APP_OK_AND_ASSIGN(
        const ImportSummary summary,
        import(archive("m.zip", build_zip({{.name = "outbox.json", .data = outbox}}))));
    EXPECT_EQ(summary.added, 0u);
    const std::vector<std::string> warnings = log.at(spdlog::level::warn);
    if (warning == nullptr) {
      EXPECT_THAT(warnings, IsEmpty());
    } else {
      EXPECT_THAT(warnings, Contains(std::string(warning)));
    }
  }
}

TEST_F(FileImportTest, TweetsBelongToTheAccountAndFlagsMeanTheSameOnBothNetworks) {
  const std::string account = R"(window.YTD.account.part0 = [{"account":{"username":"alice"}}])";
  const std::string reply = twitter_tweet(2001, kTwitterTime, "a reply");
  // Cuts the closing brace and appends more members with a new one: {"a":1} becomes {"a":1,"b":2}.
  // The Mastodon reply below is extended in the same way.
  const std::string reply_record =
      reply.substr(0, reply.size() - 1) +
      R"(,"in_reply_to_status_id":"1001","possibly_sensitive":true,"entities":{"urls":[)"
      R"({"url":"https://t.co/x","expanded_url":"https://docs.example/guide"}]}})";
  // Nothing but the text marks this tweet as a retweet, yet it is expected among the boosts below.
  const std::string retweet = twitter_tweet(2002, kTwitterTime, "RT @bob: hi");
  // "draft" is no number, so this tweet cannot be recognized by a numeric id when it is imported
  // again.
  const std::string idless = R"({"id":"draft","created_at":")" + std::string(kTwitterTime) +
                             R"(","full_text":"no number"})";
  const std::string mastodon_reply = mastodon_note(103, "2022-11-08T12:34:56Z", "toot");
  const std::string mastodon_reply_record =
      mastodon_reply.substr(0, mastodon_reply.size() - 1) +
      R"(,"inReplyTo":"https://x.example/1","sensitive":true})";
  const std::filesystem::path twitter = archive(
      "t.zip", build_zip({{.name = "data/account.js", .data = account},
                          {.name = "data/tweets.js",
                           .data = twitter_tweets_js({kTweet1, reply_record, retweet, idless})}}));
  const std::filesystem::path mastodon = archive(
      "m.zip",
      build_zip({{.name = "outbox.json",
                  .data = mastodon_outbox({mastodon_create(kNote1),
                                           mastodon_create(mastodon_reply_record), kBoost})}}));
  // The id-less tweet was stored by an older version under the name "Twitter": the
  // account's name must not make it new.
  ASSERT_THAT(
      import(archive("old.zip",
                     build_zip({{.name = "data/tweets.js", .data = twitter_tweets_js({idless})}}))),
      AppOk());
  ASSERT_APP_OK_AND_ASSIGN(const ImportSummary first, import(twitter));
  // New are kTweet1, the reply and the retweet; the tweet without a number is the one already
  // present.
  EXPECT_EQ(first.added, 3u);
  EXPECT_EQ(first.present, 1u);
  ASSERT_THAT(import(mastodon), AppOk());

  // Asks for one post at most but returns `total`, which counts all matches whatever the limit.
  auto count = [&](const std::string& query) -> uint64_t {
    Result<SearchResult> found = db_->search(query, 0, 1, Sort());
    EXPECT_THAT(found, AppOk()) << query;
    return found.ok() ? found->total : 0;
  };
  // Three and not four: the tweet from the first import keeps the author it was stored with.
  EXPECT_EQ(count("author:alice AND source_type:twitter"), 3u);
  // One reply from each network, though the two records mark it with different keys,
  // in_reply_to_status_id and inReplyTo.
  EXPECT_EQ(count("flags:reply"), 2u);
  EXPECT_EQ(count("flags:reply AND source_type:twitter"), 1u);
  EXPECT_EQ(count("flags:sensitive"), 2u);
  // The retweet and kBoost.
  EXPECT_EQ(count("flags:boost"), 2u);
  // Seven posts are stored, four tweets and three from Mastodon. Without the two boosts that
  // leaves five, so replies carry this flag as well.
  EXPECT_EQ(count("flags:post"), 5u);
  // The tweet's link is found by its expanded address, not by the short one in "url".
  EXPECT_EQ(count("attachments:\"docs.example/guide\""), 1u);

  ASSERT_APP_OK_AND_ASSIGN(const ImportSummary again, import(twitter));
  EXPECT_EQ(again.added, 0u);
  // The three tweets added before and the one without a number are all recognized.
  EXPECT_EQ(again.present, 4u);
}

// Links have no content of their own (and are never followed): like folders, they are
// no attachments, not even empty ones.
TEST_F(FileImportTest, FoldersAndLinksOfATarGzAreNoAttachments) {
  // The note names two media files: a.png is in the archive and gone.png is not, which gives the
  // one missing file counted below.
  const std::string outbox = mastodon_outbox({mastodon_create(
      kNote1.substr(0, kNote1.size() - 1) +
      R"(,"attachment":[{"url":"/media_attachments/files/1/a.png","mediaType":"image/png"},)"
      R"({"url":"/media_attachments/files/1/gone.png","mediaType":"image/png"}]})")});
  // In a tar header type '5' is a folder, '2' a symbolic link and '1' a hard link. The links point
  // to a neighbouring file, to a path inside the archive and to a path outside it; none of them
  // may become a file in the attachments folder. The outbox comes last, so the media are met
  // before the post that names them.
  const std::filesystem::path path = archive(
      "m.tar.gz",
      gzip(build_tar(
          {{.name = "media_attachments/", .data = "", .type = '5'},
           {.name = "media_attachments/files", .data = "", .type = '5'},
           {.name = "media_attachments/files/1", .data = "", .type = '5'},
           {.name = "media_attachments/files/1/a.png", .data = "A"},
           {.name = "media_attachments/files/1/soft.png", .data = "", .type = '2', .link = "a.png"},
           {.name = "media_attachments/files/1/hard.png",
            .data = "",
            .type = '1',
            .link = "media_attachments/files/1/a.png"},
           {.name = "media_attachments/files/1/out.png",
            .data = "",
            .type = '2',
            .link = "/etc/passwd"},
           {.name = "outbox.json", .data = outbox}})));
  ASSERT_APP_OK_AND_ASSIGN(const ImportSummary summary, import(path));
  EXPECT_EQ(summary.attachments, 1u);
  EXPECT_EQ(summary.missing_media, 1u);
  size_t files = 0;
  // Looks at the folder itself, because a file written for a link would not have to show in the
  // summary.
  for (const auto& entry : std::filesystem::directory_iterator(db_->attachments_dir())) {
    EXPECT_GT(entry.file_size(), 0u);
    ++files;
  }
  EXPECT_EQ(files, 1u);
  EXPECT_EQ(read_file(attachment_path("media_attachments/files/1/a.png")), "A");
}

// Both file endings are tried, since each leads to its own way of opening an archive. The two
// tweets stored before must outlast both failures.
TEST_F(FileImportTest, AnArchiveThatCannotBeListedChangesNothing) {
  ASSERT_THAT(import(archive("t.zip", build_zip({{.name = "data/tweets.js", .data = kTweetsJs}}))),
              AppOk());
  EXPECT_THAT(import(dir_ / "absent.zip"), AppErrorWith(""));
  EXPECT_THAT(import(dir_ / "absent.tar.gz"), AppErrorWith(""));
  EXPECT_EQ(stored(), sorted({kTweet1, kTweet2}));
}

// One record with a number no double holds must not cost the rest of the file: it is
// kept as the text of its digits, in the Mastodon and the Twitter reader alike.
TEST_F(FileImportTest, ANumberTooLargeForADoubleCostsNoPost) {
  // A double ends near 1.8e308, that is at 309 digits; this number has 10000.
  const std::string digits(10000, '9');
  std::vector<std::string> items;
  std::vector<std::string> notes;
  for (uint64_t n = 1; n <= 10; ++n) {
    std::string note = mastodon_note(200 + n, "2022-11-05T12:34:56Z", "post " + std::to_string(n));
    // Inserts just before the closing brace. The third of ten notes is chosen, so that seven more
    // follow it and would be missed if reading stopped there.
    if (n == 3) note.insert(note.size() - 1, R"(,"likes":)" + digits);
    notes.push_back(note);
    items.push_back(mastodon_create(note));
  }
  // Has a sign and an exponent besides its length. It is a Create without an object, so it is
  // skipped for that reason, as an item with an ordinary number would be.
  items.push_back(R"({"type":"Create","huge":-)" + digits + "e99}");
  std::string tweet = twitter_tweet(3001, kTwitterTime, "big count");
  tweet.insert(tweet.size() - 1, R"(,"favorite_count":)" + digits);
  const std::string tweets_js = twitter_tweets_js({kTweet1, tweet});
  {
    LogCapture log("fennrake::input");
    ASSERT_APP_OK_AND_ASSIGN(const ImportSummary mastodon,
                             import(archive("m.zip", build_zip({{.name = "outbox.json",
                                                                 .data = mastodon_outbox(items),
                                                                 .deflate = true}}))));
    EXPECT_EQ(mastodon.added, 10u);
    EXPECT_EQ(mastodon.skipped, 1u) << "the item without an object, as any such item";
    ASSERT_APP_OK_AND_ASSIGN(
        const ImportSummary twitter,
        import(archive("t.zip", build_zip({{.name = "data/tweets.js", .data = tweets_js}}))));
    EXPECT_EQ(twitter.added, 2u);
  }
  const std::vector<std::string> records = stored();
  // Ten notes and two tweets.
  ASSERT_EQ(records.size(), 12u);
  size_t with_digits = 0;
  // The search includes the quotation marks, so digits kept as a bare number would not count. Only
  // note 3 and the tweet with the large favorite count can match.
  for (const std::string& record : records)
    with_digits += record.find("\"" + digits + "\"") != std::string::npos ? 1 : 0;
  EXPECT_EQ(with_digits, 2u) << "the records keep the digits, as text";
}

// A post's text past kMaxPostText is not searchable, yet its record keeps all of it.
TEST_F(FileImportTest, ALongPostIsSearchableUpToTheCapAndItsRecordKeepsAll) {
  std::string content = "openingword ";
  // Each pass adds seven bytes and may overshoot; the resize then brings the length to exactly
  // kMaxPostText - 1.
  while (content.size() < kMaxPostText - 1)
    content += "filler ";
  content.resize(kMaxPostText - 1);
  // The character's two bytes sit at offsets kMaxPostText - 1 and kMaxPostText, so a plain cut at
  // the limit would keep the first and drop the second. "closingword" lies wholly past the limit.
  content += "\u00e9 closingword";  // a two-byte character across the cut
  const std::string note = mastodon_note(301, "2022-11-05T12:34:56Z", content);
  // Listens to the database's logger, not to the reader's: the warning about the cut comes from
  // there.
  LogCapture log("fennrake::db");
  ASSERT_APP_OK_AND_ASSIGN(
      const ImportSummary summary,
      import(archive("long.zip", build_zip({{.name = "outbox.json",
                                             .data = mastodon_outbox({mastodon_create(note)}),
                                             .deflate = true}}))));
  EXPECT_EQ(summary.added, 1u);
  EXPECT_THAT(log.at(spdlog::level::warn),
              Contains(HasSubstr("is searchable and shown up to its first")));
  ASSERT_APP_OK_AND_ASSIGN(const uint64_t opening, db_->count("openingword"));
  ASSERT_APP_OK_AND_ASSIGN(const uint64_t closing, db_->count("closingword"));
  EXPECT_EQ(opening, 1u);
  // The words before the cut are found and the one after it is not, so the index holds the
  // shortened text.
  EXPECT_EQ(closing, 0u);
  ASSERT_APP_OK_AND_ASSIGN(const SearchResult found, db_->search("", 0, 1, Sort()));
  ASSERT_EQ(found.posts.size(), 1u);
  const vorlane::OwnedValue* body = found.posts[0].get_first(schema().body);
  ASSERT_NE(body, nullptr);
  ASSERT_NE(body->as_str(), nullptr);
  // At most, not exactly: leaving out the whole character gives a body one byte below the limit.
  EXPECT_LE(body->as_str()->size(), kMaxPostText);
  EXPECT_TRUE(is_valid_utf8(*body->as_str())) << "never half a character";
  // The source is compared in full, with the word that the search cannot find.
  EXPECT_THAT(stored(), ElementsAreArray({note}));
}

// `text` as a Python expression: hexadecimal, so no character needs escaping.
std::string python_literal(const std::string& text) {
  // For example "a'" gives bytes.fromhex('6127').decode('latin-1'). Latin-1 maps each byte to the
  // character of the same number, so decoding cannot fail on any byte.
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (const char c : text) {
    // The cast matters where char is signed: a byte above 127 would otherwise give a negative
    // index.
    hex += kHex[uint8_t(c) >> 4];
    hex += kHex[uint8_t(c) & 15];
  }
  return "bytes.fromhex('" + hex + "').decode('latin-1')";
}

// Writes a zip with python's zipfile, each entry of `sizes` bytes of zeros (deflated),
// streamed so that the test never holds one.
void write_zeros_zip(const std::filesystem::path& path,
                     const std::vector<std::pair<std::string, std::string>>& small,
                     const std::vector<std::pair<std::string, uint64_t>>& zeros) {
  // The script takes the path from sys.argv, so the path needs no quoting, while entry names and
  // data are written into the script as literals.
  std::string script =
      "import sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)\n";
  for (const auto& [name, data] : small) {
    script += "z.writestr(" + python_literal(name) + ", " + python_literal(data) + ")\n";
  }
  for (const auto& [name, size] : zeros) {
    // The size is not known to zipfile when an entry is opened for streaming, and force_zip64
    // allows it to pass 2 GiB. The loop writes 1 MiB at a time and a shorter last piece; a size of
    // 0 writes an empty entry.
    script += "with z.open(" + python_literal(name) +
              ", 'w', force_zip64=True) as f:\n"
              "    left = " +
              std::to_string(size) +
              "\n"
              "    while left:\n"
              "        n = min(left, 1 << 20)\n"
              "        f.write(bytes(n))\n"
              "        left -= n\n";
  }
  // Closing writes the zip's directory of entries, without which the file could not be read.
  script += "z.close()\n";
  // A failure here returns only from this function, so the calling test goes on and fails again at
  // its import.
  ASSERT_THAT(testing_input::run_python(script, {path.string()}), AppOk());
}

// Entries that unpack to over 100 MiB of zeros from a few hundred KiB: each is left out
// with a warning that names it, and everything else of the archive is imported.
TEST_F(FileImportTest, AnEntryPackedLikeABombIsLeftOutAndTheRestKept) {
  // Just 1 MiB over the limit, so the entry is refused for its size as unpacked; the packed zeros
  // are far smaller.
  const uint64_t bomb = kBombSize + (uint64_t(1) << 20);
  std::string note = mastodon_note(401, "2022-11-05T12:34:56Z", "with media");
  const std::filesystem::path m = dir_ / "m.zip";
  write_zeros_zip(m,
                  {{"outbox.json", mastodon_outbox({mastodon_create(note)})},
                   {"media_attachments/files/ok.png", "png"}},
                  {{"media_attachments/files/bomb.bin", bomb}});
  const std::filesystem::path t = dir_ / "t.zip";
  // This archive has two oversized entries, a media file and the account file, and they meet
  // different limits.
  write_zeros_zip(t, {{"data/tweets.js", kTweetsJs}, {"data/tweets_media/1001-ok.jpg", "jpg"}},
                  {{"data/tweets_media/1001-bomb.jpg", bomb}, {"data/account.js", bomb}});
  // One capture for each reader, both alive over the two imports; their warnings are put together
  // afterwards.
  LogCapture mastodon_log("fennrake::input::mastodon_archive");
  LogCapture twitter_log("fennrake::input::twitter_archive");
  ASSERT_APP_OK_AND_ASSIGN(const ImportSummary mastodon, import(m));
  EXPECT_EQ(mastodon.added, 1u);
  EXPECT_EQ(mastodon.attachments, 1u);
  ASSERT_APP_OK_AND_ASSIGN(const ImportSummary twitter, import(t));
  // Both tweets come in although the account file could not be used.
  EXPECT_EQ(twitter.added, 2u);
  EXPECT_EQ(twitter.attachments, 1u);
  std::vector<std::string> warnings = mastodon_log.at(spdlog::level::warn);
  for (const std::string& line : twitter_log.at(spdlog::level::warn))
    warnings.push_back(line);
  for (const char* name : {"media_attachments/files/bomb.bin", "data/tweets_media/1001-bomb.jpg"}) {
    EXPECT_THAT(warnings, Contains(HasSubstr("archive entry \"" + std::string(name) +
                                             "\" unpacks to more than 100 MiB")))
        << name;
  }
  // The account file's own size cap comes first.
  EXPECT_THAT(warnings, Contains(HasSubstr("\"data/account.js\" is larger than")));
  uint64_t files = 0;
  uint64_t bytes = 0;
  for (const auto& entry : std::filesystem::directory_iterator(db_->attachments_dir())) {
    ++files;
    bytes += entry.file_size();
  }
  EXPECT_EQ(files, 2u) << "ok.png and ok.jpg, no temporary file left";
  // "png" and "jpg" are three bytes each. More would mean that zeros of a refused entry had
  // reached the folder.
  EXPECT_EQ(bytes, 6u);
}

// data/account.js is a few hundred bytes; past 16 MiB (and packed too loosely to be a
// bomb) it is not read, with a warning, and the tweets still come in.
TEST_F(FileImportTest, AnOversizedAccountFileIsNotReadAndTheTweetsStillCome) {
  // Begins as a good account file, so it is the length alone that keeps the name from being read.
  std::string account = R"(window.YTD.account.part0 = [{"account":{"username":"big"}}])";
  // Text that packs about 2:1, so that only the size cap can stop it.
  uint64_t x = 88172645463325252ULL;
  // 16 MiB is the 16777216 bytes named in the warning; going at least 100 past it puts the file
  // over the limit.
  while (account.size() < (size_t(16) << 20) + 100) {
    // A xorshift generator with a fixed start, so each run makes the same bytes. The start must
    // not be 0, because these steps turn 0 into 0 and the text would be one repeated letter.
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    // Every other byte is a space, and the letter between is one of 26.
    account += " ";
    account += char('a' + x % 26);
  }
  LogCapture log("fennrake::input::twitter_archive");
  ASSERT_APP_OK_AND_ASSIGN(
      const ImportSummary summary,
      import(archive("t.zip",
                     build_zip({{.name = "data/tweets.js", .data = kTweetsJs},
                                {.name = "data/account.js", .data = account, .deflate = true}}))));
  EXPECT_EQ(summary.added, 2u);
  EXPECT_THAT(log.at(spdlog::level::warn),
              Contains(HasSubstr("the account name is not read: \"data/account.js\" is larger than "
                                 "16777216 bytes")));
}

}  // namespace
}  // namespace app
