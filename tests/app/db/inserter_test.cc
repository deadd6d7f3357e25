#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/database.h"
#include "db/insert.h"
#include "db/schema.h"
#include "support/test_support.h"

namespace app {
namespace {

using testing_support::TempDir;

// A post as the extractors hand it over: id 0 means none was set.
struct Post {
  uint64_t id;
  std::string url;
};

NewDocument make(const Post& post) {
  NewDocument doc;
  if (post.id != 0) doc.id(post.id);
  if (!post.url.empty()) doc.url(post.url);
  doc.source_type(kSourceTypeMastodon).body("post " + post.url);
  return doc;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class InserterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = Database::open(tmp_ / "db", true);
    ASSERT_TRUE(db.ok()) << db.error().to_string();
    db_ = std::make_unique<Database>(std::move(db).value());
  }

  // One import of `posts`, committed.
  void import(const std::vector<Post>& posts) {
    auto inserter = db_->inserter("mastodon");
    ASSERT_TRUE(inserter.ok()) << inserter.error().to_string();
    for (const Post& p : posts)
      inserter->add_status(make(p));
    auto committed = inserter->commit();
    ASSERT_TRUE(committed.ok()) << committed.error().to_string();
  }

  // The urls of every stored post (with repeats), "#<id>" for a post without url.
  std::multiset<std::string> stored() {
    auto result = db_->search("", 0, 1000, Sort());
    EXPECT_TRUE(result.ok()) << result.error().to_string();
    std::multiset<std::string> urls;
    if (!result.ok()) return urls;
    for (const vorlane::VorlaneDocument& doc : result->posts) {
      const vorlane::OwnedValue* url = doc.get_first(schema().url);
      const vorlane::OwnedValue* id = doc.get_first(schema().id);
      if (url != nullptr && url->as_str() != nullptr) {
        urls.insert(*url->as_str());
      } else {
        urls.insert("#" + (id != nullptr ? std::to_string(*id->as_u64()) : std::string("-")));
      }
    }
    return urls;
  }

