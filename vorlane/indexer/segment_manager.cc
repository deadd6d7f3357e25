#include "vorlane/indexer/segment_manager.h"

#include <mutex>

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

SegmentManager::SegmentManager(const std::vector<SegmentMeta>& committed) {
  for (const SegmentMeta& meta : committed)
    committed_.add(SegmentEntry(meta));
}

void SegmentManager::add_segment(SegmentEntry entry) {
  std::unique_lock lock(mu_);
  uncommitted_.add(std::move(entry));
}

void SegmentManager::commit(std::vector<SegmentEntry> entries) {
  std::unique_lock lock(mu_);
  committed_.clear();
  uncommitted_.clear();
  for (SegmentEntry& entry : entries)
    committed_.add(std::move(entry));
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
  std::shared_lock lock(mu_);
  return {committed_.metas_except(in_merge), uncommitted_.metas_except(in_merge)};
}

}  // namespace vorlane
