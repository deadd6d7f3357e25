#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "vorlane/core/result.h"
#include "vorlane/core/types.h"
#include "vorlane/index/index.h"
#include "vorlane/index/index_meta.h"
#include "vorlane/indexer/detail/one_shot.h"
#include "vorlane/indexer/merge_policy.h"
#include "vorlane/indexer/segment_manager.h"
#include "vorlane/indexer/stamper.h"

namespace vorlane {

// Owns the segment lists of an index writer and every change to them and to meta.json.
// Changes run as tasks, one at a time and in scheduling order, on one thread named
// "segment_updater"; callers get a one-shot future for each. Thread-safe.
class SegmentUpdater {
 public:
  // Starts the thread. `last_meta` is the index's last commit (its segments become the
  // committed ones). Fails with kSystem "Failed to spawn segment updater thread".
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

  // From now on tasks are refused and running ones save no metas.
  void kill() { killed_.store(true); }
  bool is_killed() const { return killed_.load(); }

  // Runs the tasks already scheduled, then ends and joins the thread. Later schedules are
  // refused. Idempotent. REQUIRES: not called from the updater thread.
  void stop();

  // The last meta.json written (or read at creation).
  IndexMeta load_meta() const;
  const SegmentManager& segment_manager() const { return segment_manager_; }
  std::shared_ptr<MergePolicy> merge_policy() const;
  void set_merge_policy(std::shared_ptr<MergePolicy> policy);

 private:
  SegmentUpdater(Index index, Stamper stamper, IndexMeta last_meta,
                 std::shared_ptr<MergePolicy> policy);

  // Queues `task`; false when the updater no longer takes tasks.
  bool schedule(std::function<void()> task);
  void run();

  Result<Opstamp> commit(Opstamp opstamp, std::optional<std::string> payload);
  Result<void> save_metas(Opstamp opstamp, std::optional<std::string> payload);
  void consider_merge_options();
  void start_merge(const MergeOperation& operation);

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
};

}  // namespace vorlane
