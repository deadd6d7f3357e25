// A writer that commits several times, with merges and garbage collection, on a directory
// that fails one of its operations (a create, write, fsync, rename or delete), for every
// operation of the workload in turn, once as a single error and once as a disk that stays
// broken. Whatever fails, nothing crashes or hangs, the workload stops with an error (or,
// for a background merge or collection, goes on without one), and the index reopens with
// exactly the documents of its last successful commit, both as the failing process left it
// and after a power cut that drops everything not yet synced. A new writer then commits,
// and the files left behind are exactly the committed segments' ones.
#include <chrono>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "vorlane/collector/count.h"
#include "vorlane/collector/top_by_fast_field.h"
#include "vorlane/collector/top_docs.h"
#include "vorlane/core/log.h"
#include "vorlane/index/index.h"
#include "vorlane/index/segment.h"
#include "vorlane/indexer/index_writer.h"
#include "vorlane/indexer/log_merge_policy.h"
#include "vorlane/indexer/post_schema.h"
#include "vorlane/indexer/segment_reading.h"
#include "vorlane/indexer/segment_updater.h"
#include "vorlane/query/query_parser.h"
#include "vorlane/reader/index_reader.h"

#include "support/faulty_directory.h"
#include "support/test_support.h"

namespace vorlane {
namespace {

using testing::post_schema;
using testing::PostSchema;
using testing_support::FaultyDirectory;

constexpr int kCommits = 5;
constexpr uint64_t kDocsPerCommit = 12;
constexpr uint64_t kWords = 5;

VorlaneDocument post(const PostSchema& p, uint64_t id) {
  VorlaneDocument doc;
  doc.add_text(p.body,
               "post " + std::to_string(id) + " word" + std::to_string(id % kWords) + " common");
  doc.add_u64(p.id, id);
  return doc;
}

// Waits until the merges started so far have ended (published or cancelled).
void wait_for_merges(const IndexWriter& writer) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (writer.segment_updater().has_running_merges()) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "a merge never ended";
    std::this_thread::yield();
  }
}

// What the workload got to: documents of its last successful commit, and of a commit that
// reported an error (which may or may not have reached meta.json).
struct Outcome {
  uint64_t committed = 0;
  std::optional<uint64_t> failed_commit;
  bool reported_error = false;
};

// Commits kCommits runs of kDocsPerCommit documents, waiting for the merges each commit
// starts (three segments of a level are merged), and stops at the first error.
Outcome run_workload(const Index& index, const PostSchema& p) {
  Outcome outcome;
  Result<IndexWriter> writer = IndexWriter::open(index, 1, 20'000'000);
  if (!writer.ok()) {
    outcome.reported_error = true;
    return outcome;
  }
  auto policy = std::make_shared<LogMergePolicy>();
  policy->set_min_num_segments(3);
  writer->set_merge_policy(policy);
  uint64_t next = 0;
  for (int commit = 0; commit < kCommits && !outcome.reported_error; ++commit) {
    for (uint64_t i = 0; i < kDocsPerCommit; ++i) {
      if (!writer->add_document(post(p, next++)).ok()) {
        outcome.reported_error = true;
        break;
      }
    }
    if (outcome.reported_error) break;
    if (!writer->commit().ok()) {
      outcome.reported_error = true;
      outcome.failed_commit = next;
      break;
    }
    outcome.committed = next;
    wait_for_merges(*writer);
  }
  wait_for_merges(*writer);
  return outcome;
}

uint64_t count(const Searcher& searcher, const QueryParser& parser, const std::string& text) {
  auto query = parser.parse_query(text);
  EXPECT_TRUE(query.ok()) << text;
  if (!query.ok()) return 0;
  auto found = searcher.search(**query, Count());
  EXPECT_OK(found);
  return found.ok() ? *found : 0;
}

