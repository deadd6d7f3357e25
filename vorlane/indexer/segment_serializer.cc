/*
 * Opens a segment's output files up front and passes each on to the code that fills it. The store
 * file goes to its writer at once, the three inverted index files wait until a document count is
 * given, and the field norms file is handed over by write_fieldnorms or else by close. Files no
 * one wrote to are still finished in close.
 */
#include "vorlane/indexer/segment_serializer.h"

#include "vorlane/index/index_settings.h"

namespace vorlane {
namespace {

Compressor store_compressor(DocstoreCompression compression) {
  switch (compression) {
    case DocstoreCompression::kNone:
      return Compressor::kNone;
    case DocstoreCompression::kLz4:
      return Compressor::kLz4;
  }
  // Reached only by a value outside the enumerators, which the switch does not catch.
  return Compressor::kLz4;
}

}  // namespace

SegmentSerializer::SegmentSerializer(Segment segment, StoreWriter store_writer,
                                     WritePtr fast_field_write, WritePtr fieldnorms, WritePtr terms,
                                     WritePtr postings, WritePtr positions)
    : segment_(std::move(segment)),
      store_writer_(std::move(store_writer)),
      fast_field_write_(std::move(fast_field_write)),
      fieldnorms_write_(std::move(fieldnorms)),
      terms_write_(std::move(terms)),
      postings_write_(std::move(postings)),
      positions_write_(std::move(positions)) {}

Result<SegmentSerializer> SegmentSerializer::for_segment(Segment segment) {
  // A reference obtained through `segment`, which is moved from only in the return statement,
  // after the last use of the settings.
  const IndexSettings& settings = segment.index().settings();
  VL_TRY_ASSIGN(WritePtr store_file, segment.open_write(SegmentComponent::kStore));
  VL_TRY_ASSIGN(StoreWriter store_writer,
                StoreWriter::create(
                    std::move(store_file), store_compressor(settings.docstore_compression),
                    settings.docstore_blocksize, settings.docstore_compress_dedicated_thread));
  VL_TRY_ASSIGN(WritePtr fast, segment.open_write(SegmentComponent::kFastFields));
  VL_TRY_ASSIGN(WritePtr fieldnorms, segment.open_write(SegmentComponent::kFieldNorms));
  VL_TRY_ASSIGN(WritePtr terms, segment.open_write(SegmentComponent::kTerms));
  VL_TRY_ASSIGN(WritePtr postings, segment.open_write(SegmentComponent::kPostings));
  VL_TRY_ASSIGN(WritePtr positions, segment.open_write(SegmentComponent::kPositions));
  return SegmentSerializer(std::move(segment), std::move(store_writer), std::move(fast),
                           std::move(fieldnorms), std::move(terms), std::move(postings),
                           std::move(positions));
}

Result<void> SegmentSerializer::write_fieldnorms(const FieldNormsWriter& fieldnorms) {
  VL_CHECK(fieldnorms_write_ != nullptr, "field norms written twice");
  // The file is given up before anything is written, so a second call trips the check above even
  // when the first one failed, and close() skips its own field norms step.
  FieldNormsSerializer serializer(std::move(fieldnorms_write_));
  VL_TRY(fieldnorms.serialize(serializer));
  return serializer.close();
}

// `max_doc` counts only on the call that creates the serializer; later calls return the same
// object and ignore it. Creation moves the three files out, so it can happen just once.
InvertedIndexSerializer& SegmentSerializer::postings_serializer(uint32_t max_doc) {
  if (!postings_serializer_) {
    postings_serializer_.emplace(
        InvertedIndexSerializer::open(std::move(terms_write_), std::move(postings_write_),
                                      std::move(positions_write_), segment_.schema(), max_doc));
  }
  return *postings_serializer_;
}

Result<void> SegmentSerializer::close() {
  VL_TRY(fast_field_write_->terminate());
  // Creates the serializer here if no postings were written, so that the three inverted index
  // files are finished even for a segment without terms.
  VL_TRY(postings_serializer(segment_.meta().max_doc()).close());
  VL_TRY(store_writer_->close());
  if (fieldnorms_write_ != nullptr) {
    FieldNormsSerializer empty(std::move(fieldnorms_write_));
    VL_TRY(empty.close());
  }
  return {};
}

}  // namespace vorlane
