#pragma once

#include <cstdint>
#include <optional>

#include "vorlane/core/result.h"
#include "vorlane/core/write.h"
#include "vorlane/fieldnorm/fieldnorms_writer.h"
#include "vorlane/index/segment.h"
#include "vorlane/postings/inverted_index_serializer.h"
#include "vorlane/store/store_writer.h"

namespace vorlane {

// The open output files of one segment being written, by the segment writer or by a
// merge: the document store, the field norms, the fast fields and the three inverted
// index files. Every file is created when the serializer is; close() finishes them all.
// Dropping an unclosed serializer leaves unfinished files that garbage collection
// removes. Not thread-safe.
class SegmentSerializer {
 public:
  // Opens the segment's ".store", ".fast", ".fieldnorm", ".term", ".idx" and ".pos" files.
  // The store is compressed and blocked as the index settings say. Fails with the
  // directory's kOpenWrite error, or kIo when the store's compressor thread cannot start.
  static Result<SegmentSerializer> for_segment(Segment segment);

  SegmentSerializer(SegmentSerializer&&) noexcept = default;
  SegmentSerializer& operator=(SegmentSerializer&&) noexcept = default;

  const Segment& segment() const { return segment_; }

  // Receives each stored document in id order.
  StoreWriter& store_writer() { return *store_writer_; }
  const StoreWriter& store_writer() const { return *store_writer_; }

  // Writes and closes the ".fieldnorm" file. REQUIRES: called at most once, before close().
  Result<void> write_fieldnorms(const FieldNormsWriter& fieldnorms);

  // The inverted-index serializer of a segment of `max_doc` documents; created on the
  // first call. REQUIRES: the same `max_doc` on every call.
  InvertedIndexSerializer& postings_serializer(uint32_t max_doc);

  // The ".fast" file, to receive the columnar body; close() terminates it.
  Write& fast_field_write() { return *fast_field_write_; }

  // Finishes every file: fast fields, postings, store and (if not yet written) field
  // norms. Fails with the first write error. REQUIRES: called once.
  Result<void> close();

 private:
  SegmentSerializer(Segment segment, StoreWriter store_writer, WritePtr fast_field_write,
                    WritePtr fieldnorms, WritePtr terms, WritePtr postings, WritePtr positions);

  Segment segment_;
  std::optional<StoreWriter> store_writer_;
  WritePtr fast_field_write_;
  WritePtr fieldnorms_write_;  // null once the field norms are written
  // Handed to the postings serializer when the segment's size is known.
  WritePtr terms_write_;
  WritePtr postings_write_;
  WritePtr positions_write_;
  std::optional<InvertedIndexSerializer> postings_serializer_;
};

}  // namespace vorlane