  TempDir tmp_;
  std::unique_ptr<Database> db_;
};

TEST_F(InserterTest, ReimportSkipsStoredPostsByIdAndIdlessOnesByUrl) {
  const std::vector<Post> archive = {
      {1, "https://m.example/@a/1"},
      {2, "https://m.example/@a/2"},
      {0, "https://m.example/users/a/statuses/9/activity"},  // a boost: no id
      {0, ""},                                               // nothing to recognise it by
  };
  import(archive);
  ASSERT_EQ(stored().size(), 4u);

  // The updated archive: everything again plus one new post and one new boost.
  std::vector<Post> updated = archive;
  updated.push_back({3, "https://m.example/@a/3"});
  updated.push_back({0, "https://m.example/users/a/statuses/10/activity"});
  import(updated);

  const std::multiset<std::string> expected = {
      "https://m.example/@a/1",
      "https://m.example/@a/2",
      "https://m.example/@a/3",
      "https://m.example/users/a/statuses/9/activity",
      "https://m.example/users/a/statuses/10/activity",
      "#-",
      "#-",  // a post without id or url cannot be recognised, so it comes again
  };
  EXPECT_EQ(stored(), expected);
}

TEST_F(InserterTest, SearchesSeeEveryCommitAlsoFromAnotherHandle) {
  import({{ 1, "https://m.example/1" }});
  ASSERT_EQ(stored().size(), 1u);
  // Another handle on the same folder (as another process would be) commits.
  auto other = Database::open(tmp_ / "db", true);
  ASSERT_TRUE(other.ok()) << other.error().to_string();
  for (uint64_t round = 2; round <= 4; ++round) {
    auto inserter = other->inserter("mastodon");
    ASSERT_TRUE(inserter.ok()) << inserter.error().to_string();
    inserter->add_status(make({round, "https://m.example/" + std::to_string(round)}));
    ASSERT_TRUE(inserter->commit().ok());
    EXPECT_EQ(stored().size(), round);
  }
}

TEST_F(InserterTest, ManySmallImportsKeepTheSegmentCountBounded) {
  // Each import adds a segment, and every eighth one of this size starts a merge at its
  // commit. A merge thrown away with the import's writer would leave one segment per import.
  constexpr uint64_t kImports = 20;
  for (uint64_t i = 1; i <= kImports; ++i) {
    import({{ i, "https://m.example/" + std::to_string(i) }});
  }
  auto segments = db_->index().searchable_segment_metas();
  ASSERT_TRUE(segments.ok()) << segments.error().to_string();
  EXPECT_LT(segments->size(), 8u);
  EXPECT_EQ(stored().size(), kImports);
}

TEST_F(InserterTest, RepeatsWithinOneImportAreAllAdded) {
  import({{7, "https://m.example/@a/7"},
          {7, "https://m.example/@a/7"},
          {0, "https://m.example/b/activity"},
          { 0,
            "https://m.example/b/activity" }});
  EXPECT_EQ(stored().size(), 4u);
}

TEST_F(InserterTest, StoredIdSkipsAPostWhateverItsUrl) {
  import({{ 5, "https://old.example/5" }});
  import({{ 5, "https://new.example/5" }});
  EXPECT_EQ(stored(), std::multiset<std::string>{"https://old.example/5"});
}

TEST_F(InserterTest, UncommittedImportLeavesNoPostsButKeepsAttachments) {
  import({{ 1, "https://m.example/1" }});
  {
    auto inserter = db_->inserter("mastodon");
    ASSERT_TRUE(inserter.ok()) << inserter.error().to_string();
    inserter->add_status(make({2, "https://m.example/2"}));
    ASSERT_TRUE(inserter->add_attachment("media/a.png", vorlane::as_bytes("png")).ok());
  }  // the extractor failed: dropped without commit
  EXPECT_EQ(stored(), std::multiset<std::string>{"https://m.example/1"});
  EXPECT_EQ(read_file(db_->attachments_dir() / attachment_key("mastodon", "media/a.png")), "png");
  // The database stays usable.
  import({{ 3, "https://m.example/3" }});
  EXPECT_EQ(stored().size(), 2u);
}

TEST_F(InserterTest, AttachmentsAreNamedByKeyAndOverwritten) {
  auto inserter = db_->inserter("twitter");
  ASSERT_TRUE(inserter.ok()) << inserter.error().to_string();
  // Archive names never become paths.
  const std::string hostile = "../../etc/passwd";
  ASSERT_TRUE(inserter->add_attachment(hostile, vorlane::as_bytes("first")).ok());
  ASSERT_TRUE(inserter->add_attachment(hostile, vorlane::as_bytes("second")).ok());
  ASSERT_TRUE(inserter->add_attachment("empty.jpg", {}).ok());
  ASSERT_TRUE(inserter->commit().ok());

  auto data = db_->get_attachment("twitter", hostile);
  ASSERT_TRUE(data.ok()) << data.error().to_string();
  EXPECT_EQ(std::string(data->begin(), data->end()), "second");
  auto empty = db_->get_attachment("twitter", "empty.jpg");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(db_->attachments_dir())) {
    EXPECT_EQ(entry.path().filename().string().size(), 64u);
    ++files;
  }
  EXPECT_EQ(files, 2u);
}

TEST_F(InserterTest, AttachmentThatCannotBeCreatedIsAnError) {
  // A file where the attachments folder should be: the inserter still opens, each
  // attachment fails.
  std::ofstream(db_->attachments_dir()) << "not a folder";
  auto inserter = db_->inserter("mastodon");
  ASSERT_TRUE(inserter.ok()) << inserter.error().to_string();
  auto added = inserter->add_attachment("a.png", vorlane::as_bytes("x"));
  ASSERT_FALSE(added.ok());
  EXPECT_EQ(added.error().to_string(), "couldnt create attachment a.png: Not a directory");
}

TEST_F(InserterTest, SecondInserterGetsTheLockErrorAndCommitIsOnce) {
  auto first = db_->inserter("mastodon");
  ASSERT_TRUE(first.ok()) << first.error().to_string();
  auto second = db_->inserter("twitter");
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().to_string(), "the database is busy: another import is writing to it");

  first->add_status(make({1, "https://m.example/1"}));
  ASSERT_TRUE(first->commit().ok());
  EXPECT_FALSE(first->commit().ok());
  // The writer is released by the commit.
  auto third = db_->inserter("twitter");
  EXPECT_TRUE(third.ok()) << third.error().to_string();
}

}  // namespace
}  // namespace app
