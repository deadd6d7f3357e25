#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "vorlane/directory/mmap_directory.h"
#include "vorlane/directory/ram_directory.h"
#include "vorlane/index/index.h"
#include "vorlane/index/segment.h"
#include "vorlane/indexer/index_writer.h"
#include "vorlane/indexer/log_merge_policy.h"
#include "vorlane/indexer/post_schema.h"
#include "vorlane/indexer/segment_manager.h"
#include "vorlane/indexer/segment_reading.h"
#include "vorlane/indexer/segment_updater.h"
#include "vorlane/schema/term.h"

#include "support/test_support.h"

namespace vorlane {
namespace {

using testing::open_segment_files;
using testing::post_schema;
using testing::PostSchema;
using testing::read_stored_documents;

// Every document holds "common" and one of five marker words, so postings can be
// checked against the stored ids.
constexpr uint64_t kMarkers = 5;

std::string marker(uint64_t k) {
  return "marker" + std::to_string(k);
}

VorlaneDocument post(const PostSchema& p, uint64_t id) {
  VorlaneDocument doc;
  doc.add_text(p.body, "common " + marker(id % kMarkers));
  doc.add_u64(p.id, id);
  return doc;
}

// The stored ids of one segment, in document order.
std::vector<uint64_t> segment_ids(const Segment& segment, Field id_field) {
  std::vector<uint64_t> ids;
  auto docs = read_stored_documents(segment);
  EXPECT_OK(docs);
  if (!docs.ok()) return ids;
  for (const VorlaneDocument& doc : *docs) {
    const OwnedValue* id = doc.get_first(id_field);
    EXPECT_TRUE(id != nullptr && id->as_u64() != nullptr);
    if (id != nullptr && id->as_u64() != nullptr) ids.push_back(*id->as_u64());
  }
  return ids;
}

// The documents of `segment` holding `word` in the body, from its postings.
std::vector<DocId> postings_of(const Segment& segment, const PostSchema& p, std::string_view word) {
  std::vector<DocId> docs;
  auto files = open_segment_files(segment);
  EXPECT_OK(files);
  if (!files.ok()) return docs;
  auto reader = files->inverted_index(p.body, p.schema);
  EXPECT_OK(reader);
  if (!reader.ok()) return docs;
  auto postings =
      reader->read_postings(Term::from_field_text(p.body, word), IndexRecordOption::kPosition);
  EXPECT_OK(postings);
  if (!postings.ok() || !postings->has_value()) return docs;
  for (DocId doc = (*postings)->doc(); doc != kEndOfDocs; doc = (*postings)->advance())
    docs.push_back(doc);
  return docs;
}

// Polls meta.json until `done` holds for it, or fails after a generous deadline.
template <typename Pred>
IndexMeta wait_for_meta(const Index& index, Pred done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (true) {
    Result<IndexMeta> meta = index.load_metas();
    if (meta.ok() && done(*meta)) return std::move(meta).value();
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "meta.json never reached the awaited state";
      return meta.ok() ? std::move(meta).value() : IndexMeta();
    }
    std::this_thread::yield();
  }
}

uint64_t total_docs(const IndexMeta& meta) {
  uint64_t n = 0;
  for (const SegmentMeta& segment : meta.segments)
    n += segment.max_doc();
  return n;
}

// `commits` commits of `per_commit` documents each, ids counting up from 0.
void commit_batches(IndexWriter& writer, const PostSchema& p, uint64_t commits,
                    uint64_t per_commit) {
  for (uint64_t c = 0; c < commits; ++c) {
    for (uint64_t i = 0; i < per_commit; ++i)
      ASSERT_OK(writer.add_document(post(p, c * per_commit + i)));
    ASSERT_OK(writer.commit());
  }
}

// The files an index folder holds when only `meta`'s segments are left (no deletions are
// ever written).
std::set<std::string> files_of(const IndexMeta& meta) {
  std::set<std::string> files{"meta.json"};
  for (const SegmentMeta& segment : meta.segments) {
    for (const std::string& file : segment.list_files()) {
      if (!file.ends_with(".del")) files.insert(file);
    }
  }
  return files;
}

// Every committed document: ids 0..n-1 all there once; inside a segment the documents of
// one commit (`per_commit` consecutive ids) stay together and in order; the postings of
// every marker word point at exactly the stored documents carrying it.
void check_committed(const Index& index, const PostSchema& p, uint64_t n, uint64_t per_commit) {
  ASSERT_OK_AND_ASSIGN(const std::vector<Segment> segments, index.searchable_segments());
  std::vector<uint64_t> all;
  for (const Segment& segment : segments) {
    SCOPED_TRACE("segment " + segment.meta().id().uuid_string());
    const std::vector<uint64_t> ids = segment_ids(segment, p.id);
    ASSERT_EQ(ids.size(), segment.meta().max_doc());
    for (size_t i = 0; i < ids.size(); ++i) {
      if (ids[i] % per_commit != 0) {
        ASSERT_GT(i, 0u);
        EXPECT_EQ(ids[i - 1], ids[i] - 1) << "a commit's documents were split or reordered";
      }
    }
    for (uint64_t k = 0; k < kMarkers; ++k) {
      std::vector<DocId> expected;
      for (size_t doc = 0; doc < ids.size(); ++doc) {
        if (ids[doc] % kMarkers == k) expected.push_back(DocId(doc));
      }
      EXPECT_EQ(postings_of(segment, p, marker(k)), expected) << marker(k);
    }
    EXPECT_EQ(postings_of(segment, p, "common").size(), ids.size());
    all.insert(all.end(), ids.begin(), ids.end());
  }
  std::sort(all.begin(), all.end());
  std::vector<uint64_t> expected(n);
  for (uint64_t i = 0; i < n; ++i)
    expected[i] = i;
  EXPECT_EQ(all, expected);
}

TEST(BackgroundMergeTest, WriterMergesWithTheLogPolicyByDefault) {
  const PostSchema p = post_schema();
  const Index index = Index::create_in_ram(p.schema);
  ASSERT_OK_AND_ASSIGN(IndexWriter writer, IndexWriter::open(index, 1, 30'000'000));
  EXPECT_NE(dynamic_cast<const LogMergePolicy*>(writer.merge_policy().get()), nullptr);
}

TEST(BackgroundMergeTest, ManySmallCommitsStayFewSegmentsAndKeepEveryDocument) {
  for (const bool on_disk : {false, true}) {
    SCOPED_TRACE(on_disk ? "mmap directory" : "ram directory");
    testing_support::TempDir temp;
    const PostSchema p = post_schema();
    Index index = Index::create_in_ram(p.schema);
    if (on_disk) {
      ASSERT_OK_AND_ASSIGN(auto folder, MmapDirectory::open(temp.path()));
      ASSERT_OK_AND_ASSIGN(index, Index::open_or_create(folder, p.schema));
    }
    constexpr uint64_t kCommits = 30;
    constexpr uint64_t kPerCommit = 3;
    {
      // One indexing thread: each commit adds exactly one segment.
      ASSERT_OK_AND_ASSIGN(IndexWriter writer, IndexWriter::open(index, 1, 30'000'000));
      ASSERT_NO_FATAL_FAILURE(commit_batches(writer, p, kCommits, kPerCommit));
      // A running merge holds at least eight segments that meta.json still lists, so
      // fewer than eight means every merge is over.
      const IndexMeta meta =
          wait_for_meta(index, [](const IndexMeta& m) { return m.segments.size() < 8; });
      EXPECT_EQ(total_docs(meta), kCommits * kPerCommit);
      uint32_t largest = 0;
      for (const SegmentMeta& segment : meta.segments)
        largest = std::max(largest, segment.max_doc());
      EXPECT_GE(largest, 8 * kPerCommit) << "at least eight commits were merged into one";
      ASSERT_NO_FATAL_FAILURE(check_committed(index, p, kCommits * kPerCommit, kPerCommit));
      // The committed merges need no new commit, but a later commit keeps them.
      ASSERT_OK(writer.commit());
    }
    ASSERT_NO_FATAL_FAILURE(check_committed(index, p, kCommits * kPerCommit, kPerCommit));
    if (on_disk) {
      // Only the listed segments' files stay on disk once the next writer collects.
      ASSERT_OK_AND_ASSIGN(const Index reopened, Index::open_in_dir(temp.path()));
      ASSERT_NO_FATAL_FAILURE(check_committed(reopened, p, kCommits * kPerCommit, kPerCommit));
      ASSERT_OK_AND_ASSIGN(IndexWriter writer, IndexWriter::open(reopened, 1, 30'000'000));
      ASSERT_OK(writer.commit());
      ASSERT_OK_AND_ASSIGN(const IndexMeta meta, reopened.load_metas());
      EXPECT_LT(meta.segments.size(), 8u);
      EXPECT_EQ(testing::visible_files(temp.path()), files_of(meta));
    }
  }
}

TEST(BackgroundMergeTest, SevenSegmentsAreNotMerged) {
  const PostSchema p = post_schema();
  const Index index = Index::create_in_ram(p.schema);
  ASSERT_OK_AND_ASSIGN(IndexWriter writer, IndexWriter::open(index, 1, 30'000'000));
  for (uint64_t c = 0; c < 7; ++c) {
    ASSERT_OK(writer.add_document(post(p, c)));
    ASSERT_OK(writer.commit());
  }
  // Merges are considered within the commit task; none can start with seven segments.
  EXPECT_EQ(writer.segment_updater().segment_manager().committed_segment_metas().size(), 7u);
  ASSERT_OK_AND_ASSIGN(const IndexMeta meta, index.load_metas());
  EXPECT_EQ(meta.segments.size(), 7u);
}

TEST(BackgroundMergeTest, DroppingTheWriterDuringMergesLosesNoCommittedDocument) {
  testing_support::TempDir temp;
  const PostSchema p = post_schema();
  constexpr uint64_t kCommits = 16;
  constexpr uint64_t kPerCommit = 400;
  {
    ASSERT_OK_AND_ASSIGN(auto folder, MmapDirectory::open(temp.path()));
    ASSERT_OK_AND_ASSIGN(const Index index, Index::open_or_create(folder, p.schema));
    ASSERT_OK_AND_ASSIGN(IndexWriter writer, IndexWriter::open(index, 1, 30'000'000));
    ASSERT_NO_FATAL_FAILURE(commit_batches(writer, p, kCommits, kPerCommit));
    // Dropped at once: the merges started by the last commits are still running.
  }
  ASSERT_OK_AND_ASSIGN(const Index reopened, Index::open_in_dir(temp.path()));
  ASSERT_NO_FATAL_FAILURE(check_committed(reopened, p, kCommits * kPerCommit, kPerCommit));
  // The lock was released and the next writer picks up where the last one stopped.
  ASSERT_OK_AND_ASSIGN(IndexWriter writer, IndexWriter::open(reopened, 1, 30'000'000));
  ASSERT_OK(writer.commit());
  const IndexMeta meta =
      wait_for_meta(reopened, [](const IndexMeta& m) { return m.segments.size() < 8; });
  EXPECT_EQ(total_docs(meta), kCommits * kPerCommit);
  ASSERT_NO_FATAL_FAILURE(check_committed(reopened, p, kCommits * kPerCommit, kPerCommit));
}

TEST(BackgroundMergeTest, MergesRunningWhenTheWriterIsDroppedAreKept) {
  testing_support::TempDir temp;
  const PostSchema p = post_schema();
  constexpr uint64_t kCommits = 8;
  constexpr uint64_t kPerCommit = 300;
  ASSERT_OK_AND_ASSIGN(auto folder, MmapDirectory::open(temp.path()));
  ASSERT_OK_AND_ASSIGN(const Index index, Index::open_or_create(folder, p.schema));
  {
    ASSERT_OK_AND_ASSIGN(IndexWriter writer, IndexWriter::open(index, 1, 30'000'000));
    ASSERT_NO_FATAL_FAILURE(commit_batches(writer, p, kCommits, kPerCommit));
    // The eighth commit started a merge of all eight segments; dropped while it runs.
  }
  // Published by the dropped writer itself, with no later writer or commit, and the
  // inputs' files are gone.
  ASSERT_OK_AND_ASSIGN(const IndexMeta meta, index.load_metas());
  ASSERT_EQ(meta.segments.size(), 1u);
  EXPECT_EQ(meta.segments[0].max_doc(), kCommits * kPerCommit);
  ASSERT_NO_FATAL_FAILURE(check_committed(index, p, kCommits * kPerCommit, kPerCommit));
  EXPECT_EQ(testing::visible_files(temp.path()), files_of(meta));
}

TEST(SegmentManagerMergeTest, MergesStayWithinOneRegister) {
  const PostSchema p = post_schema();
  const Index index = Index::create_in_ram(p.schema);
  const SegmentMeta a = index.new_segment_meta(SegmentId::generate_random(), 1);
  const SegmentMeta b = index.new_segment_meta(SegmentId::generate_random(), 1);
  const SegmentMeta c = index.new_segment_meta(SegmentId::generate_random(), 1);
  const SegmentMeta d = index.new_segment_meta(SegmentId::generate_random(), 1);
  SegmentManager manager({a, b});
  manager.add_segment(SegmentEntry(c));
  manager.add_segment(SegmentEntry(d));

  ASSERT_OK_AND_ASSIGN(const std::vector<SegmentEntry> entries,
                       manager.start_merge({b.id(), a.id()}));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].segment_id(), b.id());
  EXPECT_EQ(entries[1].segment_id(), a.id());
  EXPECT_FALSE(manager.start_merge({a.id(), c.id()}).ok()) << "committed with uncommitted";

  const SegmentMeta merged = index.new_segment_meta(SegmentId::generate_random(), 2);
  ASSERT_OK_AND_ASSIGN(const SegmentManager::Register holder,
                       manager.end_merge({c.id(), d.id()}, SegmentEntry(merged)));
  EXPECT_EQ(holder, SegmentManager::Register::kUncommitted);
  ASSERT_EQ(manager.uncommitted_segment_metas().size(), 1u);
  EXPECT_EQ(manager.uncommitted_segment_metas()[0].id(), merged.id());

  ASSERT_OK_AND_ASSIGN(const SegmentManager::Register emptied,
                       manager.end_merge({a.id(), b.id()}, std::nullopt));
  EXPECT_EQ(emptied, SegmentManager::Register::kCommitted);
  EXPECT_TRUE(manager.committed_segment_metas().empty());

  EXPECT_THAT(manager.end_merge({a.id()}, std::nullopt),
              IsErrorWith("The segments that were merged could not be found in the "
                          "SegmentManager. This is not necessarily a bug, and can happen after "
                          "a rollback for instance."));
}

}  // namespace
}  // namespace vorlane
