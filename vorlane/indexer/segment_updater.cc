/*
 * Funnels changes to the set of segments through one updater thread. Adds, commits and merge ends
 * are queued as tasks, and callers wait on futures; merges run on a separate pool and queue their
 * outcome back to the updater thread. Unless the updater is killed, these tasks also ask the merge
 * policy for more work, so one merge can lead to the next. The task queue, the ids in merge, and
 * the last meta with the policy each have their own mutex.
 */
#include "vorlane/indexer/segment_updater.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <system_error>

#include "vorlane/core/log.h"
#include "vorlane/index/segment.h"
#include "vorlane/indexer/detail/thread_name.h"
#include "vorlane/indexer/index_merger.h"

namespace vorlane {
namespace {

std::shared_ptr<spdlog::logger> log() {
  return logger("vorlane::indexer");
}

constexpr const char* kKilled = "Segment updater killed";
constexpr size_t kNumMergeThreads = 4;

std::string ids_to_string(const std::vector<SegmentId>& ids) {
  std::string out = "[";
  for (const SegmentId& id : ids) {
    if (out.size() > 1) out += ", ";
    out += id.short_uuid_string();
  }
  return out + "]";
}

}  // namespace

// Marks segments as being merged for as long as it lives. consider_merge_options leaves marked ids
// out, so the policy is not offered a segment that a merge already holds. in_merge_ is a plain set
// without counts: if two holds shared an id, the first to end would release it for both.
class SegmentUpdater::RunningMerge {
 public:
  RunningMerge(SegmentUpdater& updater, std::vector<SegmentId> ids)
      : updater_(updater), ids_(std::move(ids)) {
    std::scoped_lock lock(updater_.merges_mu_);
    updater_.in_merge_.insert(ids_.begin(), ids_.end());
  }
  ~RunningMerge() {
    std::scoped_lock lock(updater_.merges_mu_);
    for (const SegmentId& id : ids_)
      updater_.in_merge_.erase(id);
  }
  RunningMerge(const RunningMerge&) = delete;
  RunningMerge& operator=(const RunningMerge&) = delete;

  const std::vector<SegmentId>& ids() const { return ids_; }

