/*
 * Writes a segment's inverted index field by field and term by term. Starting a field opens a
 * section in each of the three files, writes the token count and hands out a FieldSerializer,
 * which feeds documents to the postings and positions encoders. Closing a term makes the encoders
 * write out what they hold, turns the returned lengths into byte spans through running offsets,
 * and stores those in the term dictionary. The key goes in when a term opens and its value when it
 * closes, so the two calls must alternate.
 */
#include "vorlane/postings/inverted_index_serializer.h"

namespace vorlane {

FieldSerializer::FieldSerializer(IndexRecordOption option, BlockMaxSelector selector, Write& terms,
                                 Write& postings, Write& positions)
    : option_(option),
      term_dictionary_(TermDictionaryBuilder::create(terms)),
      postings_(option, std::move(selector)),
      postings_out_(&postings),
      positions_out_(&positions) {}

Result<void> FieldSerializer::new_term(ByteSpan key, uint32_t doc_freq, bool record_term_freq) {
  if (term_open_) VL_PANIC("Called new_term, while the previous term was not closed.");
  VL_TRY(term_dictionary_.insert_key(key));
  term_open_ = true;
  // Settled once per term, and followed by both write_doc and close_term. If they disagreed,
  // deltas buffered for this term would end up in a later term's positions.
  term_has_positions_ = record_term_freq && has_positions(option_);
  term_info_ = TermInfo();
  term_info_.doc_freq = doc_freq;
  postings_.new_term(doc_freq, record_term_freq);
  return {};
}

void FieldSerializer::write_doc(DocId doc, uint32_t term_freq,
                                std::span<const uint32_t> position_deltas) {
  postings_.write_doc(doc, term_freq);
  if (term_has_positions_) positions_.write_positions_delta(position_deltas);
}

Result<void> FieldSerializer::close_term() {
  VL_CHECK(term_open_, "close_term without an open term");
  VL_TRY_ASSIGN(const uint64_t postings_len, postings_.close_term(*postings_out_));
  // Spans are half-open and adjacent: if the first term takes 40 bytes and the second 25, they get
  // [0, 40) and [40, 65).
  term_info_.postings_span = {postings_offset_, postings_offset_ + postings_len};
  postings_offset_ += postings_len;
  // Starts as an empty span and grows only when the term has positions. Readers can rely on the
  // difference, since a term with positions writes at least its block count and so never has an
  // empty span.
  term_info_.positions_span = {positions_offset_, positions_offset_};
  if (term_has_positions_) {
    VL_TRY_ASSIGN(const uint64_t positions_len, positions_.close_term(*positions_out_));
    term_info_.positions_span.end += positions_len;
    positions_offset_ += positions_len;
  }
  // Must wait until both spans are final; it supplies the value for the key inserted by new_term.
  term_dictionary_.insert_value(term_info_);
  term_open_ = false;
  return {};
}

Result<void> FieldSerializer::close() {
  VL_CHECK(!term_open_, "field closed with an open term");
  VL_TRY(term_dictionary_.finish());
  return {};
}

InvertedIndexSerializer InvertedIndexSerializer::open(WritePtr terms, WritePtr postings,
                                                      WritePtr positions, Schema schema,
                                                      uint32_t max_doc) {
  InvertedIndexSerializer serializer;
  serializer.terms_ = std::make_unique<CompositeWrite>(std::move(terms));
  serializer.postings_ = std::make_unique<CompositeWrite>(std::move(postings));
  serializer.positions_ = std::make_unique<CompositeWrite>(std::move(positions));
  serializer.schema_ = std::move(schema);
  serializer.max_doc_ = max_doc;
  return serializer;
}

Result<FieldSerializer> InvertedIndexSerializer::new_field(Field field, uint64_t total_num_tokens,
                                                           std::optional<FieldNormIds> fieldnorms) {
  const std::optional<IndexRecordOption> option =
      schema_.get_field_entry(field).index_record_option();
  VL_CHECK(option.has_value(), "postings for the field \"" + schema_.get_field_name(field) +
                                   "\", which is not indexed");
  Write& terms = terms_->for_field(field);
  Write& postings = postings_->for_field(field);
  // Requested even when the field records no positions, because InvertedIndexReader::open reports
  // a missing positions section as corrupted data.
  Write& positions = positions_->for_field(field);
  Bytes token_count;
  put_u64_le(token_count, total_num_tokens);
  // These 8 bytes must come before any term. They are not added to postings_offset_, which counts
  // the body alone.
  VL_TRY(postings.write(token_count));
  return FieldSerializer(*option, BlockMaxSelector(fieldnorms, max_doc_, total_num_tokens), terms,
                         postings, positions);
}

Result<void> InvertedIndexSerializer::close() {
  VL_TRY(terms_->close());
  VL_TRY(postings_->close());
  VL_TRY(positions_->close());
  return {};
}

}  // namespace vorlane
