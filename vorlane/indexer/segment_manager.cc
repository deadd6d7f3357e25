/*
 * Keeps segment entries in two id-keyed registers behind one reader-writer lock. New segments
 * enter the uncommitted register, a commit rebuilds the committed one from the list it is given,
 * and a merge copies its inputs out of one register and later swaps them for its result. The lock
 * is held per call, not for the length of a merge, so a commit can move the inputs meanwhile;
 * end_merge therefore looks the ids up afresh.
 */
#include "vorlane/indexer/segment_manager.h"

#include <mutex>

#include "vorlane/core/log.h"

namespace vorlane {

std::vector<SegmentEntry> SegmentRegister::entries() const {
  std::vector<SegmentEntry> out;
  out.reserve(entries_.size());
  for (const auto& [id, entry] : entries_)
    out.push_back(entry);
  return out;
}

std::vector<SegmentMeta> SegmentRegister::metas() const {
  return metas_except({});
}

std::vector<SegmentMeta> SegmentRegister::metas_except(const std::set<SegmentId>& excluded) const {
  std::vector<SegmentMeta> out;
  out.reserve(entries_.size());
  for (const auto& [id, entry] : entries_) {
    if (!excluded.contains(id)) out.push_back(entry.meta());
  }
  return out;
}

// True for an empty `ids`, so start_merge and end_merge resolve an empty list to the committed
// register.
bool SegmentRegister::contains_all(const std::vector<SegmentId>& ids) const {
  for (const SegmentId& id : ids) {
    if (!contains(id)) return false;
  }
  return true;
}

SegmentManager::SegmentManager(const std::vector<SegmentMeta>& committed) {
  for (const SegmentMeta& meta : committed)
    committed_.add(SegmentEntry(meta));
}

void SegmentManager::add_segment(SegmentEntry entry) {
  std::unique_lock lock(mu_);
  uncommitted_.add(std::move(entry));
}

// `entries` is the caller's own list, so clearing the registers cannot destroy what is about to be
// added. A segment left out of it is forgotten. One lock spans the clearing and the refill, so
// readers do not see a half-filled register.
void SegmentManager::commit(std::vector<SegmentEntry> entries) {
  std::unique_lock lock(mu_);
  committed_.clear();
  uncommitted_.clear();
  for (SegmentEntry& entry : entries)
    committed_.add(std::move(entry));
}

// With A and B committed and C uncommitted, {A, B} resolves to the committed register, while {A,
// C} fits neither and fails with both ids listed.
Result<std::vector<SegmentEntry>> SegmentManager::start_merge(
    const std::vector<SegmentId>& ids) const {
  std::shared_lock lock(mu_);
  const SegmentRegister* holder = nullptr;
  if (committed_.contains_all(ids)) {
    holder = &committed_;
  } else if (uncommitted_.contains_all(ids)) {
    holder = &uncommitted_;
  } else {
    std::string listed;
    for (const SegmentId& id : ids) {
      if (!listed.empty()) listed += ", ";
      listed += id.short_uuid_string();
    }
    return Error::invalid_argument(
        "The segments that are merged do not all belong to the same register (committed or "
        "uncommitted) of the SegmentManager: " +
        listed);
  }
  std::vector<SegmentEntry> entries;
  entries.reserve(ids.size());
  // get() needs a present id, which contains_all established under this same lock. The result
  // follows the order of `ids`.
  for (const SegmentId& id : ids)
    entries.push_back(holder->get(id));
  return entries;
}

Result<SegmentManager::Register> SegmentManager::end_merge(const std::vector<SegmentId>& ids,
                                                           std::optional<SegmentEntry> result) {
  std::unique_lock lock(mu_);
  SegmentRegister* holder = nullptr;
  Register which = Register::kCommitted;
  if (committed_.contains_all(ids)) {
    holder = &committed_;
  } else if (uncommitted_.contains_all(ids)) {
    holder = &uncommitted_;
    which = Register::kUncommitted;
  } else {
    logger("vorlane::indexer")->warn("couldn't find segment in SegmentManager");
    return Error::invalid_argument(
        "The segments that were merged could not be found in the SegmentManager. This is not "
        "necessarily a bug, and can happen after a rollback for instance.");
  }
  // Both registers are untouched up to here, so a failed lookup changes nothing.
  for (const SegmentId& id : ids)
    holder->remove(id);
  if (result.has_value()) holder->add(std::move(*result));
  return which;
}

std::vector<SegmentEntry> SegmentManager::segment_entries() const {
  std::shared_lock lock(mu_);
  std::vector<SegmentEntry> out = committed_.entries();
  for (SegmentEntry& entry : uncommitted_.entries())
    out.push_back(std::move(entry));
  return out;
}

std::vector<SegmentMeta> SegmentManager::committed_segment_metas() const {
  std::shared_lock lock(mu_);
  return committed_.metas();
}

std::vector<SegmentMeta> SegmentManager::uncommitted_segment_metas() const {
  std::shared_lock lock(mu_);
  return uncommitted_.metas();
}

std::pair<std::vector<SegmentMeta>, std::vector<SegmentMeta>>
SegmentManager::get_mergeable_segments(const std::set<SegmentId>& in_merge) const {
  // One lock covers both lists, so a concurrent commit cannot make a segment show up in both or in
  // neither.
  std::shared_lock lock(mu_);
  return {committed_.metas_except(in_merge), uncommitted_.metas_except(in_merge)};
}

}  // namespace vorlane
