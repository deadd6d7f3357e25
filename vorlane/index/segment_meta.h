#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "vorlane/core/types.h"
#include "vorlane/index/segment_component.h"
#include "vorlane/index/segment_id.h"

namespace vorlane {

// The deletions applied to a segment: how many documents are gone, as of which opstamp.
struct DeleteMeta {
  uint32_t num_deleted_docs = 0;
  Opstamp opstamp = 0;

  friend bool operator==(const DeleteMeta&, const DeleteMeta&) = default;
};

class SegmentMetaInventory;

// What the index knows about one segment: its id, its number of documents and its
// deletions. Immutable (derive a new meta with with_max_doc / with_delete_meta) and cheap
// to copy; every meta is registered in the SegmentMetaInventory it came from, so that the
// files of all metas still held anywhere can be listed. Thread-safe.
class SegmentMeta {
 public:
  SegmentId id() const { return inner_->segment_id; }
  // Number of documents, deleted ones included.
  uint32_t max_doc() const { return inner_->max_doc; }
  uint32_t num_deleted_docs() const {
    return inner_->deletes ? inner_->deletes->num_deleted_docs : 0;
  }
  // Number of documents that are not deleted.
  uint32_t num_docs() const { return max_doc() - num_deleted_docs(); }
  const std::optional<DeleteMeta>& deletes() const { return inner_->deletes; }
  bool has_deletes() const { return num_deleted_docs() > 0; }
  std::optional<Opstamp> delete_opstamp() const {
    return inner_->deletes ? std::optional<Opstamp>(inner_->deletes->opstamp) : std::nullopt;
  }

  // The file name of a component: 32 hex digits + extension; deletes add their opstamp
  // (0 without deletes) before ".del".
  std::string relative_path(SegmentComponent component) const;
  // All file names of the segment; the temporary store only while it is still tracked.
  std::set<std::string> list_files() const;
  // Stops listing the temporary store (once it has been turned into the real store).
  // Applies to every copy of this meta.
  void untrack_temp_docstore() const { inner_->include_temp_doc_store->store(false); }

  // A meta for the same segment once it holds `max_doc` documents.
  // REQUIRES: max_doc() == 0 and no deletes.
  SegmentMeta with_max_doc(uint32_t max_doc) const;
  // A meta for the same segment with these deletions.
  // REQUIRES: num_deleted_docs <= max_doc().
  SegmentMeta with_delete_meta(uint32_t num_deleted_docs, Opstamp opstamp) const;

 private:
  friend class SegmentMetaInventory;
  struct Inner {
    SegmentId segment_id;
    uint32_t max_doc = 0;
    std::optional<DeleteMeta> deletes;
    std::shared_ptr<std::atomic<bool>> include_temp_doc_store;
  };
  SegmentMeta(std::shared_ptr<const Inner> inner, std::shared_ptr<SegmentMetaInventory> inventory)
      : inner_(std::move(inner)), inventory_(std::move(inventory)) {}

  std::shared_ptr<const Inner> inner_;
  std::shared_ptr<SegmentMetaInventory> inventory_;
};

// Weak references to every SegmentMeta made through it, shared by all holders of metas of
// one index (segment updater, readers, merges). Always held by std::shared_ptr.
// Thread-safe.
class SegmentMetaInventory : public std::enable_shared_from_this<SegmentMetaInventory> {
 public:
  static std::shared_ptr<SegmentMetaInventory> create() {
    return std::shared_ptr<SegmentMetaInventory>(new SegmentMetaInventory());
  }

  // A new meta with the temporary store tracked (a segment being written).
  SegmentMeta new_segment_meta(SegmentId id, uint32_t max_doc);
  // A meta as read from meta.json: the temporary store is not tracked.
  SegmentMeta track(SegmentId id, uint32_t max_doc, std::optional<DeleteMeta> deletes);
  // Every meta that is still held somewhere.
  std::vector<SegmentMeta> all();

 private:
  friend class SegmentMeta;
  SegmentMetaInventory() = default;
  SegmentMeta track_inner(SegmentMeta::Inner inner);

  std::mutex mu_;
  std::vector<std::weak_ptr<const SegmentMeta::Inner>> items_;  // Guarded by mu_.
};

}  // namespace vorlane
