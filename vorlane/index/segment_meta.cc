/*
 * Creates segment metas, registers them in their inventory and derives file names from them. New,
 * reloaded and derived metas all pass through track_inner, which keeps a weak reference and
 * returns the meta with the strong one. A meta therefore stays listed only while someone holds it.
 */
#include "vorlane/index/segment_meta.h"

namespace vorlane {

std::string SegmentMeta::relative_path(SegmentComponent component) const {
  std::string path = id().uuid_string();
  if (component == SegmentComponent::kDelete) {
    path += "." + std::to_string(delete_opstamp().value_or(0));
  }
  path += segment_component_extension(component);
  return path;
}

std::set<std::string> SegmentMeta::list_files() const {
  const bool with_temp_store = inner_->include_temp_doc_store->load();
  std::set<std::string> files;
  for (const SegmentComponent component : kAllSegmentComponents) {
    if (component == SegmentComponent::kTempStore && !with_temp_store) continue;
    // Names are computed without looking at the directory: a segment without deletes still lists
    // its id followed by ".0.del".
    files.insert(relative_path(component));
  }
  return files;
}

SegmentMeta SegmentMeta::with_max_doc(uint32_t max_doc) const {
  VL_CHECK(inner_->max_doc == 0, "with_max_doc on a segment that already has documents");
  VL_CHECK(!inner_->deletes, "with_max_doc on a segment with deletes");
  // The derived meta gets its own flag, so untracking the temporary store on the old meta does not
  // affect it.
  return inventory_->track_inner(
      {inner_->segment_id, max_doc, std::nullopt, std::make_shared<std::atomic<bool>>(true)});
}

SegmentMeta SegmentMeta::with_delete_meta(uint32_t num_deleted_docs, Opstamp opstamp) const {
  // Keeps num_docs() from wrapping below zero; deleting every document is allowed.
  VL_CHECK(num_deleted_docs <= inner_->max_doc, "more deleted documents than documents");
  return inventory_->track_inner({inner_->segment_id, inner_->max_doc,
                                  DeleteMeta{num_deleted_docs, opstamp},
                                  std::make_shared<std::atomic<bool>>(true)});
}

SegmentMeta SegmentMetaInventory::new_segment_meta(SegmentId id, uint32_t max_doc) {
  return track_inner({id, max_doc, std::nullopt, std::make_shared<std::atomic<bool>>(true)});
}

SegmentMeta SegmentMetaInventory::track(SegmentId id, uint32_t max_doc,
                                        std::optional<DeleteMeta> deletes) {
  return track_inner({id, max_doc, deletes, std::make_shared<std::atomic<bool>>(false)});
}

SegmentMeta SegmentMetaInventory::track_inner(SegmentMeta::Inner inner) {
  auto shared = std::make_shared<const SegmentMeta::Inner>(std::move(inner));
  {
    std::scoped_lock lock(mu_);
    // Registration is where dead entries are removed, which keeps the list from growing with every
    // meta ever made; all() merely skips them.
    std::erase_if(items_, [](const auto& weak) { return weak.expired(); });
    items_.push_back(shared);
  }
  return SegmentMeta(std::move(shared), shared_from_this());
}

std::vector<SegmentMeta> SegmentMetaInventory::all() {
  std::vector<SegmentMeta> metas;
  std::scoped_lock lock(mu_);
  for (const auto& weak : items_) {
    // lock() either takes a strong reference or yields null, so a meta released by another thread
    // meanwhile is kept alive by the result or left out.
    if (auto inner = weak.lock())
      metas.push_back(SegmentMeta(std::move(inner), shared_from_this()));
  }
  return metas;
}

}  // namespace vorlane
