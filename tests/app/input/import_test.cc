#include "input/import.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vorlane/core/log.h"

#include "db/database.h"
#include "db/schema.h"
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
const std::string kOutbox =
    mastodon_outbox({mastodon_create(kNote1), mastodon_create(kNote2), kBoost});
const std::string kTweet1 = twitter_tweet(1001, kTwitterTime, "tweet one");
const std::string kTweet2 = twitter_tweet(1002, kTwitterTime, "tweet two");
const std::string kTweetsJs = twitter_tweets_js({kTweet1, kTweet2});

class FileImportTest : public ::testing::Test {
 protected:
  void SetUp() override { open_db(); }

  void open_db() {
    db_.reset();
    Result<Database> db = Database::open(dir_ / "db", true);
    ASSERT_THAT(db, AppOk());
    db_ = std::make_unique<Database>(std::move(db).value());
  }

  std::filesystem::path archive(const std::string& name, const std::string& bytes) {
    const std::filesystem::path path = dir_ / name;
    write_file(path, bytes);
    return path;
  }

  Result<void> import(const std::filesystem::path& path) {
    return file_import(*db_, path, [this](float f) { progress_.push_back(f); });
  }

  // The "source" record of every stored post, sorted.
  std::vector<std::string> stored() const {
    Result<SearchResult> found = db_->search("", 0, 1000, Sort());
    EXPECT_THAT(found, AppOk());
    std::vector<std::string> out;
    if (!found.ok()) return out;
    for (const vorlane::VorlaneDocument& post : found->posts) {
      const vorlane::OwnedValue* v = post.get_first(schema().source);
      out.push_back(v != nullptr && v->as_str() != nullptr ? *v->as_str() : "");
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  std::filesystem::path attachment_path(const std::string& name) const {
    return db_->attachments_dir() / attachment_key("mastodon", name);
  }

  TempDir dir_;
  std::unique_ptr<Database> db_;
  std::vector<float> progress_;
};

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

struct ArchiveCase {
  const char* label;
  std::string name;
  std::string bytes;
  std::vector<std::string> sources;  // stored afterwards, when the import succeeds
  const char* error;                 // else part of the error's text
  const char* choice_log;            // the debug line that names the reader, or nullptr
};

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
      // Only a root-level outbox.json makes a Mastodon archive.
      {"outbox under a folder",
       "nested.zip",
       build_zip({{.name = "archive/outbox.json", .data = kOutbox}}),
       {},
       "could not determine twitter archive type/layout",
       "archive has no outbox.json; to twitter reader"},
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
    std::filesystem::remove_all(dir_ / "db");
    open_db();
    const std::filesystem::path path = archive(c.name, c.bytes);
    LogCapture log("fennrake::input");
    const Result<void> result = import(path);
    if (c.error == nullptr) {
      EXPECT_THAT(result, AppOk());
      EXPECT_THAT(stored(), ElementsAreArray(c.sources));
    } else {
      EXPECT_THAT(result, AppErrorWith(c.error));
      EXPECT_THAT(stored(), IsEmpty());
    }
    const std::vector<std::string> debug = log.at(spdlog::level::debug);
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

  EXPECT_THAT(import(path), AppErrorWith("couldnt create attachment media_attachments/b.png"));
  EXPECT_THAT(stored(), IsEmpty());
  EXPECT_EQ(read_file(attachment_path("media_attachments/a.png")), "AAA");

  // The failed import left the writer free and the index readable.
  std::filesystem::remove(attachment_path("media_attachments/b.png"));
  ASSERT_THAT(import(path), AppOk());
  EXPECT_EQ(stored(), sorted({kNote1, kNote2, kBoost}));
  EXPECT_EQ(read_file(attachment_path("media_attachments/b.png")), "BBB");

  // And it reopens with the posts of the second import only.
  open_db();
  EXPECT_EQ(stored(), sorted({kNote1, kNote2, kBoost}));
}

TEST_F(FileImportTest, AnArchiveThatCannotBeListedChangesNothing) {
  ASSERT_THAT(import(archive("t.zip", build_zip({{.name = "data/tweets.js", .data = kTweetsJs}}))),
              AppOk());
  EXPECT_THAT(import(dir_ / "absent.zip"), AppErrorWith(""));
  EXPECT_THAT(import(dir_ / "absent.tar.gz"), AppErrorWith(""));
  EXPECT_EQ(stored(), sorted({kTweet1, kTweet2}));
}

}  // namespace
}  // namespace app