 private:
  SegmentUpdater& updater_;
  const std::vector<SegmentId> ids_;
};

SegmentUpdater::SegmentUpdater(Index index, Stamper stamper, IndexMeta last_meta,
                               std::shared_ptr<MergePolicy> policy)
    : index_(std::move(index)),
      stamper_(std::move(stamper)),
      segment_manager_(last_meta.segments),
      last_meta_(std::move(last_meta)),
      policy_(std::move(policy)) {}

Result<std::unique_ptr<SegmentUpdater>> SegmentUpdater::create(
    Index index, Stamper stamper, IndexMeta last_meta, std::shared_ptr<MergePolicy> policy) {
  // Heap-allocated before the thread starts, because the thread keeps a raw pointer to it. The
  // address survives moves of the unique_ptr, and the destructor joins the thread before the
  // members go. The early error returns also run that destructor, which copes with a missing pool
  // and a thread that was never started.
  std::unique_ptr<SegmentUpdater> updater(new SegmentUpdater(
      std::move(index), std::move(stamper), std::move(last_meta), std::move(policy)));
  updater->merge_pool_ = detail::ThreadPool::create(kNumMergeThreads, "merge_thread_");
  if (updater->merge_pool_ == nullptr) {
    return Error::system("Failed to spawn segment merging thread");
  }
  try {
    updater->thread_ = std::thread([raw = updater.get()] { raw->run(); });
  } catch (const std::system_error&) {
    return Error::system("Failed to spawn segment updater thread");
  }
  return updater;
}

SegmentUpdater::~SegmentUpdater() {
  stop();
}

void SegmentUpdater::stop() {
  kill();
  // Before the updater thread: a running merge ends with a task on it. Its result is kept
  // rather than thrown away, since the wait for its files is paid either way.
  if (merge_pool_ != nullptr) merge_pool_->stop();
  {
    std::scoped_lock lock(tasks_mu_);
    // Set under the mutex so that run() cannot test its wait condition, miss the change and then
    // sleep through the notification.
    stopping_ = true;
  }
  tasks_ready_.notify_all();
  if (thread_.joinable()) thread_.join();
}

// Returns false when the task was refused and will not run. `after_kill` lets a merge end be
// queued after a kill, but nothing is accepted once stopping_ is set. The kill test is made
// outside the lock, so a kill may still land after it; commit and consider_merge_options test
// again when they run.
bool SegmentUpdater::schedule(std::function<void()> task, bool after_kill) {
  if (!after_kill && is_killed()) return false;
  {
    std::scoped_lock lock(tasks_mu_);
    if (stopping_) return false;
    tasks_.push_back(std::move(task));
  }
  tasks_ready_.notify_one();
  return true;
}

void SegmentUpdater::run() {
  detail::set_current_thread_name("segment_updater");
  while (true) {
    // Declared inside the loop so that the finished task, with the promise it captured, is
    // destroyed before the next wait.
    std::function<void()> task;
    {
      std::unique_lock lock(tasks_mu_);
      tasks_ready_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
      // An empty queue here means stopping_ is set. Tasks accepted before the stop are thus still
      // run before the thread exits.
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // A task that fails this way drops its promise unanswered: the waiter gets an error.
    try {
      task();
    } catch (const std::exception& e) {
      log()->error("segment updater task failed: {}", e.what());
    } catch (...) {
      log()->error("segment updater task failed");
    }
  }
}

detail::OneShotFuture<void> SegmentUpdater::schedule_add_segment(SegmentEntry entry) {
  // std::function holds only copyable callables; a shared_ptr can be captured whatever the promise
  // itself allows.
  auto promise = std::make_shared<detail::OneShotPromise<void>>();
  detail::OneShotFuture<void> future = promise->future();
  const bool scheduled = schedule([this, promise, entry = std::move(entry)]() mutable {
    segment_manager_.add_segment(std::move(entry));
    consider_merge_options();
    // Answered after the merges were posted, so a caller that waits on the future and then asks
    // has_running_merges() does not miss merges this segment set off while they are still going.
    promise->set(Result<void>());
  });
  if (!scheduled) return detail::OneShotFuture<void>::ready(Error::system(kKilled));
  return future;
}

detail::OneShotFuture<Opstamp> SegmentUpdater::schedule_commit(Opstamp opstamp,
                                                               std::optional<std::string> payload) {
  auto promise = std::make_shared<detail::OneShotPromise<Opstamp>>();
  detail::OneShotFuture<Opstamp> future = promise->future();
  const bool scheduled = schedule([this, promise, opstamp, payload = std::move(payload)] {
    promise->set(commit(opstamp, payload));
  });
  if (!scheduled) return detail::OneShotFuture<Opstamp>::ready(Error::system(kKilled));
  return future;
}

Result<Opstamp> SegmentUpdater::commit(Opstamp opstamp, std::optional<std::string> payload) {
  // A killed writer publishes nothing new: the committed register keeps matching
  // meta.json, which the merges still ending after the kill rewrite.
  if (is_killed()) return opstamp;
  // Nothing is ever deleted, so the entries need no deletions brought up to `opstamp`.
  segment_manager_.commit(segment_manager_.segment_entries());
  // save_metas reads the committed register, so the register has to be switched first.
  VL_TRY(save_metas(opstamp, std::move(payload)));
  // The commit is already on disk at this point, so a failed collection is logged and does not
  // fail it.
  const Result<GarbageCollectionResult> collected = index_.garbage_collect_files();
  if (!collected.ok()) {
    log()->warn("garbage collection after commit failed: {}", collected.error().to_string());
  }
  // Segments that were uncommitted a moment ago may now be merged with older committed ones.
  consider_merge_options();
  return opstamp;
}

Result<void> SegmentUpdater::save_metas(Opstamp opstamp, std::optional<std::string> payload) {
  IndexMeta meta;
  meta.index_settings = index_.settings();
  meta.segments = segment_manager_.committed_segment_metas();
  // Largest segments first. The register lists segments by id and the sort is stable, so equal
  // sizes stay in id order: A with 10 docs, B with 500 and C with 10 come out as B, A, C.
  std::stable_sort(
      meta.segments.begin(), meta.segments.end(),
      [](const SegmentMeta& a, const SegmentMeta& b) { return a.max_doc() > b.max_doc(); });
  meta.schema = index_.schema();
  meta.opstamp = opstamp;
  meta.payload = std::move(payload);
  VL_TRY(vorlane::save_metas(meta, index_.directory()));
  // Replaced only after the file was written, so load_meta() never returns a meta whose save
  // failed. The lock is taken this late so that readers do not wait for the disk.
  std::scoped_lock lock(meta_mu_);
  last_meta_ = std::move(meta);
  return {};
}

void SegmentUpdater::consider_merge_options() {
  if (is_killed()) return;  // nobody would wait for a merge started now
  const auto [committed, uncommitted] =
      segment_manager_.get_mergeable_segments(segments_in_merge());
  const std::shared_ptr<MergePolicy> policy = merge_policy();
  std::vector<MergeOperation> operations;
  // Committed and uncommitted segments are never merged together: a merge result goes
  // into the register its inputs came from.
  const Opstamp current_opstamp = stamper_.stamp();
  for (MergeCandidate& candidate : policy->compute_merge_candidates(uncommitted)) {
    operations.push_back({current_opstamp, std::move(candidate.segment_ids)});
  }
  const Opstamp commit_opstamp = load_meta().opstamp;
  for (MergeCandidate& candidate : policy->compute_merge_candidates(committed)) {
    operations.push_back({commit_opstamp, std::move(candidate.segment_ids)});
  }
  for (const MergeOperation& operation : operations)
    start_merge(operation);
}

void SegmentUpdater::start_merge(const MergeOperation& operation) {
  VL_CHECK(!operation.segment_ids.empty(), "Segment_ids cannot be empty.");
  // The hold comes before the lookup and the post, so the segments are already marked when the
  // next round of candidates is computed. The job shares it; if the lookup fails, returning
  // releases it.
  auto running = std::make_shared<RunningMerge>(*this, operation.segment_ids);
  Result<std::vector<SegmentEntry>> entries = segment_manager_.start_merge(operation.segment_ids);
  if (!entries.ok()) {
    log()->warn("Starting the merge failed for the following reason. This is not fatal. {}",
                entries.error().to_string());
    return;
  }
  log()->info("Starting merge  - {}", ids_to_string(operation.segment_ids));
  std::vector<Segment> segments;
  segments.reserve(entries->size());
  for (const SegmentEntry& entry : *entries)
    segments.push_back(index_.segment(entry.meta()));
  // A refused post drops the job, and with it the hold on its segments.
  (void)merge_pool_->post([this, running, segments = std::move(segments)]() mutable {
    run_merge(running->ids(), std::move(segments));
  });
}

// Runs on a pool thread and ends by waiting for the updater thread to run end_merge. The caller's
// hold lasts through that wait, so the inputs stay marked until the registers have been updated. A
// task on the updater thread must therefore never wait for a merge: the two would block each
// other.
void SegmentUpdater::run_merge(const std::vector<SegmentId>& ids, std::vector<Segment> segments) {
  // How much of an import goes into merging is read off these lines (debug level).
  uint64_t input_docs = 0;
  for (const Segment& segment : segments)
    input_docs += segment.meta().num_docs();
  const auto started = std::chrono::steady_clock::now();
  Result<std::optional<SegmentMeta>> merged = merge_segments(index_, std::move(segments));
  log()->debug("Merge of {} segments ({} docs) took {} ms", ids.size(), input_docs,
               std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - started)
                   .count());
  // The inputs stay in their register. No new round is started here; they are offered to the
  // policy again at the next add, commit or merge end.
  if (!merged.ok()) {
    log()->warn("Merge of {} was cancelled: {}", ids_to_string(ids), merged.error().to_string());
    return;
  }
  std::optional<SegmentEntry> result;
  // The first star unwraps the Result, the second the optional. Without a merged segment `result`
  // stays empty and end_merge just removes the inputs.
  if (merged->has_value()) result.emplace(std::move(**merged));
  auto promise = std::make_shared<detail::OneShotPromise<void>>();
  detail::OneShotFuture<void> future = promise->future();
  const bool scheduled = schedule(
      [this, promise, ids, result = std::move(result)]() mutable {
        promise->set(end_merge(ids, std::move(result)));
      },
      /*after_kill=*/true);
  if (!scheduled) {
    // The updater is gone: the new segment's files are left for garbage collection.
    log()->debug("Merge of {} dropped: {}", ids_to_string(ids), kKilled);
    return;
  }
  const Result<void> ended = future.wait();
  if (!ended.ok()) {
    log()->warn("Merge of {} was cancelled: {}", ids_to_string(ids), ended.error().to_string());
  }
}

// Runs as an updater task, so no commit can slip in between reading the last opstamp and payload
// and saving them again with the new segment list.
Result<void> SegmentUpdater::end_merge(const std::vector<SegmentId>& ids,
                                       std::optional<SegmentEntry> result) {
  if (result.has_value()) {
    log()->info("End merge Some({} max_doc={})", result->segment_id().uuid_string(),
                result->meta().max_doc());
  } else {
    log()->info("End merge None");
  }
  // Only the stamp and payload: a copy of the whole meta would keep the merged inputs'
  // files alive through the collection below.
  Opstamp opstamp = 0;
  std::optional<std::string> payload;
  {
    std::scoped_lock lock(meta_mu_);
    opstamp = last_meta_.opstamp;
    payload = last_meta_.payload;
  }
  VL_TRY_ASSIGN(const SegmentManager::Register holder,
                segment_manager_.end_merge(ids, std::move(result)));
  // The register is the one that holds the inputs now, not when the merge began. If a commit ran
  // meanwhile, inputs that started out uncommitted are found committed, and meta.json, which names
  // them, has to be rewritten. Uncommitted inputs are not named there, so nothing is saved for
  // them.
  if (holder == SegmentManager::Register::kCommitted) {
    // The merged segment replaces its inputs in meta.json without a new commit, also
    // after a kill: the committed register still lists exactly the last commit's segments.
    VL_TRY(save_metas(opstamp, std::move(payload)));
  }
  // The inputs are still marked but have left the register, while the merged segment is unmarked
  // and can be picked for another merge at once.
  consider_merge_options();
  const Result<GarbageCollectionResult> collected = index_.garbage_collect_files();
  if (!collected.ok()) {
    log()->warn("garbage collection after merge failed: {}", collected.error().to_string());
  }
  return {};
}

std::set<SegmentId> SegmentUpdater::segments_in_merge() const {
  std::scoped_lock lock(merges_mu_);
  return in_merge_;
}

// Also true for merges that are posted but still waiting for a pool thread, since the hold is
// taken before the post.
bool SegmentUpdater::has_running_merges() const {
  std::scoped_lock lock(merges_mu_);
  return !in_merge_.empty();
}

IndexMeta SegmentUpdater::load_meta() const {
  std::scoped_lock lock(meta_mu_);
  return last_meta_;
}

// Hands out shared ownership, so set_merge_policy can swap the policy while candidates are being
// computed with the old one.
std::shared_ptr<MergePolicy> SegmentUpdater::merge_policy() const {
  std::scoped_lock lock(meta_mu_);
  return policy_;
}

void SegmentUpdater::set_merge_policy(std::shared_ptr<MergePolicy> policy) {
  std::scoped_lock lock(meta_mu_);
  policy_ = std::move(policy);
}

}  // namespace vorlane
