#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "vorlane/core/bytes.h"
#include "vorlane/core/result.h"
#include "vorlane/core/types.h"
#include "vorlane/fastfield/fast_fields_writer.h"
#include "vorlane/fieldnorm/fieldnorms_writer.h"
#include "vorlane/index/segment.h"
#include "vorlane/indexer/operation.h"
#include "vorlane/indexer/postings_writer.h"
#include "vorlane/indexer/segment_serializer.h"
#include "vorlane/schema/term.h"
#include "vorlane/tokenizer/text_analyzer.h"

namespace vorlane {

// Builds one segment in memory on one indexing thread: analyzes and indexes each added
// document into the arena-backed term map, keeps its field norms and fast values, streams
// it to the document store, and finally writes the segment's files. Not thread-safe: each
// writer belongs to one thread.
//
//   VL_TRY_ASSIGN(SegmentWriter writer, SegmentWriter::for_segment(budget, segment));
//   VL_TRY(writer.add_document(std::move(op)));  // ... until mem_usage() nears the budget
//   VL_TRY_ASSIGN(std::vector<Opstamp> opstamps, std::move(writer).finalize());
class SegmentWriter {
 public:
  // A writer for `segment` that sizes its term map for `memory_budget` bytes and opens the
  // segment's files. Fails with kInvalidArgument "per thread memory budget (={budget}) is
  // too small. ..." for a budget of 24578 bytes or less, with kSchema "Error getting
  // tokenizer for field: {name}" when an indexed text field names an analyzer the index
  // does not know, and with the directory's errors.
  static Result<SegmentWriter> for_segment(size_t memory_budget, Segment segment);

  SegmentWriter(SegmentWriter&&) noexcept = default;
  SegmentWriter& operator=(SegmentWriter&&) noexcept = default;

  // Indexes and stores the operation's document as document max_doc(). Values are indexed
  // by field in field order, the values of one field in document order. Fails with kSchema
  // "Expected a {type} for field \"{name}\"" when an indexed non-text field holds a value
  // of another kind, and with the store's write errors; the segment is then unusable.
  Result<void> add_document(AddOperation operation);

  // The bytes this writer holds: term table, arena pages, field-norm buffers, fast-field
  // values, the store's pending block and the opstamps.
  size_t mem_usage() const;

  // Number of documents added: the id of the next one.
  uint32_t max_doc() const { return max_doc_; }

  // Writes field norms, postings, fast fields and the store, closes every file and returns
  // the opstamps of the documents in document order. Fails with the first write error.
  Result<std::vector<Opstamp>> finalize() &&;

 private:
  // What indexing needs to know of one field, computed once.
  struct FieldPlan {
    Type type = Type::kStr;
    bool indexed = false;
    bool has_fieldnorms = false;
    std::optional<TextAnalyzer> analyzer;  // indexed text fields only
    Term term_buffer;                      // header of the field's terms, value reused
  };

  SegmentWriter(size_t table_capacity, Schema schema, SegmentSerializer serializer);
  Result<void> index_field(DocId doc, Field field, const std::vector<const OwnedValue*>& values);
  Result<void> index_text_values(DocId doc, Field field, FieldPlan& plan,
                                 const std::vector<const OwnedValue*>& values);

  Schema schema_;
  uint32_t max_doc_ = 0;
  IndexingContext ctx_;
  PerFieldPostingsWriter postings_writers_;
  std::vector<FieldPlan> fields_;  // by field id
  FieldNormsWriter fieldnorms_writer_;
  FastFieldsWriter fast_fields_writer_;
  SegmentSerializer serializer_;
  std::vector<Opstamp> opstamps_;  // of the documents, in document order
};

}  // namespace vorlane
