#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "vorlane/core/result.h"
#include "vorlane/core/types.h"
#include "vorlane/index/index.h"
#include "vorlane/indexer/merge_policy.h"
#include "vorlane/schema/document.h"

namespace vorlane {

// Each indexing thread needs at least this many bytes of memory budget.
inline constexpr size_t kMemoryBudgetPerThreadMin = 15'000'000;
// Arena addresses are 32 bits wide; the flush margin must fit below that.
inline constexpr size_t kMemoryBudgetPerThreadMax = 4'293'967'295;  // 2^32 - 1 - 1000000
// At most this many indexing threads, whatever the machine.
inline constexpr size_t kMaxIndexingThreads = 8;
// Batches the operation channel holds before add_document blocks.
inline constexpr size_t kOperationChannelCapacity = 10'000;
// A segment is flushed once its writer holds the per-thread budget minus this.
inline constexpr size_t kFlushMarginBytes = 1'000'000;

// The number of indexing threads for a total `budget` on a machine with `num_cpus` logical
// processors: the processor count (at least 1, at most 8), lowered to budget / 15000000
// (at least 1) when each thread would get less than 15000000 bytes.
size_t num_indexing_threads(size_t budget, size_t num_cpus);

class SegmentUpdater;

// Turns documents into segments. Added documents are stamped with an opstamp, queued on a
// bounded channel and indexed by a pool of threads ("thrd-vorlane-index" + number), each
// filling a segment until its share of the memory budget is nearly used, then writing it
// and handing it to the segment updater. A commit waits for every document added before
// it to be written and makes them durable in meta.json; documents added after the last
// commit are lost when the writer is dropped. One writer per index directory, held by the
// writer lock file, also across processes.
//
// Thread-safe. A document added while a commit runs belongs to that commit or the next.
class IndexWriter {
 public:
  // A writer on `index` with `num_threads` indexing threads sharing `budget` bytes.
  // Errors, in the order they are checked:
  //   kLockFailure "Failed to acquire Lockfile: {lock error}. Failed to acquire index lock.
  //     If you are using a regular directory, this means there is already an `IndexWriter`
  //     working on this `Directory`, in this process or in a different process."
  //   kInvalidArgument "The memory arena in bytes per thread needs to be at least 15000000."
  //   kInvalidArgument "The memory arena in bytes per thread cannot exceed 4293967295"
  //   the error of reading meta.json, kSystem/kIo when a thread cannot be started.
  // The lock is released on every failure. REQUIRES: num_threads >= 1.
  static Result<IndexWriter> open(const Index& index, size_t num_threads, size_t budget);
  // A writer on `index` whose indexing threads share `budget` bytes, with as many threads
  // as num_indexing_threads gives for this machine. Errors as open().
  static Result<IndexWriter> with_budget(const Index& index, size_t budget);

  IndexWriter(IndexWriter&&) noexcept;
  IndexWriter& operator=(IndexWriter&&) noexcept;
  // Stops the writer: uncommitted documents are lost, the threads are joined and the
  // lock is released.
  ~IndexWriter();

  // Queues `document` and returns its opstamp. Blocks while 10000 batches are queued.
  // Fails with kThread "An index writer was killed." once an indexing thread has failed
  // (the next commit reports why).
  Result<Opstamp> add_document(VorlaneDocument document);

  // Waits until every document added so far is written, then commits them. Returns the
  // commit's opstamp. Fails with the error that ended an indexing thread (the documents
  // of its segment are lost; the threads are restarted), or with the error of writing
  // meta.json (the previous commit stays in place).
  Result<Opstamp> commit();
  Result<Opstamp> commit_with_payload(std::optional<std::string> payload);

  const Index& index() const;
  size_t num_threads() const;
  // Bytes each indexing thread may use.
  size_t per_thread_budget() const;
  std::shared_ptr<MergePolicy> merge_policy() const;
  void set_merge_policy(std::shared_ptr<MergePolicy> policy);
  // The segment lists and meta.json.
  const SegmentUpdater& segment_updater() const;

 private:
  struct Inner;
  explicit IndexWriter(std::unique_ptr<Inner> inner);
  void stop();

  std::unique_ptr<Inner> inner_;
};

}  // namespace vorlane
