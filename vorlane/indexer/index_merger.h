#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "vorlane/core/result.h"
#include "vorlane/index/segment.h"
#include "vorlane/indexer/segment_serializer.h"
#include "vorlane/schema/schema.h"

namespace vorlane {

namespace detail {
struct MergeInput;
}  // namespace detail

// Rewrites a group of segments into one: field norms, postings (a k-way merge of the term
// dictionaries with document ids shifted past the earlier segments), stored documents
// (compressed blocks copied unchanged where a segment has enough of them) and fast
// fields. The new segment's documents are those of the inputs, one segment after the
// other, in the order given. Not thread-safe.
class IndexMerger {
 public:
  // A segment holds at most this many documents.
  static constexpr int64_t kMaxDocs = 2147483647;

  // Opens every input segment's files. Fails with the readers' errors, with kInvalidArgument
  // for an input with deleted documents (this engine never deletes single documents, so
  // there is no alive set to apply), and with kInvalidArgument "The segment resulting from
  // this merge would have {} docs,which exceeds the limit 2147483648." when the inputs
  // hold too many documents together.
  static Result<IndexMerger> open(Schema schema, std::vector<Segment> segments);

  IndexMerger(IndexMerger&&) noexcept;
  IndexMerger& operator=(IndexMerger&&) noexcept;
  ~IndexMerger();

  // Writes the merged segment through `serializer` (which it closes) and returns its
  // number of documents. Fails with kDataCorrupted "Term freqs are inconsistent across
  // segments" when some inputs record term frequencies for a field and others do not,
  // and with the readers' and writers' errors.
  Result<uint32_t> write(SegmentSerializer serializer);

  uint32_t num_docs() const { return num_docs_; }

 private:
  IndexMerger(Schema schema, std::vector<detail::MergeInput> inputs, uint32_t num_docs);

  Result<void> write_fieldnorms(SegmentSerializer& serializer, FieldNormsWriter& fieldnorms);
  Result<void> write_postings(SegmentSerializer& serializer, const FieldNormsWriter& fieldnorms);
  Result<void> write_storable_fields(StoreWriter& store);
  Result<void> write_fast_fields(SegmentSerializer& serializer);

  Schema schema_;
  std::vector<detail::MergeInput> inputs_;
  uint32_t num_docs_ = 0;
};

// The work of one merge job: writes a new segment of `index` from `segments` (all of
// `index`, in this order) and returns the new segment's meta, or nothing when the inputs
// hold no documents at all (then no files are written). On failure, whatever was written
// is left for garbage collection.
Result<std::optional<SegmentMeta>> merge_segments(const Index& index,
                                                  std::vector<Segment> segments);

}  // namespace vorlane
