#include "vorlane/indexer/segment_updater.h"

#include <algorithm>
#include <exception>
#include <system_error>

#include "vorlane/core/log.h"
#include "vorlane/indexer/detail/thread_name.h"

namespace vorlane {
namespace {

std::shared_ptr<spdlog::logger> log() {
  return logger("vorlane::indexer");
}

constexpr const char* kKilled = "Segment updater killed";

}  // namespace

SegmentUpdater::SegmentUpdater(Index index, Stamper stamper, IndexMeta last_meta,
                               std::shared_ptr<MergePolicy> policy)
    : index_(std::move(index)),
      stamper_(std::move(stamper)),
      segment_manager_(last_meta.segments),
      last_meta_(std::move(last_meta)),
      policy_(std::move(policy)) {}

Result<std::unique_ptr<SegmentUpdater>> SegmentUpdater::create(
    Index index, Stamper stamper, IndexMeta last_meta, std::shared_ptr<MergePolicy> policy) {
  std::unique_ptr<SegmentUpdater> updater(new SegmentUpdater(
      std::move(index), std::move(stamper), std::move(last_meta), std::move(policy)));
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
  {
    std::scoped_lock lock(tasks_mu_);
    stopping_ = true;
  }
  tasks_ready_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool SegmentUpdater::schedule(std::function<void()> task) {
  if (is_killed()) return false;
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
    std::function<void()> task;
    {
      std::unique_lock lock(tasks_mu_);
      tasks_ready_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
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
  auto promise = std::make_shared<detail::OneShotPromise<void>>();
  detail::OneShotFuture<void> future = promise->future();
  const bool scheduled = schedule([this, promise, entry = std::move(entry)]() mutable {
    segment_manager_.add_segment(std::move(entry));
    consider_merge_options();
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
  // Nothing is ever deleted, so the entries need no deletions brought up to `opstamp`.
  segment_manager_.commit(segment_manager_.segment_entries());
  VL_TRY(save_metas(opstamp, std::move(payload)));
  const Result<GarbageCollectionResult> collected = index_.garbage_collect_files();
  if (!collected.ok()) {
    log()->warn("garbage collection after commit failed: {}", collected.error().to_string());
  }
  consider_merge_options();
  return opstamp;
}

Result<void> SegmentUpdater::save_metas(Opstamp opstamp, std::optional<std::string> payload) {
  if (is_killed()) return {};
  IndexMeta meta;
  meta.index_settings = index_.settings();
  meta.segments = segment_manager_.committed_segment_metas();
  std::stable_sort(
      meta.segments.begin(), meta.segments.end(),
      [](const SegmentMeta& a, const SegmentMeta& b) { return a.max_doc() > b.max_doc(); });
  meta.schema = index_.schema();
  meta.opstamp = opstamp;
  meta.payload = std::move(payload);
  VL_TRY(vorlane::save_metas(meta, index_.directory()));
  std::scoped_lock lock(meta_mu_);
  last_meta_ = std::move(meta);
  return {};
}

void SegmentUpdater::consider_merge_options() {
  // No merge runs yet, so every segment is free to be merged.
  const auto [committed, uncommitted] = segment_manager_.get_mergeable_segments({});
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
  // This writer has no merger: the segments stay as they are.
  log()->debug("merge of {} segments not started: no merger", operation.segment_ids.size());
}

IndexMeta SegmentUpdater::load_meta() const {
  std::scoped_lock lock(meta_mu_);
  return last_meta_;
}

std::shared_ptr<MergePolicy> SegmentUpdater::merge_policy() const {
  std::scoped_lock lock(meta_mu_);
  return policy_;
}

void SegmentUpdater::set_merge_policy(std::shared_ptr<MergePolicy> policy) {
  std::scoped_lock lock(meta_mu_);
  policy_ = std::move(policy);
}

}  // namespace vorlane
