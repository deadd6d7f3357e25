/*
 * Merges the postings of all the terms into one bit set per segment, so a document held by several
 * terms comes out once, with a constant score. TermSetQuery keeps its terms sorted and distinct
 * and checks their fields in weight(). The TermSetWeight made there builds the bit set in
 * scorer(), which explain() also goes through.
 */
#include "vorlane/query/term_set_query.h"

#include <algorithm>

#include "vorlane/query/bit_set.h"
#include "vorlane/query/detail/postings_bitset.h"
#include "vorlane/query/term_query.h"
#include "vorlane/segment/segment_reader.h"

namespace vorlane {
namespace {

class TermSetWeight final : public Weight {
 public:
  explicit TermSetWeight(std::vector<Term> terms) : terms_(std::move(terms)) {}

  Result<ScorerPtr> scorer(const SegmentReader& reader, Score boost) const override {
    BitSet docs(reader.max_doc());
    for (const Term& term : terms_) {
      VL_TRY_ASSIGN(const auto inverted, reader.inverted_index(term.field()));
      const std::optional<TermInfo> info = inverted->get_term_info(term);
      // A term absent from this segment adds no documents; if all are absent, the set stays empty.
      if (!info) continue;
      VL_TRY_ASSIGN(BlockSegmentPostings postings,
                    inverted->read_block_postings_from_terminfo(*info, IndexRecordOption::kBasic));
      VL_TRY(detail::insert_postings(postings, docs));
    }
    return ScorerPtr(
        std::make_unique<ConstScorer>(std::make_unique<BitSetDocSet>(std::move(docs)), boost));
  }

  // Builds the whole bit set to test one document, so the cost grows with the postings of all the
  // terms.
  Result<Explanation> explain(const SegmentReader& reader, DocId doc) const override {
    VL_TRY_ASSIGN(const ScorerPtr scorer, this->scorer(reader, 1.0f));
    if (scorer->seek(doc) != doc) return does_not_match(doc);
    return Explanation("TermSetQuery", 1.0f);
  }

 private:
  std::vector<Term> terms_;
};

}  // namespace

TermSetQuery::TermSetQuery(std::vector<Term> terms) : terms_(std::move(terms)) {
  // unique() removes only neighbouring duplicates, so sorting comes first: b, a, b becomes a, b, b
  // and then a, b.
  std::sort(terms_.begin(), terms_.end());
  terms_.erase(std::unique(terms_.begin(), terms_.end()), terms_.end());
}

Result<WeightPtr> TermSetQuery::weight(const ScoringSetting& scoring) const {
  for (const Term& term : terms_) {
    VL_TRY(check_field_indexed(scoring.schema(), term.field()));
  }
  // The weight gets its own copy of the terms.
  return WeightPtr(std::make_unique<TermSetWeight>(terms_));
}

void TermSetQuery::query_terms(const TermVisitor& visitor) const {
  for (const Term& term : terms_) {
    visitor(term, false);
  }
}

std::string TermSetQuery::debug_string() const {
  std::string out = "TermSetQuery { terms: [";
  for (size_t i = 0; i < terms_.size(); ++i) {
    if (i > 0) out += ", ";
    out += term_debug_string(terms_[i]);
  }
  return out + "] }";
}

}  // namespace vorlane
