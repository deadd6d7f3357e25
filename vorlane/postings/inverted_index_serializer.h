#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "vorlane/core/write.h"
#include "vorlane/directory/composite_file.h"
#include "vorlane/postings/block_max.h"
#include "vorlane/postings/postings_serializer.h"
#include "vorlane/schema/schema.h"
#include "vorlane/termdict/term_dictionary.h"

namespace vorlane {

// Writes the terms of one field: its term dictionary section, postings section and
// positions section. Obtained from InvertedIndexSerializer::new_field; borrows the
// serializer's files, so it must be closed before the next field starts.
// Not thread-safe.
//
//   for each term, in key order:
//     new_term(key, doc_freq, record_term_freq);
//     write_doc(doc, tf, position_deltas) for each document, in doc order;
//     close_term();
//   close();
class FieldSerializer {
 public:
  FieldSerializer(FieldSerializer&&) = default;

  // Starts a term. Opening a term while another is open stops the program ("Called
  // new_term, while the previous term was not closed."); so does a key not greater than
  // the previous one. Errors are the term dictionary writer's.
  Result<void> new_term(ByteSpan key, uint32_t doc_freq, bool record_term_freq);
  // One document of the open term with its frequency and its positions as deltas (first
  // position unchanged, then differences; ignored unless the field records positions).
  // REQUIRES: documents in increasing order; exactly doc_freq of them.
  void write_doc(DocId doc, uint32_t term_freq, std::span<const uint32_t> position_deltas);
  // Writes the open term's postings and positions and its TermInfo.
  Result<void> close_term();
  // Finishes the field's term dictionary.
  Result<void> close();

 private:
  friend class InvertedIndexSerializer;
  FieldSerializer(IndexRecordOption option, BlockMaxSelector selector, Write& terms,
                  Write& postings, Write& positions);

  IndexRecordOption option_;
  TermDictionaryBuilder term_dictionary_;
  PostingsSerializer postings_;
  PositionSerializer positions_;
  Write* postings_out_;
  Write* positions_out_;
  bool term_open_ = false;
  bool term_has_positions_ = false;
  TermInfo term_info_;
  uint64_t postings_offset_ = 0;   // bytes of the postings body written so far
  uint64_t positions_offset_ = 0;  // bytes of the positions section written so far
};

// Writes the inverted index of one segment: the ".term", ".idx" and ".pos" composite files,
// with one section per field that has terms, in increasing field order. Not thread-safe.
class InvertedIndexSerializer {
 public:
  // Takes the segment's three files, newly opened for writing. `max_doc` is the segment's
  // document count (block maxima need it).
  static InvertedIndexSerializer open(WritePtr terms, WritePtr postings, WritePtr positions,
                                      Schema schema, uint32_t max_doc);

  // Starts the sections of `field` in all three files and writes the field's token count
  // at the start of its postings section. `fieldnorms` are the field's field norms in
  // this segment, absent when it keeps none; borrowed until the FieldSerializer closes.
  // REQUIRES: an indexed field, above the previous one; the previous field closed.
  Result<FieldSerializer> new_field(Field field, uint64_t total_num_tokens,
                                    std::optional<FieldNormIds> fieldnorms);

  // Writes the section indexes and terminates the three files.
  Result<void> close();

 private:
  InvertedIndexSerializer() = default;

  // Held by pointer: the section writers FieldSerializer borrows must not move.
  std::unique_ptr<CompositeWrite> terms_;
  std::unique_ptr<CompositeWrite> postings_;
  std::unique_ptr<CompositeWrite> positions_;
  Schema schema_;
  uint32_t max_doc_ = 0;
};

}  // namespace vorlane
