#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "vorlane/core/result.h"
#include "vorlane/core/types.h"
#include "vorlane/index/index.h"
#include "vorlane/index/index_meta.h"
#include "vorlane/indexer/detail/one_shot.h"
#include "vorlane/indexer/detail/thread_pool.h"
#include "vorlane/indexer/merge_policy.h"
#include "vorlane/indexer/segment_manager.h"
#include "vorlane/indexer/stamper.h"

namespace vorlane {

// Owns the segment lists of an index writer and every change to them and to meta.json.
// Changes run as tasks, one at a time and in scheduling order, on one thread named
// "segment_updater"; callers get a one-shot future for each. Merges chosen by the merge
// policy run in the background on a pool of 4 threads ("merge_thread_0" ...), and their
// results are swapped in by a task on the updater thread. Thread-safe.
class SegmentUpdater {
 public:
  // Starts the thread. `last_meta` is the index's last commit (its segments become the
  // committed ones). Fails with kSystem "Failed to spawn segment updater thread" or
  // "Failed to spawn segment merging thread".
  static Result<std::unique_ptr<SegmentUpdater>> create(Index index, Stamper stamper,
                                                        IndexMeta last_meta,
                                                        std::shared_ptr<MergePolicy> policy);
  // Stops the thread (see stop()).
  ~SegmentUpdater();
  SegmentUpdater(const SegmentUpdater&) = delete;
  SegmentUpdater& operator=(const SegmentUpdater&) = delete;

  // Adds a finished segment to the uncommitted ones, then consults the merge policy.
  // The future fails with kSystem "Segment updater killed" once the updater is killed.
  detail::OneShotFuture<void> schedule_add_segment(SegmentEntry entry);

  // Makes every segment committed and writes meta.json with `opstamp` and `payload`
  // (skipped, without error, once the updater is killed), then collects unused files
  // (whose failure is logged, not returned) and consults the merge policy. The future
  // answers `opstamp`, or fails with the error of writing meta.json, or kSystem "Segment
  // updater killed".
  detail::OneShotFuture<Opstamp> schedule_commit(Opstamp opstamp,
                                                 std::optional<std::string> payload);

  // From now on tasks are refused, commits publish nothing and no merge starts; merges
  // already running still swap their result in.
  void kill() { killed_.store(true); }
  bool is_killed() const { return killed_.load(); }

  // Kills the updater, lets the merges already started finish and swap their results in
  // (a result over committed segments rewrites meta.json), joins the merge threads, then
  // runs the tasks already scheduled and joins the updater thread.
  // Later schedules are refused. Idempotent.
  // REQUIRES: not called from the updater or a merge thread.
  void stop();

  // The last meta.json written (or read at creation).
  IndexMeta load_meta() const;
  // Whether a merge is running or waiting for its end on the updater thread; merges that
  // a finished merge starts are registered before it leaves. Lets callers wait until the
  // merges they caused have ended.
  bool has_running_merges() const;
  const SegmentManager& segment_manager() const { return segment_manager_; }
  std::shared_ptr<MergePolicy> merge_policy() const;
  void set_merge_policy(std::shared_ptr<MergePolicy> policy);

 private:
  SegmentUpdater(Index index, Stamper stamper, IndexMeta last_meta,
                 std::shared_ptr<MergePolicy> policy);

  // Queues `task`; false when the updater no longer takes tasks (`after_kill`: the end of
  // a merge, still taken from a killed updater until it stops).
  bool schedule(std::function<void()> task, bool after_kill = false);
  void run();

  Result<Opstamp> commit(Opstamp opstamp, std::optional<std::string> payload);
  // Writes meta.json from the committed register and keeps it as the last meta. Also
  // after a kill, for merges ending then; commit() publishes nothing once killed.
  Result<void> save_metas(Opstamp opstamp, std::optional<std::string> payload);
  void consider_merge_options();
  void start_merge(const MergeOperation& operation);

  // The segment ids of one merge, held in the running merges until it is destroyed.
  class RunningMerge;
  // On a merge thread: writes the merged segment, then hands it to the updater thread.
  void run_merge(const std::vector<SegmentId>& ids, std::vector<Segment> segments);
  // On the updater thread: swaps the merged segment in for its inputs.
  Result<void> end_merge(const std::vector<SegmentId>& ids, std::optional<SegmentEntry> result);
  std::set<SegmentId> segments_in_merge() const;

  // Constant after construction.
  const Index index_;
  const Stamper stamper_;

  SegmentManager segment_manager_;  // thread-safe on its own
  std::atomic<bool> killed_{false};

  mutable std::mutex meta_mu_;
  IndexMeta last_meta_;                  // Guarded by meta_mu_.
  std::shared_ptr<MergePolicy> policy_;  // Guarded by meta_mu_.

  std::mutex tasks_mu_;
  std::condition_variable tasks_ready_;
  std::deque<std::function<void()>> tasks_;  // Guarded by tasks_mu_.
  bool stopping_ = false;                    // Guarded by tasks_mu_.
  std::thread thread_;

  mutable std::mutex merges_mu_;
  std::set<SegmentId> in_merge_;  // Guarded by merges_mu_.
  std::unique_ptr<detail::ThreadPool> merge_pool_;
};

}  // namespace vorlane