// Opens the index in `dir` and checks that it holds documents 0..n-1, once each, for n one
// of `allowed`, and that searches agree. Returns n.
uint64_t check_index(const std::shared_ptr<Directory>& dir, const PostSchema& p,
                     const std::set<uint64_t>& allowed) {
  uint64_t n = 0;
  [&] {
    ASSERT_OK_AND_ASSIGN(const Index index, Index::open(dir));
    ASSERT_OK_AND_ASSIGN(const std::vector<VorlaneDocument> docs,
                         testing::read_committed_documents(index));
    n = docs.size();
    ASSERT_TRUE(allowed.contains(n)) << n << " documents, expected one of the commits seen";
    std::vector<bool> seen(n, false);
    for (const VorlaneDocument& doc : docs) {
      const OwnedValue* id = doc.get_first(p.id);
      ASSERT_TRUE(id != nullptr && id->as_u64() != nullptr);
      ASSERT_LT(*id->as_u64(), n) << "a document of an unfinished commit";
      ASSERT_FALSE(seen[*id->as_u64()]) << "document " << *id->as_u64() << " twice";
      seen[*id->as_u64()] = true;
    }

    ASSERT_OK_AND_ASSIGN(const IndexReader reader,
                         IndexReaderBuilder(index).reload_policy(ReloadPolicy::kManual).try_into());
    const Searcher searcher = reader.searcher();
    QueryParser parser = QueryParser::for_index(index, {p.body});
    EXPECT_EQ(count(searcher, parser, "common"), n);
    for (uint64_t w = 0; w < kWords; ++w) {
      const uint64_t expected = n / kWords + (w < n % kWords ? 1 : 0);
      EXPECT_EQ(count(searcher, parser, "word" + std::to_string(w)), expected) << w;
      EXPECT_EQ(count(searcher, parser, "\"word" + std::to_string(w) + " common\""), expected);
    }
    if (n > 0) {
      auto query = parser.parse_query("common");
      ASSERT_TRUE(query.ok());
      ASSERT_OK_AND_ASSIGN(const auto top,
                           searcher.search(**query, TopDocs::with_limit(1).order_by_u64_field(
                                                        FastFieldOrder{.field = "id"})));
      ASSERT_EQ(top.size(), 1u);
      EXPECT_EQ(top[0].first, n - 1);
    }
  }();
  return n;
}

// A new writer commits on the reopened index; its garbage collection leaves only files of
// the committed segments.
void check_recovery(const std::shared_ptr<FaultyDirectory>& dir, uint64_t n) {
  ASSERT_OK_AND_ASSIGN(const Index index, Index::open(dir));
  {
    ASSERT_OK_AND_ASSIGN(IndexWriter writer, IndexWriter::open(index, 1, 20'000'000));
    ASSERT_OK(writer.commit());
  }
  ASSERT_OK_AND_ASSIGN(const IndexMeta meta, index.load_metas());
  std::set<std::string> expected = {std::string(kMetaFileName), std::string(kManagedFileName)};
  uint64_t docs = 0;
  for (const SegmentMeta& segment : meta.segments) {
    docs += segment.max_doc();
    for (const std::string& file : segment.list_files())
      expected.insert(file);
  }
  EXPECT_EQ(docs, n);
  for (const std::string& file : dir->list_files()) {
    EXPECT_TRUE(expected.contains(file)) << file << " left over after the next commit";
  }
}

struct TrialResult {
  bool failed = false;    // the operation was reached and failed
  bool reported = false;  // ... and the workload got an error back
};

// One trial: the n-th operation of the workload fails.
TrialResult run_trial(uint64_t n, bool sticky, const PostSchema& p) {
  auto dir = FaultyDirectory::create();
  auto created = Index::create(dir, p.schema, IndexSettings());
  EXPECT_OK(created);
  if (!created.ok()) return {};
  dir->fail_at(n, sticky);
  const Outcome outcome = run_workload(*created, p);
  const TrialResult result{dir->failed(), outcome.reported_error};
  dir->fail_at(0);

  std::set<uint64_t> allowed = {outcome.committed};
  if (outcome.failed_commit) allowed.insert(*outcome.failed_commit);
  const uint64_t live = check_index(dir, p, allowed);
  dir->crash();
  const uint64_t durable = check_index(dir, p, allowed);
  EXPECT_LE(durable, live) << "a power cut brought documents back";
  check_recovery(dir, durable);
  return result;
}

