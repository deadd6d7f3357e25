#include "vorlane/indexer/index_writer.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "vorlane/core/log.h"
#include "vorlane/directory/directory.h"
#include "vorlane/index/segment.h"
#include "vorlane/indexer/detail/mpmc_channel.h"
#include "vorlane/indexer/detail/thread_name.h"
#include "vorlane/indexer/log_merge_policy.h"
#include "vorlane/indexer/operation.h"
#include "vorlane/indexer/segment_updater.h"
#include "vorlane/indexer/segment_writer.h"
#include "vorlane/indexer/stamper.h"

namespace vorlane {
namespace {

std::shared_ptr<spdlog::logger> log() {
  return logger("vorlane::indexer");
}

constexpr const char* kIndexLockAdvice =
    "Failed to acquire index lock. If you are using a regular directory, this means there is "
    "already an `IndexWriter` working on this `Directory`, in this process or in a different "
    "process.";
constexpr const char* kWriterKilled = "An index writer was killed.";
// What a commit reports for an indexing thread that stopped without an error value.
constexpr const char* kWorkerStoppedOnFatalError =
    "an indexing thread stopped on a fatal error; the documents of its segment are lost";

using Sender = detail::ChannelSender<AddBatch>;
using Receiver = detail::ChannelReceiver<AddBatch>;

// The receiving end of the operation channel, shared by the indexing threads of one
// channel generation, and whether they all still work. Thread-safe.
class IndexWriterStatus {
 public:
  explicit IndexWriterStatus(Receiver receiver) : receiver_(std::move(receiver)) {}

  bool is_alive() const { return alive_.load(); }
  // A receiver for one more indexing thread; empty once the writer is dead.
  Receiver operation_receiver() const {
    std::shared_lock lock(mu_);
    return receiver_;
  }
  // Marks the writer dead and drops the shared receiver, so that once the remaining
  // threads are gone, sends fail.
  void kill() {
    alive_.store(false);
    std::unique_lock lock(mu_);
    receiver_.reset();
  }

 private:
  mutable std::shared_mutex mu_;
  Receiver receiver_;  // Guarded by mu_.
  std::atomic<bool> alive_{true};
};

// Held by an indexing thread: unless defused, it marks the writer dead when the thread
// ends.
class IndexWriterBomb {
 public:
  explicit IndexWriterBomb(std::shared_ptr<IndexWriterStatus> status)
      : status_(std::move(status)) {}
  IndexWriterBomb(const IndexWriterBomb&) = delete;
  IndexWriterBomb& operator=(const IndexWriterBomb&) = delete;
  ~IndexWriterBomb() {
    if (status_) status_->kill();
  }
  void defuse() { status_.reset(); }

 private:
  std::shared_ptr<IndexWriterStatus> status_;
};

// Fills one segment from `first` and the batches that follow it, until the memory budget
// is nearly used or the channel is closed, then writes it and hands it to the updater.
Result<void> index_one_segment(const Index& index, size_t budget, AddBatch first,
                               const Receiver& receiver, SegmentUpdater& updater) {
  const Segment segment = index.new_segment();
  VL_TRY_ASSIGN(SegmentWriter writer, SegmentWriter::for_segment(budget, segment));
  std::optional<AddBatch> batch(std::move(first));
  while (batch) {
    for (AddOperation& operation : *batch) {
      VL_TRY(writer.add_document(std::move(operation)));
    }
    // Checked per batch, not per document: the margin absorbs one batch.
    if (writer.mem_usage() >= budget - kFlushMarginBytes) {
      log()->info("Buffer limit reached, flushing segment with maxdoc={}.", writer.max_doc());
      break;
    }
    batch = receiver.recv();
  }
  if (updater.is_killed()) return {};  // the writer is being dropped: nobody wants it
  const uint32_t max_doc = writer.max_doc();
  VL_TRY(std::move(writer).finalize());
  return updater.schedule_add_segment(SegmentEntry(segment.with_max_doc(max_doc).meta())).wait();
}

// The body of an indexing thread: one segment per run of batches, until the channel is
// closed and drained.
Result<void> indexing_loop(const Index& index, size_t budget, const Receiver& receiver,
                           SegmentUpdater& updater) {
  while (std::optional<AddBatch> batch = receiver.recv()) {
    if (batch->empty()) continue;
    VL_TRY(index_one_segment(index, budget, std::move(*batch), receiver, updater));
  }
  return {};
}

}  // namespace

size_t num_indexing_threads(size_t budget, size_t num_cpus) {
  size_t threads = std::clamp<size_t>(num_cpus, 1, kMaxIndexingThreads);
  if (budget / threads < kMemoryBudgetPerThreadMin) {
    threads = std::max<size_t>(1, budget / kMemoryBudgetPerThreadMin);
  }
  return threads;
}

// An indexing thread and the result it leaves when it ends.
struct Worker {
  std::thread thread;
  std::shared_ptr<std::optional<Result<void>>> result;
};

struct IndexWriter::Inner {
  explicit Inner(Index i) : index(std::move(i)) {}

