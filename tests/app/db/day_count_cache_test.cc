#include "db/day_count_cache.h"

#include <chrono>
#include <map>
#include <random>
#include <thread>

#include "vorlane/indexer/index_writer.h"
#include "vorlane/indexer/merge_policy.h"

#include "db/database.h"
#include "db/schema.h"
#include "support/test_support.h"

namespace app {
namespace {

using testing_support::TempDir;

constexpr uint64_t kT = kSourceTypeTwitter;
constexpr uint64_t kM = kSourceTypeMastodon;

struct Record {
  uint64_t id;
  std::optional<uint64_t> timeu;
  uint64_t source_type;
  std::optional<uint64_t> item_type;
  bool word_a;  // else the body is "b"
};

// Merges all committed segments into one as soon as there are two.
class MergeAll final : public vorlane::MergePolicy {
 public:
  std::vector<vorlane::MergeCandidate> compute_merge_candidates(
      std::span<const vorlane::SegmentMeta> segments) const override {
    if (segments.size() < 2) return {};
    vorlane::MergeCandidate all;
    for (const vorlane::SegmentMeta& segment : segments)
      all.segment_ids.push_back(segment.id());
    return {all};
  }
};

bool in_scope(const Record& r, Scope scope) {
  const uint64_t type = r.item_type.value_or(kItemTypePost);
  switch (scope) {
    case Scope::kPosts:
      return type != kItemTypeLike && type != kItemTypeBookmark && type != kItemTypeMessage;
    case Scope::kLikes:
      return type == kItemTypeLike;
    case Scope::kBookmarks:
      return type == kItemTypeBookmark;
    case Scope::kMessages:
      return type == kItemTypeMessage;
    case Scope::kAll:
      return true;
  }
  return false;
}

// The empty query's counts are kept per segment; these tests hold them against a scan of
// the same records (a query every record matches) and against a tally of the records
// stored, in every scope, as segments come, merge and go.
class DayCountCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = Database::open(tmp_ / "db", true);
    ASSERT_TRUE(db.ok()) << db.error().to_string();
    db_ = std::make_unique<Database>(std::move(db).value());
  }

