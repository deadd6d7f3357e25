#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "vorlane/core/bytes.h"
#include "vorlane/core/types.h"

// What block-max data needs from field norms and scoring, supplied by the caller so that
// postings depend on neither the field-norm module nor the query module.
namespace vorlane {

// The field norms of one field of the segment being written. Borrowed: the caller keeps
// both alive while the field is serialized.
struct FieldNormIds {
  ByteSpan ids;                                    // field-norm id of each document
  std::span<const uint32_t, 256> id_to_fieldnorm;  // the length each id stands for
};

// Picks the document of a full block that scores best under BM25 with the segment's own
// statistics: the largest tf / (tf + norm[id]), where norm[id] = K1 x (1 - B + B x
// length(id) / average length). Ties and NaNs go to the later document. Not thread-safe.
class BlockMaxSelector {
 public:
  // `fieldnorms` empty: the field keeps no field norms, every block max is (0, 0).
  // Stops the program when doc_freq > num_docs ("{num_docs} >= {doc_freq}") on new_term.
  BlockMaxSelector(std::optional<FieldNormIds> fieldnorms, uint32_t num_docs,
                   uint64_t total_num_tokens);

  // Prepares for a term of `doc_freq` documents.
  void new_term(uint32_t doc_freq) const;
  // The (field-norm id, term frequency) of the best document of a block.
  // REQUIRES: docs.size() == tfs.size() > 0, every doc < num_docs.
  std::pair<uint8_t, uint32_t> select(std::span<const DocId> docs,
                                      std::span<const uint32_t> tfs) const;

 private:
  std::optional<FieldNormIds> fieldnorms_;
  uint32_t num_docs_;
  std::array<float, 256> norm_{};
};

// The caller's scoring of one term in one segment, for block-max bounds. Block maxima are
// computed with these very functions, so they bound the caller's own scores exactly.
class BlockMaxScorer {
 public:
  virtual ~BlockMaxScorer() = default;
  // The score of a document with this field-norm id and term frequency.
  virtual Score score(uint8_t fieldnorm_id, uint32_t term_freq) const = 0;
  // At least score(id, tf) for every id and tf: the bound for blocks without stored maxima.
  virtual Score max_score() const = 0;
  // The field-norm id of a document of the segment.
  virtual uint8_t fieldnorm_id(DocId doc) const = 0;
};

}  // namespace vorlane