  // Constant after construction.
  Index index;
  size_t num_threads = 0;
  size_t per_thread_budget = 0;
  Stamper stamper;
  std::unique_ptr<SegmentUpdater> updater;
  DirectoryLock writer_lock;

  // Commits, and the drop, run one at a time.
  std::mutex commit_mu;

  std::shared_mutex channel_mu;
  Sender sender;                              // Guarded by channel_mu.
  std::shared_ptr<IndexWriterStatus> status;  // Guarded by channel_mu.

  std::vector<Worker> workers;  // in start order; Guarded by commit_mu.
  size_t next_worker_id = 0;    // Guarded by commit_mu.

  // Starts one more indexing thread on the current channel. REQUIRES: commit_mu held.
  Result<void> add_indexing_worker();
  // A new channel and status; the old sender is dropped, so the threads of the old channel
  // drain it and end.
  void replace_channel();
  // Joins every indexing thread in start order, then, with `restart`, starts as many new
  // ones on the current channel. Returns the first failure of a joined thread.
  Result<void> join_workers(bool restart);
};

Result<void> IndexWriter::Inner::add_indexing_worker() {
  std::shared_ptr<IndexWriterStatus> current;
  {
    std::shared_lock lock(channel_mu);
    current = status;
  }
  Receiver receiver = current->operation_receiver();
  if (!receiver) {
    return Error::thread(
        "The index writer was killed. It can happen if an indexing worker encountered an Io "
        "error for instance.");
  }
  const std::string name = "thrd-vorlane-index" + std::to_string(next_worker_id++);
  auto result = std::make_shared<std::optional<Result<void>>>();
  try {
    std::thread thread([name, index = index, budget = per_thread_budget,
                        receiver = std::move(receiver), status = std::move(current),
                        updater = updater.get(), result] {
      detail::set_current_thread_name(name);
      IndexWriterBomb bomb(status);
      Result<void> outcome;
      try {
        outcome = indexing_loop(index, budget, receiver, *updater);
      } catch (...) {
        outcome = Error::thread(kWorkerStoppedOnFatalError);
      }
      if (outcome.ok()) {
        bomb.defuse();
      } else {
        log()->error("{} failed: {}", name, outcome.error().to_string());
      }
      *result = std::move(outcome);
    });
    workers.push_back(Worker{std::move(thread), std::move(result)});
  } catch (const std::system_error& e) {
    return Error::io("failed to start " + name + ": " + e.what());
  }
  return {};
}

void IndexWriter::Inner::replace_channel() {
  auto [new_sender, new_receiver] = detail::bounded_channel<AddBatch>(kOperationChannelCapacity);
  auto new_status = std::make_shared<IndexWriterStatus>(std::move(new_receiver));
  std::unique_lock lock(channel_mu);
  sender = std::move(new_sender);
  status = std::move(new_status);
}

Result<void> IndexWriter::Inner::join_workers(bool restart) {
  std::vector<Worker> former = std::move(workers);
  workers.clear();
  Result<void> first_failure;
  for (Worker& worker : former) {
    worker.thread.join();
    const Result<void> outcome = worker.result->has_value()
                                     ? **worker.result
                                     : Result<void>(Error::thread(kWorkerStoppedOnFatalError));
    if (!outcome.ok() && first_failure.ok()) first_failure = outcome;
  }
  // Restarted only once all are joined: a failed start must leave no thread unjoined.
  for (size_t i = 0; restart && i < former.size(); ++i) {
    VL_TRY(add_indexing_worker());
  }
  return first_failure;
}

IndexWriter::IndexWriter(std::unique_ptr<Inner> inner) : inner_(std::move(inner)) {}
IndexWriter::IndexWriter(IndexWriter&&) noexcept = default;

IndexWriter& IndexWriter::operator=(IndexWriter&& other) noexcept {
  if (this != &other) {
    stop();
    inner_ = std::move(other.inner_);
  }
  return *this;
}

IndexWriter::~IndexWriter() {
  stop();
}

Result<IndexWriter> IndexWriter::open(const Index& index, size_t num_threads, size_t budget) {
  VL_CHECK(num_threads >= 1, "an index writer needs at least one indexing thread");
  Result<DirectoryLock> lock = index.directory().acquire_lock(kIndexWriterLock);
  if (!lock.ok()) {
    return Error::lock_failure(lock.error().detail(), kIndexLockAdvice);
  }
  const size_t per_thread = budget / num_threads;
  if (per_thread < kMemoryBudgetPerThreadMin) {
    return Error::invalid_argument("The memory arena in bytes per thread needs to be at least " +
                                   std::to_string(kMemoryBudgetPerThreadMin) + ".");
  }
  if (per_thread >= kMemoryBudgetPerThreadMax) {
    return Error::invalid_argument("The memory arena in bytes per thread cannot exceed " +
                                   std::to_string(kMemoryBudgetPerThreadMax));
  }

  auto inner = std::make_unique<Inner>(index);
  inner->num_threads = num_threads;
  inner->per_thread_budget = per_thread;
  inner->writer_lock = std::move(lock).value();
  inner->replace_channel();
  VL_TRY_ASSIGN(IndexMeta metas, index.load_metas());
  inner->stamper = Stamper(metas.opstamp);
  VL_TRY_ASSIGN(inner->updater, SegmentUpdater::create(index, inner->stamper, std::move(metas),
                                                       std::make_shared<LogMergePolicy>()));
  IndexWriter writer(std::move(inner));
  std::scoped_lock commit_lock(writer.inner_->commit_mu);
  for (size_t i = 0; i < num_threads; ++i) {
    VL_TRY(writer.inner_->add_indexing_worker());
  }
  return writer;
}

void IndexWriter::stop() {
  if (!inner_) return;
  {
    std::scoped_lock commit_lock(inner_->commit_mu);
    inner_->updater->kill();
    {
      // With the sender gone the threads drain the channel and end.
      std::unique_lock lock(inner_->channel_mu);
      inner_->sender.reset();
    }
    (void)inner_->join_workers(/*restart=*/false);
    inner_->updater->stop();
    inner_->writer_lock.release();
  }
  inner_.reset();
}

Result<Opstamp> IndexWriter::add_document(VorlaneDocument document) {
  const Opstamp opstamp = inner_->stamper.stamp();
  AddBatch batch;
  batch.push_back(AddOperation{opstamp, std::move(document)});
  std::shared_lock lock(inner_->channel_mu);
  if (!inner_->status->is_alive() || !inner_->sender.send(std::move(batch))) {
    return Error::thread(kWriterKilled);
  }
  return opstamp;
}

Result<Opstamp> IndexWriter::commit() {
  return commit_with_payload(std::nullopt);
}

Result<Opstamp> IndexWriter::commit_with_payload(std::optional<std::string> payload) {
  std::scoped_lock commit_lock(inner_->commit_mu);
  log()->info("Preparing commit");
  inner_->replace_channel();
  VL_TRY(inner_->join_workers(/*restart=*/true));
  const Opstamp opstamp = inner_->stamper.stamp();
  log()->info("Prepared commit {}", opstamp);
  log()->info("committing {}", opstamp);
  return inner_->updater->schedule_commit(opstamp, std::move(payload)).wait();
}

const Index& IndexWriter::index() const {
  return inner_->index;
}

size_t IndexWriter::num_threads() const {
  return inner_->num_threads;
}

size_t IndexWriter::per_thread_budget() const {
  return inner_->per_thread_budget;
}

std::shared_ptr<MergePolicy> IndexWriter::merge_policy() const {
  return inner_->updater->merge_policy();
}

void IndexWriter::set_merge_policy(std::shared_ptr<MergePolicy> policy) {
  inner_->updater->set_merge_policy(std::move(policy));
}

const SegmentUpdater& IndexWriter::segment_updater() const {
  return *inner_->updater;
}

Result<IndexWriter> IndexWriter::with_budget(const Index& index, size_t budget) {
  const size_t threads = num_indexing_threads(budget, std::thread::hardware_concurrency());
  return open(index, threads, budget);
}

}  // namespace vorlane
