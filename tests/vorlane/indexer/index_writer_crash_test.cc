// An indexing process killed at random moments while it adds documents and commits: the
// index must always reopen with exactly the documents of a completed commit, and a
// document whose commit returned is never lost.
#include <chrono>
#include <random>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "vorlane/core/log.h"
#include "vorlane/indexer/index_writer.h"
#include "vorlane/indexer/post_schema.h"
#include "vorlane/indexer/segment_reading.h"

#include "support/test_support.h"

namespace vorlane {
namespace {

using testing::post_schema;
using testing::PostSchema;

// Messages from the indexing process, one u64 each: the kind in the top two bits, a
// document count in the rest.
constexpr uint64_t kAdded = 0;                // documents added by this process so far
constexpr uint64_t kCommitting = 1ull << 62;  // a commit of this many documents starts
constexpr uint64_t kCommitted = 2ull << 62;   // ... and has returned
constexpr uint64_t kKindMask = 3ull << 62;

void report(int fd, uint64_t message) {
  if (::write(fd, &message, sizeof message) != sizeof message) ::_exit(3);
}

// The indexing process: continues the ids after the committed documents and commits runs
// of 1 to 300 documents, forever. Exits with status 2 on an error.
[[noreturn]] void run_indexer(const std::filesystem::path& path, const PostSchema& p, int fd,
                              uint32_t seed) {
  set_log_filter("off");
  auto index = Index::open_in_dir(path);
  if (!index.ok()) ::_exit(2);
  auto metas = index->load_metas();
  if (!metas.ok()) ::_exit(2);
  uint64_t next_id = 0;
  for (const SegmentMeta& segment : metas->segments)
    next_id += segment.max_doc();
  auto writer = IndexWriter::with_budget(*index, 40'000'000);
  if (!writer.ok()) ::_exit(2);
  std::mt19937 rng(seed);
  uint64_t added = 0;
  while (true) {
    const uint64_t run = 1 + rng() % 300;
    for (uint64_t i = 0; i < run; ++i) {
      VorlaneDocument doc;
      doc.add_text(
          p.body, "post number " + std::to_string(next_id) + " word" + std::to_string(rng() % 500));
      doc.add_u64(p.id, next_id++);
      if (!writer->add_document(std::move(doc)).ok()) ::_exit(2);
      report(fd, kAdded | ++added);
    }
    report(fd, kCommitting | next_id);
    if (!writer->commit().ok()) ::_exit(2);
    report(fd, kCommitted | next_id);
  }
}

// Reads messages until `count` arrived (or, with count 0, until the pipe closes).
std::vector<uint64_t> read_messages(int fd, size_t count) {
  std::vector<uint64_t> messages;
  uint64_t value = 0;
  size_t filled = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (count == 0 || messages.size() < count) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd pfd{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&pfd, 1, int(left.count())) <= 0) break;
    const ssize_t n = ::read(fd, reinterpret_cast<char*>(&value) + filled, sizeof value - filled);
    if (n <= 0) break;
    filled += size_t(n);
    if (filled == sizeof value) {
      messages.push_back(value);
      filled = 0;
    }
  }
  return messages;
}

TEST(IndexWriterCrashTest, KilledIndexerLeavesExactlyTheDocumentsOfACompletedCommit) {
  testing_support::TempDir temp;
  const PostSchema p = post_schema();
  ASSERT_OK(Index::create_in_dir(temp.path(), p.schema));
  const unsigned seed = std::random_device()();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);

  uint64_t committed = 0;  // documents of the last commit seen so far
  int rounds_with_new_commits = 0;
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(pipe_fds[0]);
      run_indexer(temp.path(), p, pipe_fds[1], rng());
    }
    ::close(pipe_fds[1]);

    // Let the indexer get somewhere (a few hundred operations), then kill it wherever it
    // is: adding, flushing a segment, writing meta.json or collecting garbage.
    std::vector<uint64_t> messages = read_messages(pipe_fds[0], 1 + rng() % 1500);
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    const std::vector<uint64_t> rest = read_messages(pipe_fds[0], 0);
    ::close(pipe_fds[0]);
    ASSERT_TRUE(WIFSIGNALED(status)) << "indexer ended with status " << WEXITSTATUS(status);
    messages.insert(messages.end(), rest.begin(), rest.end());

    uint64_t last_committed = committed;
    std::optional<uint64_t> pending;  // a commit that started and did not report back
    for (const uint64_t message : messages) {
      const uint64_t count = message & ~kKindMask;
      if ((message & kKindMask) == kCommitting) pending = count;
      if ((message & kKindMask) == kCommitted) {
        last_committed = count;
        pending.reset();
      }
    }
    if (last_committed > committed) ++rounds_with_new_commits;

    ASSERT_OK_AND_ASSIGN(const Index index, Index::open_in_dir(temp.path()));
    ASSERT_OK_AND_ASSIGN(const std::vector<VorlaneDocument> docs,
                         testing::read_committed_documents(index));
    const uint64_t found = docs.size();
    EXPECT_TRUE(found == last_committed || (pending && found == *pending))
        << found << " documents; last commit had " << last_committed;
    std::vector<bool> seen(found, false);
    for (const VorlaneDocument& doc : docs) {
      const OwnedValue* id = doc.get_first(p.id);
      ASSERT_TRUE(id != nullptr && id->as_u64() != nullptr);
      ASSERT_LT(*id->as_u64(), found) << "a document of an unfinished commit";
      ASSERT_FALSE(seen[*id->as_u64()]) << "document " << *id->as_u64() << " twice";
      seen[*id->as_u64()] = true;
    }
    committed = found;
  }
  EXPECT_GT(rounds_with_new_commits, 0) << "the indexer never got to commit";
}

}  // namespace
}  // namespace vorlane
