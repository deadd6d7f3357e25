#pragma once

#include <cstdint>
#include <optional>

#include "vorlane/core/bytes.h"
#include "vorlane/directory/composite_file.h"
#include "vorlane/postings/block_segment_postings.h"
#include "vorlane/postings/position_reader.h"
#include "vorlane/postings/segment_postings.h"
#include "vorlane/schema/schema.h"
#include "vorlane/schema/term.h"
#include "vorlane/termdict/term_dictionary.h"

namespace vorlane {

// The inverted index of one field in one segment: its term dictionary, its postings body
// and its positions. Opened once per field and segment and then shared; readers handed
// out are independent of each other. Thread-safe (all methods const).
class InvertedIndexReader {
 public:
  // A reader without terms and with a token count of 0.
  InvertedIndexReader() = default;

  // Opens `field` from the segment's ".term", ".idx" and ".pos" files. A field without a
  // postings section, or one the schema does not index (logged as "Field {name} does not
  // seem indexed."), gets an empty reader. Fails with kDataCorrupted "Failed to open field
  // {name}'s term dictionary in the composite file. Has the schema been modified?" (or
  // "...'s positions ...") when a postings section has no partner, with "failed to fill
  // whole buffer" when the postings section is shorter than its token count, and with the
  // term dictionary's own errors.
  static Result<InvertedIndexReader> open(const CompositeFile& terms, const CompositeFile& postings,
                                          const CompositeFile& positions, Field field,
                                          const Schema& schema);

  const TermDictionary& terms() const { return terms_; }
  // The number of tokens indexed for the field in the segment.
  uint64_t total_num_tokens() const { return total_num_tokens_; }
  // What the field records; basic for an empty reader.
  IndexRecordOption record_option() const { return record_option_; }

  // Looked up by the term's value bytes only (its type is not compared).
  std::optional<TermInfo> get_term_info(const Term& term) const {
    return terms_.get_term_info(term.serialized_value_bytes());
  }
  uint32_t doc_freq(const Term& term) const;

  // The postings of `term` read with `option` (frequencies are decoded only when it asks
  // for them, positions only when both it and the field have them); nothing when the
  // segment has no such term. Fails with kDataCorrupted when the term's ranges do not lie
  // inside the sections, and with the postings' own errors.
  Result<std::optional<SegmentPostings>> read_postings(const Term& term,
                                                       IndexRecordOption option) const;
  Result<SegmentPostings> read_postings_from_terminfo(const TermInfo& info,
                                                      IndexRecordOption option) const;
  Result<BlockSegmentPostings> read_block_postings_from_terminfo(const TermInfo& info,
                                                                 IndexRecordOption option) const;
  // The position reader of a term; fails like read_postings_from_terminfo.
  Result<PositionReader> read_positions_from_terminfo(const TermInfo& info) const;

 private:
  TermDictionary terms_ = TermDictionary::empty();
  OwnedBytes postings_;  // the postings body, after the token count
  OwnedBytes positions_;
  IndexRecordOption record_option_ = IndexRecordOption::kBasic;
  uint64_t total_num_tokens_ = 0;
};

}  // namespace vorlane