uint64_t workload_operations(const PostSchema& p) {
  auto dir = FaultyDirectory::create();
  auto created = Index::create(dir, p.schema, IndexSettings());
  EXPECT_OK(created);
  if (!created.ok()) return 0;
  const uint64_t before = dir->operations();
  const Outcome outcome = run_workload(*created, p);
  EXPECT_FALSE(outcome.reported_error);
  EXPECT_EQ(outcome.committed, kCommits * kDocsPerCommit);
  check_index(dir, p, {kCommits * kDocsPerCommit});
  return dir->operations() - before;
}

TEST(FaultyDirectoryTest, CrashKeepsWhatWasSyncedOnly) {
  auto dir = FaultyDirectory::create();
  auto write = [&](const std::string& name, const std::string& text, bool terminate) {
    auto out = dir->open_write(name);
    ASSERT_OK(out);
    ASSERT_OK((*out)->write(text));
    if (terminate) {
      ASSERT_OK((*out)->terminate());
    }
  };
  write("synced", "kept", true);
  write("never-fsynced", "bytes lost", false);
  ASSERT_OK(dir->atomic_write("meta.json", as_bytes("new")));  // syncs the folder
  write("name-never-synced", "lost with its name", true);
  ASSERT_OK(dir->delete_file("synced"));

  dir->crash();
  EXPECT_EQ(dir->list_files(), (std::set<std::string>{"meta.json", "never-fsynced", "synced"}));
  EXPECT_EQ(dir->open_read("synced")->as_str(), "kept") << "its deletion was not synced";
  EXPECT_EQ(dir->open_read("never-fsynced")->as_str(), "");
  EXPECT_EQ(dir->open_read("meta.json")->as_str(), "new") << "atomic writes sync the folder";
}

TEST(FaultyDirectoryTest, FailsTheArmedOperationOnceOrForGood) {
  auto dir = FaultyDirectory::create();
  dir->fail_at(2);
  ASSERT_OK(dir->sync_directory());
  EXPECT_THAT(dir->sync_directory(), IsErrorWith("injected failure of fsync"));
  EXPECT_OK(dir->sync_directory());
  EXPECT_TRUE(dir->failed());

  dir->fail_at(1, true);
  EXPECT_THAT(dir->atomic_write("a", as_bytes("x")), IsErrorWith("injected failure of create"));
  EXPECT_THAT(dir->atomic_write("a", as_bytes("x")), IsErrorWith("injected failure"));
  EXPECT_FALSE(*dir->exists("a"));
}

class IndexWriterFaultTest : public ::testing::TestWithParam<bool> {};

TEST_P(IndexWriterFaultTest, EveryFailingOperationLeavesTheLastCommit) {
  set_log_filter("off");
  const bool sticky = GetParam();
  const PostSchema p = post_schema();
  // Threads may order the operations differently from one run to the next; a margin past
  // the dry run's count covers the longer runs.
  const uint64_t operations = workload_operations(p);
  ASSERT_GT(operations, 100u);
  uint64_t failed = 0;
  uint64_t reported = 0;
  for (uint64_t n = 1; n <= operations + operations / 10; ++n) {
    SCOPED_TRACE("failing operation " + std::to_string(n) + (sticky ? " and after" : ""));
    const TrialResult trial = run_trial(n, sticky, p);
    failed += trial.failed ? 1 : 0;
    reported += trial.reported ? 1 : 0;
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_GE(failed, operations * 9 / 10) << "most trials must reach their failing operation";
  // Printed for the README's figures.
  std::printf(
      "%s failures: %llu trials with a failing operation (of %llu in a dry run), "
      "%llu reported to the caller, the others in background merges or collections\n",
      sticky ? "sticky" : "single", static_cast<unsigned long long>(failed),
      static_cast<unsigned long long>(operations), static_cast<unsigned long long>(reported));
}

INSTANTIATE_TEST_SUITE_P(Faults, IndexWriterFaultTest, ::testing::Values(false, true),
                         [](const auto& param_info) {
                           return param_info.param ? "Sticky" : "Single";
                         });

}  // namespace
}  // namespace vorlane
