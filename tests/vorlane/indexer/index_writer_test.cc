/*
 * Drives the index writer through its public calls and judges the outcome by what a reader would
 * find: the metas loaded from the index and the ids of the documents stored in its segments. The
 * same cycle recurs: open a writer on an index, add documents, commit, then read back. The index
 * outlives its writer, and the writer holds the index lock while it lives, so several tests use
 * scopes to decide when the lock is released. The last test leaves the writer out and schedules
 * commits on a segment updater directly.
 */
#include "vorlane/indexer/index_writer.h"

#include <chrono>
#include <random>
#include <set>
#include <thread>

#include "vorlane/directory/mmap_directory.h"
#include "vorlane/directory/ram_directory.h"
#include "vorlane/indexer/post_schema.h"
#include "vorlane/indexer/segment_reading.h"
#include "vorlane/indexer/segment_updater.h"
#include "vorlane/indexer/shared_arena_hashmap.h"

#include "support/test_support.h"

namespace vorlane {
namespace {

using testing::post_schema;
using testing::PostSchema;
using testing::read_committed_documents;

// Documents differ by id, so tests that don't care about text can leave the body at its default
// and still tell them apart.
VorlaneDocument post(const PostSchema& p, uint64_t id, std::string_view body = "hello world") {
  VorlaneDocument doc;
  doc.add_text(p.body, body);
  doc.add_u64(p.id, id);
  return doc;
}

// The ids of the committed documents, in segment order.
std::vector<uint64_t> committed_ids(const Index& index, Field id_field) {
  // Failures are recorded with EXPECT because the ASSERT macros return without a value and don't
  // compile in a function returning a vector. On a read error the result is empty, and a document
  // without a u64 id is skipped, so the caller's comparison runs either way.
  auto docs = read_committed_documents(index);
  EXPECT_OK(docs);
  std::vector<uint64_t> ids;
  if (!docs.ok()) return ids;
  for (const VorlaneDocument& doc : *docs) {
    const OwnedValue* id = doc.get_first(id_field);
    EXPECT_TRUE(id != nullptr && id->as_u64() != nullptr);
    if (id != nullptr && id->as_u64() != nullptr) ids.push_back(*id->as_u64());
  }
  return ids;
}

// Takes a copy, leaving the caller's segment order intact. With several indexing threads that
// order says nothing about the order of adding, so ids are sorted before they are compared.
std::vector<uint64_t> sorted(std::vector<uint64_t> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// The ids 0 to n-1, for example {0, 1, 2} for n = 3. Comparing sorted ids with this list catches a
// lost, a duplicated and a stray document in one check.
std::vector<uint64_t> iota_ids(uint64_t n) {
  std::vector<uint64_t> v(n);
  for (uint64_t i = 0; i < n; ++i)
    v[i] = i;
  return v;
}

TEST(IndexWriterConfigTest, ThreadCountFollowsProcessorsAndBudget) {
  struct Case {
    size_t budget;
    size_t cpus;
    size_t threads;
    size_t per_thread;
  };
  // The per-thread share is an integer division: 50'000'000 / 3 gives 16'666'666 and drops the
  // remainder of 2. In the fourth case sixteen threads would get 4'000'000 bytes each, so the
  // count falls to 64 / 15 = 4.
  const Case cases[] = {
      {50'000'000, 4, 3, 16'666'666},       // 12.5 MB each is too little: 50 / 15 = 3
      {10'000'000, 4, 1, 10'000'000},       // at least one thread (then too small a budget)
      {64'000'000, 4, 4, 16'000'000},       // the post database on four processors
      {64'000'000, 16, 4, 16'000'000},      // the budget caps the count
      {64'000'000, 2, 2, 32'000'000},       // ... and the processors do
      {1'000'000'000, 16, 8, 125'000'000},  // never more than eight
      {30'000'000, 0, 1, 30'000'000},       // an unknown processor count counts as one
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.budget) + " bytes, " + std::to_string(c.cpus) + " cpus");
    const size_t threads = num_indexing_threads(c.budget, c.cpus);
    EXPECT_EQ(threads, c.threads);
    EXPECT_EQ(c.budget / threads, c.per_thread);
  }
  // 16 MB per thread: the term table starts with 2^19 slots (16000000 / 3 > 8 x 2^19).
  ASSERT_OK_AND_ASSIGN(const size_t slots, compute_initial_table_capacity(16'000'000));
  // 16000000 / 3 is 5'333'333, which lies between 8 x 2^19 = 4'194'304 and 8 x 2^20 = 8'388'608,
  // so the next doubling would not fit.
  EXPECT_EQ(slots, 524'288u);
}

TEST(IndexWriterConfigTest, BudgetOutOfRangeFailsAndReleasesTheLock) {
  const PostSchema p = post_schema();
  const Index index = Index::create_in_ram(p.schema);
  EXPECT_THAT(IndexWriter::with_budget(index, 10'000'000),
              IsErrorWith("An invalid argument was passed: 'The memory arena in bytes per thread "
                          "needs to be at least 15000000.'"));
  // Split over two threads this is 14'999'999 bytes each, one below the minimum.
  EXPECT_THAT(IndexWriter::open(index, 2, 29'999'999),
              IsErrorWith("needs to be at least 15000000."));
  // The upper bound is exclusive: the very value named in the message is already refused.
  EXPECT_THAT(IndexWriter::open(index, 1, 4'293'967'295),
              IsErrorWith("An invalid argument was passed: 'The memory arena in bytes per thread "
                          "cannot exceed 4293967295'"));
  // Succeeds on the same index only if the three failed attempts above left no lock behind.
  ASSERT_OK_AND_ASSIGN(const IndexWriter writer, IndexWriter::open(index, 2, 30'000'000));
  EXPECT_EQ(writer.num_threads(), 2u);
  EXPECT_EQ(writer.per_thread_budget(), 15'000'000u);
}

TEST(IndexWriterLockTest, SecondWriterFailsWhileTheFirstLivesAndSucceedsAfterItIsDropped) {
  testing_support::TempDir temp;
  const PostSchema p = post_schema();
  ASSERT_OK_AND_ASSIGN(auto folder, MmapDirectory::open(temp.path()));
  const std::pair<std::string, std::shared_ptr<Directory>> directories[] = {
      {"ram", RamDirectory::create()}, {"folder", folder}};
  for (const auto& [name, directory] : directories) {
    SCOPED_TRACE(name);
    ASSERT_OK_AND_ASSIGN(const Index index, Index::open_or_create(directory, p.schema));
    // An optional lets the test destroy the first writer at a chosen point, while the index and
    // the loop iteration go on.
    std::optional<IndexWriter> first;
    {
      ASSERT_OK_AND_ASSIGN(IndexWriter w, IndexWriter::open(index, 1, 15'000'000));
      // The moved-from writer is destroyed at the end of this block. The next open must still
      // fail, so the lock has to travel with the move and not be released by the empty shell.
      first.emplace(std::move(w));
    }
    const Result<IndexWriter> second = IndexWriter::open(index, 1, 15'000'000);
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().kind(), ErrorKind::kLockFailure);
    EXPECT_THAT(second.error().to_string(), ::testing::StartsWith("Failed to acquire Lockfile: "));
    EXPECT_THAT(second.error().to_string(),
                ::testing::EndsWith(
                    ". Failed to acquire index lock. If you are using a regular directory, this "
                    "means there is already an `IndexWriter` working on this `Directory`, in "
                    "this process or in a different process."));
    first.reset();
    EXPECT_OK(IndexWriter::open(index, 1, 15'000'000));
  }
}

TEST(IndexWriterTest, CommitWithoutDocumentsWritesTheNewOpstampAndTheSameSegments) {
  const PostSchema p = post_schema();
  const Index index = Index::create_in_ram(p.schema);
  ASSERT_OK_AND_ASSIGN(IndexWriter writer, IndexWriter::open(index, 2, 30'000'000));
  ASSERT_OK_AND_ASSIGN(const Opstamp empty_commit, writer.commit());
  ASSERT_OK_AND_ASSIGN(IndexMeta meta, index.load_metas());
  EXPECT_EQ(meta.opstamp, empty_commit);
  EXPECT_TRUE(meta.segments.empty());

  ASSERT_OK(writer.add_document(post(p, 1)));
  ASSERT_OK_AND_ASSIGN(const Opstamp with_doc, writer.commit());
  ASSERT_OK_AND_ASSIGN(meta, index.load_metas());
  // Two indexing threads but one document: the thread that received nothing must not contribute an
  // empty segment.
  ASSERT_EQ(meta.segments.size(), 1u);
  const SegmentId segment = meta.segments[0].id();

  ASSERT_OK_AND_ASSIGN(const Opstamp again, writer.commit());
  EXPECT_GT(again, with_doc);
  ASSERT_OK_AND_ASSIGN(meta, index.load_metas());
  EXPECT_EQ(meta.opstamp, again);
  ASSERT_EQ(meta.segments.size(), 1u);
  // An unchanged id shows that the segment was carried over into the new metas, not written again.
  EXPECT_EQ(meta.segments[0].id(), segment);
  EXPECT_EQ(committed_ids(index, p.id), std::vector<uint64_t>{1});
}

TEST(IndexWriterTest, DocumentsBecomeDurableAtCommitAndUncommittedOnesAreLostOnDrop) {
  testing_support::TempDir temp;
  const PostSchema p = post_schema();
  ASSERT_OK_AND_ASSIGN(auto folder, MmapDirectory::open(temp.path()));
  ASSERT_OK_AND_ASSIGN(const Index index, Index::open_or_create(folder, p.schema));
  {
    ASSERT_OK_AND_ASSIGN(IndexWriter writer, IndexWriter::open(index, 2, 30'000'000));
    Opstamp previous = 0;
    for (uint64_t id = 0; id < 1000; ++id) {
      ASSERT_OK_AND_ASSIGN(const Opstamp opstamp, writer.add_document(post(p, id)));
      // The first opstamp has no predecessor; `previous` is still its initial 0 then.
      if (id > 0) {
        EXPECT_GT(opstamp, previous);
      }
      previous = opstamp;
    }
    ASSERT_OK_AND_ASSIGN(const IndexMeta before, index.load_metas());
    EXPECT_TRUE(before.segments.empty()) << "nothing is visible before the commit";
    ASSERT_OK_AND_ASSIGN(const Opstamp commit, writer.commit());
    EXPECT_GT(commit, previous);
    // These hundred documents are accepted but never committed. The writer is dropped at the end
    // of the scope, which also frees the lock for the writer opened further down.
    for (uint64_t id = 1000; id < 1100; ++id) {
      ASSERT_OK(writer.add_document(post(p, id)));
    }
  }
  // Opens from the path again, so the check sees what is on disk and not state kept by the first
  // index object.
  ASSERT_OK_AND_ASSIGN(const Index reopened, Index::open_in_dir(temp.path()));
  EXPECT_EQ(sorted(committed_ids(reopened, p.id)), iota_ids(1000));
  ASSERT_OK_AND_ASSIGN(const IndexMeta meta, reopened.load_metas());
  for (size_t i = 1; i < meta.segments.size(); ++i) {
    EXPECT_GE(meta.segments[i - 1].max_doc(), meta.segments[i].max_doc())
        << "segments are listed largest first";
  }

  // The next writer's commit removes the files the dropped writer left behind.
  ASSERT_OK_AND_ASSIGN(IndexWriter writer, IndexWriter::with_budget(reopened, 30'000'000));
  ASSERT_OK(writer.commit());
  std::set<std::string> expected{"meta.json"};
  // The segments were read before this commit. The list still holds because a commit without new
  // documents keeps the same segments.
  for (const SegmentMeta& segment : meta.segments) {
    for (const std::string& file : segment.list_files()) {
      if (!file.ends_with(".del")) expected.insert(file);  // nothing is ever deleted
    }
  }
  EXPECT_EQ(testing::visible_files(temp.path()), expected);
}

TEST(IndexWriterTest, ConcurrentProducersLoseNoDocument) {
  const PostSchema p = post_schema();
  const Index index = Index::create_in_ram(p.schema);
  ASSERT_OK_AND_ASSIGN(IndexWriter writer, IndexWriter::open(index, 2, 30'000'000));
  constexpr uint64_t kPerProducer = 700;
  std::vector<std::thread> producers;
  std::atomic<int> failures{0};
  for (uint64_t t = 0; t < 3; ++t) {
    // `t` is captured by value since the loop changes it while the threads run; the rest is shared
    // by reference and outlives the join. Producer 2, for example, adds ids 1400 to 2099, so no
    // two producers share an id.
    producers.emplace_back([&, t] {
      for (uint64_t i = 0; i < kPerProducer; ++i) {
        if (!writer.add_document(post(p, t * kPerProducer + i)).ok()) ++failures;
      }
    });
  }
  for (std::thread& producer : producers)
    producer.join();
  EXPECT_EQ(failures.load(), 0);
  // Must follow the joins: a document added while the commit runs could miss it, and the full
  // range would not be found.
  ASSERT_OK(writer.commit());
  EXPECT_EQ(sorted(committed_ids(index, p.id)), iota_ids(3 * kPerProducer));
}

// Thirty random words of two to eight letters: most of a segment's terms are new to it.
std::string random_words(std::mt19937& rng, int count) {
  std::string text;
  for (int w = 0; w < count; ++w) {
    if (w > 0) text += ' ';
    // The remainder is 0 to 6, giving 2 to 8 letters. Plain remainders of a seeded mt19937 yield
    // the same text on each platform, which the standard distributions do not promise.
    const int len = 2 + int(rng() % 7);
    for (int c = 0; c < len; ++c)
      text.push_back(char('a' + rng() % 26));
  }
  return text;
}

TEST(IndexWriterTest, FullBudgetFlushesTheSegmentAndIndexingGoesOnInANewOne) {
  const PostSchema p = post_schema();
  const Index index = Index::create_in_ram(p.schema);
  ASSERT_OK_AND_ASSIGN(IndexWriter writer, IndexWriter::open(index, 1, 15'000'000));
  std::mt19937 rng(3);
  constexpr uint64_t kDocs = 10'000;
  for (uint64_t id = 0; id < kDocs; ++id) {
    ASSERT_OK(writer.add_document(post(p, id, random_words(rng, 30))));
  }
  ASSERT_OK(writer.commit());
  ASSERT_OK_AND_ASSIGN(const IndexMeta meta, index.load_metas());
  EXPECT_GE(meta.segments.size(), 2u) << "one segment cannot hold them in 15 MB";
  // One thread takes the batches in channel order, so each segment holds a run of ids.
  const std::vector<uint64_t> ids = committed_ids(index, p.id);
  EXPECT_EQ(sorted(ids), iota_ids(kDocs));
  // Position in `ids` of the current segment's first document. It works because committed_ids
  // lists documents in the order of the metas' segments: with segments of 6000 and 4000 documents
  // it would be 0, then 6000. Order is checked within a segment, not across them, as segments need
  // not be listed in the order they were filled.
  size_t at = 0;
  for (const SegmentMeta& segment : meta.segments) {
    for (uint32_t i = 1; i < segment.max_doc(); ++i) {
      ASSERT_EQ(ids[at + i], ids[at] + i) << "documents of one segment keep channel order";
    }
    at += segment.max_doc();
  }
}

TEST(IndexWriterTest, WrongValueKindKillsTheWriterAndTheNextCommitReportsIt) {
  const PostSchema p = post_schema();
  const Index index = Index::create_in_ram(p.schema);
  ASSERT_OK_AND_ASSIGN(IndexWriter writer, IndexWriter::open(index, 1, 15'000'000));
  ASSERT_OK(writer.add_document(post(p, 1)));
  ASSERT_OK(writer.commit());

  ASSERT_OK(writer.add_document(post(p, 2)));
  VorlaneDocument bad;
  bad.add_text(p.id, "not a number");
  // Accepted, because the value's kind is checked later, by the indexing thread that takes the
  // document from the channel.
  ASSERT_OK(writer.add_document(bad));
  // The indexing thread fails on its own time; from then on documents are refused.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  Result<Opstamp> refused = writer.add_document(post(p, 3));
  while (refused.ok() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
    // Several copies of document 3 may be accepted before the failure shows. They do no harm,
    // since they are lost along with the failed segment.
    refused = writer.add_document(post(p, 3));
  }
  EXPECT_THAT(refused, IsErrorWith("An error occurred in a thread: 'An index writer was killed.'"));

  // Adding a document reports just that the writer was killed; the commit hands back the cause
  // from the indexing thread.
  EXPECT_THAT(writer.commit(), IsErrorWith("Schema error: 'Expected a U64 for field \"id\"'"));
  EXPECT_EQ(committed_ids(index, p.id), std::vector<uint64_t>{1})
      << "the failed segment's documents are lost";

  // The commit restarted the indexing threads.
  ASSERT_OK(writer.add_document(post(p, 4)));
  ASSERT_OK(writer.commit());
  EXPECT_EQ(sorted(committed_ids(index, p.id)), (std::vector<uint64_t>{1, 4}));
}

TEST(SegmentUpdaterTest, KilledUpdaterRefusesTasks) {
  const PostSchema p = post_schema();
  const Index index = Index::create_in_ram(p.schema);
  ASSERT_OK_AND_ASSIGN(IndexMeta meta, index.load_metas());
  ASSERT_OK_AND_ASSIGN(auto updater, SegmentUpdater::create(index, Stamper(meta.opstamp), meta,
                                                            std::make_shared<NoMergePolicy>()));
  // Scheduling returns before the outcome is known, so the test waits for it before it reads the
  // metas.
  EXPECT_THAT(updater->schedule_commit(5, "first").wait(), IsOk());
  ASSERT_OK_AND_ASSIGN(meta, index.load_metas());
  EXPECT_EQ(meta.opstamp, 5u);
  EXPECT_EQ(meta.payload, "first");

  updater->kill();
  // A killed updater still returns something to wait on; the refusal arrives as its result.
  EXPECT_THAT(updater->schedule_commit(6, std::nullopt).wait(),
              IsErrorWith("System error.'Segment updater killed'"));
  EXPECT_THAT(updater->schedule_add_segment(SegmentEntry(index.new_segment().meta())).wait(),
              IsErrorWith("System error.'Segment updater killed'"));
  ASSERT_OK_AND_ASSIGN(meta, index.load_metas());
  // The refused commit left the metas untouched, still at opstamp 5 from before the kill.
  EXPECT_EQ(meta.opstamp, 5u);
}

}  // namespace
}  // namespace vorlane
