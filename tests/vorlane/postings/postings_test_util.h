#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "vorlane/core/write.h"
#include "vorlane/postings/block_max.h"
#include "vorlane/postings/postings_serializer.h"

#include "support/test_support.h"

namespace vorlane::testing_postings {

// One term's postings as plain vectors: the oracle the encoded form is checked against.
struct TermPostings {
  std::vector<DocId> docs;
  std::vector<uint32_t> tfs;
  std::vector<std::vector<uint32_t>> positions;  // per document, ascending; tfs[i] of them
};

// `num_docs` documents with gaps of 1 to 40 (now and then a large jump), frequencies
// mostly small with the odd large one, and positions to match.
inline TermPostings random_term(size_t num_docs, uint32_t seed) {
  std::mt19937 rng(seed);
  TermPostings term;
  DocId doc = rng() % 3;
  for (size_t i = 0; i < num_docs; ++i) {
    term.docs.push_back(doc);
    doc += 1 + (rng() % 50 == 0 ? rng() % 100000 : rng() % 40);
    const uint32_t tf = rng() % 200 == 0 ? 256 + rng() % 100 : 1 + rng() % 6;
    term.tfs.push_back(tf);
    std::vector<uint32_t> positions;
    uint32_t position = rng() % 5;
    for (uint32_t j = 0; j < tf; ++j) {
      positions.push_back(position);
      position += 1 + (rng() % 30 == 0 ? rng() % 70000 : rng() % 9);
    }
    term.positions.push_back(std::move(positions));
  }
  return term;
}

struct EncodedTerm {
  Bytes postings;
  Bytes positions;
};

// Serializes `term` as the postings serializers do for a field of `option`.
inline EncodedTerm encode_term(const TermPostings& term, IndexRecordOption option,
                               std::optional<FieldNormIds> fieldnorms = std::nullopt,
                               uint32_t num_docs = 0, uint64_t total_num_tokens = 0) {
  PostingsSerializer postings(option, BlockMaxSelector(fieldnorms, num_docs, total_num_tokens));
  PositionSerializer positions;
  postings.new_term(uint32_t(term.docs.size()), has_freq(option));
  std::vector<uint32_t> deltas;
  for (size_t i = 0; i < term.docs.size(); ++i) {
    postings.write_doc(term.docs[i], term.tfs[i]);
    if (has_positions(option)) {
      deltas.clear();
      uint32_t previous = 0;
      for (const uint32_t p : term.positions[i]) {
        deltas.push_back(p - previous);
        previous = p;
      }
      positions.write_positions_delta(deltas);
    }
  }
  VecWriter postings_out;
  VecWriter positions_out;
  EXPECT_OK(postings.close_term(postings_out));
  if (has_positions(option)) {
    EXPECT_OK(positions.close_term(positions_out));
  }
  return {postings_out.take(), positions_out.take()};
}

// BM25 over a table of field-norm ids, as a scorer would supply it.
class TestScorer : public BlockMaxScorer {
 public:
  TestScorer(std::vector<uint8_t> ids, float average) : ids_(std::move(ids)) {
    for (size_t id = 0; id < 256; ++id)
      norm_[id] = 1.2f * (0.25f + 0.75f * float(id) / average);
  }
  Score score(uint8_t fieldnorm_id, uint32_t term_freq) const override {
    const float tf = float(term_freq);
    return 2.2f * (tf / (tf + norm_[fieldnorm_id]));
  }
  Score max_score() const override { return 2.2f; }
  uint8_t fieldnorm_id(DocId doc) const override { return doc < ids_.size() ? ids_[doc] : 0; }

 private:
  std::vector<uint8_t> ids_;
  std::array<float, 256> norm_{};
};

// Field-norm lengths equal to their ids, so that TestScorer agrees with the writer.
inline const std::array<uint32_t, 256>& identity_lengths() {
  static const std::array<uint32_t, 256> lengths = [] {
    std::array<uint32_t, 256> l{};
    for (uint32_t i = 0; i < 256; ++i)
      l[i] = i;
    return l;
  }();
  return lengths;
}

}  // namespace vorlane::testing_postings