  // Commits `records` in one commit of a writer with `policy`; the writer is dropped once
  // the database shows `segments_after` segments (merges end after the commit).
  void commit(const std::vector<Record>& records, std::shared_ptr<vorlane::MergePolicy> policy,
              std::optional<size_t> segments_after = std::nullopt) {
    const FrSchema& s = schema();
    auto writer = vorlane::IndexWriter::open(db_->index(), 1, 15000000);
    ASSERT_TRUE(writer.ok()) << writer.error().to_string();
    writer->set_merge_policy(std::move(policy));
    for (const Record& r : records) {
      vorlane::VorlaneDocument doc;
      doc.add_u64(s.id, r.id);
      if (r.timeu) doc.add_u64(s.timeu, *r.timeu);
      doc.add_u64(s.source_type, r.source_type);
      if (r.item_type) doc.add_u64(s.item_type, *r.item_type);
      doc.add_text(s.body, r.word_a ? "a" : "b");
      doc.add_text(s.source, "{\"id\":" + std::to_string(r.id) + "}");
      ASSERT_TRUE(writer->add_document(std::move(doc)).ok());
    }
    ASSERT_TRUE(writer->commit().ok());
    stored_.insert(stored_.end(), records.begin(), records.end());
    if (!segments_after) return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (segments() != *segments_after && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    ASSERT_EQ(segments(), *segments_after) << "the merges never ended";
  }

  size_t segments() {
    auto searcher = db_->open_searcher();
    EXPECT_TRUE(searcher.ok()) << searcher.error().to_string();
    return searcher.ok() ? searcher->segment_readers().size() : 0;
  }

  // Every scope's counts of the empty query, asked twice (counted, then kept), equal the
  // scan's and the tally's.
  void expect_counts_of_every_scope() {
    for (const Scope scope :
         {Scope::kPosts, Scope::kLikes, Scope::kBookmarks, Scope::kMessages, Scope::kAll}) {
      SCOPED_TRACE(scope_name(scope));
      std::map<uint32_t, DayCount> tally;
      for (const Record& r : stored_) {
        if (!in_scope(r, scope)) continue;
        const uint32_t day = uint32_t(r.timeu.value_or(0) / 1000000000);
        DayCount& count = tally.try_emplace(day, DayCount{day, 0, 0}).first->second;
        count.twitter += r.source_type == kT ? 1 : 0;
        count.mastodon += r.source_type == kM ? 1 : 0;
      }
      std::vector<DayCount> expected;
      for (const auto& [day, count] : tally)
        expected.push_back(count);
      const auto scanned = db_->query_counts("a OR b", scope);
      ASSERT_TRUE(scanned.ok()) << scanned.error().to_string();
      EXPECT_EQ(*scanned, expected);
      for (const char* round : {"counted", "kept"}) {
        SCOPED_TRACE(round);
        const auto counts = db_->query_counts("", scope);
        ASSERT_TRUE(counts.ok()) << counts.error().to_string();
        EXPECT_EQ(*counts, *scanned);
      }
    }
  }

  // `n` records from `first_id` over 60 days of two years, both networks and codes of
  // neither, every item type and none; some without a time.
  std::vector<Record> generate(uint64_t first_id, size_t n, bool posts_only) {
    std::vector<Record> records;
    for (size_t i = 0; i < n; ++i) {
      const uint32_t day = 20230101 + uint32_t(rng_() % 30) + (rng_() % 2 == 0 ? 10000 : 0);
      const uint32_t network = uint32_t(rng_() % 7);
      const uint64_t code = network == 0 ? 0 : network == 1 ? 42 : network % 2 == 0 ? kM : kT;
      std::optional<uint64_t> timeu = uint64_t(day) * 1000000000 + rng_() % 235959999;
      if (rng_() % 50 == 0) timeu.reset();
      const uint32_t type = uint32_t(rng_() % (posts_only ? 3 : 6));
      std::optional<uint64_t> item_type;
      if (type != 0) item_type = type - 1;  // kItemTypePost .. kItemTypeMessage
      records.push_back({first_id + i, timeu, code, item_type, rng_() % 3 != 0});
    }
    return records;
  }

  TempDir tmp_;
  std::unique_ptr<Database> db_;
  std::vector<Record> stored_;  // what the database holds
  std::mt19937 rng_{33};
};

TEST_F(DayCountCacheTest, KeptCountsEqualAScanAcrossCommitsMergesAndClear) {
  const auto none = std::make_shared<vorlane::NoMergePolicy>();
  {
    SCOPED_TRACE("empty");
    expect_counts_of_every_scope();
  }
  {
    // Posts alone: the posts' scope is every record.
    SCOPED_TRACE("one segment of posts");
    commit(generate(1, 1500, true), none);
    expect_counts_of_every_scope();
  }
  {
    // The first segment's counts are kept while the posts' scope becomes narrower.
    SCOPED_TRACE("a segment of every kind added");
    commit(generate(10001, 1500, false), none);
    ASSERT_EQ(segments(), 2u);
    expect_counts_of_every_scope();
  }
  {
    SCOPED_TRACE("three segments merged into one");
    commit(generate(20001, 700, false), std::make_shared<MergeAll>(), 1);
    expect_counts_of_every_scope();
  }
  {
    SCOPED_TRACE("cleared");
    ASSERT_TRUE(db_->clear().ok());
    stored_.clear();
    expect_counts_of_every_scope();
    commit(generate(30001, 900, false), none);
    expect_counts_of_every_scope();
  }
}

// Searchers of two commits ask for the counts turn by turn (a request still running while
// an import commits): each gets the counts of its own segments.
TEST_F(DayCountCacheTest, OlderAndNewerSearchersEachGetTheirOwnSegments) {
  const auto none = std::make_shared<vorlane::NoMergePolicy>();
  commit(generate(1, 800, false), none);
  auto older = db_->open_searcher();
  ASSERT_TRUE(older.ok());
  commit(generate(5001, 800, false), none);
  auto newer = db_->open_searcher();
  ASSERT_TRUE(newer.ok());
  ASSERT_EQ(older->segment_readers().size(), 1u);
  ASSERT_EQ(newer->segment_readers().size(), 2u);

  auto scan = [](const vorlane::Searcher& searcher) {
    auto query = std::make_unique<vorlane::AllQuery>();
    auto counts = searcher.search(*query, DailyCount());
    EXPECT_TRUE(counts.ok());
    return counts.ok() ? *counts : DayCodeCounts();
  };
  DayCountCache cache;
  const vorlane::AllQuery all;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    for (const vorlane::Searcher* searcher : {&*newer, &*older}) {
      auto counts = cache.counts(*searcher, all, Scope::kAll);
      ASSERT_TRUE(counts.ok()) << counts.error().to_string();
      EXPECT_EQ(*counts, scan(*searcher));
    }
    // The older searcher's segment is also the newer's first: never more kept than that.
    EXPECT_LE(cache.size(), 2u);
  }
  cache.clear();
  EXPECT_EQ(cache.size(), 0u);
}

}  // namespace
}  // namespace app
