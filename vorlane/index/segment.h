#pragma once

#include <string>

#include "vorlane/core/bytes.h"
#include "vorlane/core/write.h"
#include "vorlane/index/index.h"
#include "vorlane/index/segment_component.h"
#include "vorlane/index/segment_meta.h"

namespace vorlane {

// One segment of an index: the index handle and the segment's meta. Reads and writes its
// component files through the index's managed directory. Cheap to copy. Thread-safe.
class Segment {
 public:
  Segment(Index index, SegmentMeta meta) : index_(std::move(index)), meta_(std::move(meta)) {}

  const Index& index() const { return index_; }
  const Schema& schema() const { return index_.schema(); }
  const SegmentMeta& meta() const { return meta_; }
  SegmentId id() const { return meta_.id(); }

  std::string relative_path(SegmentComponent component) const {
    return meta_.relative_path(component);
  }
  // The component's body (footer stripped); errors as ManagedDirectory::open_read.
  Result<FileSlice> open_read(SegmentComponent component) const;
  // A new managed file for the component; errors as ManagedDirectory::open_write.
  Result<WritePtr> open_write(SegmentComponent component) const;

  Segment with_max_doc(uint32_t max_doc) const { return {index_, meta_.with_max_doc(max_doc)}; }
  Segment with_delete_meta(uint32_t num_deleted_docs, Opstamp opstamp) const {
    return {index_, meta_.with_delete_meta(num_deleted_docs, opstamp)};
  }

 private:
  Index index_;
  SegmentMeta meta_;
};

}  // namespace vorlane
