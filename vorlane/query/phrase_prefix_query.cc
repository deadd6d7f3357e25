/*
 * Runs phrases whose last term is completed from each segment's term dictionary. weight() checks
 * the field and derives the BM25 weight from the terms before the prefix; scorer() then turns the
 * prefix into a byte range, collects matching dictionary entries, builds one exact PhraseScorer
 * for each and unites them. The constructor does not sort, so callers must pass the terms by
 * position with the prefix last, which the rest of the code takes from back().
 */
#include "vorlane/query/phrase_prefix_query.h"

#include <algorithm>

#include "vorlane/core/log.h"
#include "vorlane/query/phrase_scorer.h"
#include "vorlane/query/union_scorer.h"
#include "vorlane/segment/segment_reader.h"

namespace vorlane {
namespace {

class PhrasePrefixWeight final : public Weight {
 public:
  PhrasePrefixWeight(std::vector<std::pair<uint32_t, Term>> terms, Bm25Weight bm25, bool scoring)
      : terms_(std::move(terms)), bm25_(std::move(bm25)), scoring_(scoring) {}

  // The expansion is made anew for each segment, so the same prefix can stand for different terms
  // in different segments.
  Result<ScorerPtr> scorer(const SegmentReader& reader, Score boost) const override {
    const Field field = terms_.front().second.field();
    VL_TRY_ASSIGN(const auto inverted, reader.inverted_index(field));
    const ByteSpan prefix = terms_.back().second.serialized_value_bytes();
    TermStreamerBuilder range = inverted->terms().range();
    range.ge(prefix);
    const std::optional<Bytes> successor = prefix_successor(prefix);
    // Without a successor the range stays open above: every key from an all-0xFF prefix onwards
    // begins with it, and an empty prefix matches the whole dictionary.
    if (successor) range.lt(ByteSpan(*successor));
    std::vector<TermInfo> expansions;
    TermStreamer stream = range.into_stream();
    // The cap is tested before advance(), so the stream is not moved once enough terms are
    // collected. The terms kept are the first in dictionary order, not the most frequent.
    while (expansions.size() < PhrasePrefixQuery::kMaxExpansions && stream.advance()) {
      expansions.push_back(stream.value());
    }
    // The loop also ends when advance() returns false, which alone does not tell the end of the
    // range from a failed read.
    VL_TRY(stream.status());

    std::optional<FieldNormReader> fieldnorms;
    if (scoring_) fieldnorms = reader.fieldnorms_reader(field);
    // PhraseScorer needs a fieldnorm reader in any case, so a constant one stands in when scores
    // are not wanted or the field has no norms.
    if (!fieldnorms) fieldnorms = FieldNormReader::constant(reader.max_doc(), 1);
    std::vector<ScorerPtr> phrases;
    for (const TermInfo& expansion : expansions) {
      std::vector<std::pair<uint32_t, SegmentPostings>> postings;
      bool complete = true;
      // The postings of the fixed terms are opened again for each expansion because every
      // PhraseScorer owns and moves its own cursors.
      for (size_t i = 0; i + 1 < terms_.size() && complete; ++i) {
        VL_TRY_ASSIGN(std::optional<SegmentPostings> term_postings,
                      inverted->read_postings(terms_[i].second, IndexRecordOption::kPosition));
        if (!term_postings) {
          complete = false;
        } else {
          postings.emplace_back(terms_[i].first, std::move(*term_postings));
        }
      }
      // A missing fixed term rules out all expansions alike, not just this one, so the whole
      // scorer is empty.
      if (!complete) return ScorerPtr(std::make_unique<EmptyScorer>());
      VL_TRY_ASSIGN(SegmentPostings last,
                    inverted->read_postings_from_terminfo(expansion, IndexRecordOption::kPosition));
      postings.emplace_back(terms_.back().first, std::move(last));
      for (const auto& entry : postings) {
        if (!entry.second.has_positions()) {
          // weight() has already checked that the schema records positions, so postings without
          // them contradict the schema.
          return Error::data_corrupted("the postings of a phrase term have no positions");
        }
      }
      phrases.push_back(std::make_unique<PhraseScorer>(std::move(postings), 0, *fieldnorms,
                                                       bm25_.boost_by(boost), scoring_));
    }
    return make_union(std::move(phrases), scoring_);
  }

  Result<Explanation> explain(const SegmentReader& reader, DocId doc) const override {
    VL_TRY_ASSIGN(const ScorerPtr scorer, this->scorer(reader, 1.0f));
    if (scorer->seek(doc) != doc) {
      // A scorer that stopped on a read error also misses the document; the error must be returned
      // before a mismatch is reported.
      VL_TRY(docset_status(*scorer));
      return does_not_match(doc);
    }
    return Explanation("PhrasePrefixQuery", scorer->score());
  }

 private:
  std::vector<std::pair<uint32_t, Term>> terms_;
  Bm25Weight bm25_;
  bool scoring_;
};

}  // namespace

std::optional<Bytes> prefix_successor(ByteSpan prefix) {
  // The last byte that can grow is raised and the rest dropped: 61 62 gives 61 63, and 61 FF gives
  // 62. Skipping 0xFF bytes keeps the increment from wrapping to zero.
  for (size_t i = prefix.size(); i > 0; --i) {
    if (prefix[i - 1] != 0xFF) {
      Bytes successor(prefix.begin(), prefix.begin() + long(i));
      ++successor.back();
      return successor;
    }
  }
  return std::nullopt;
}

PhrasePrefixQuery::PhrasePrefixQuery(std::vector<std::pair<uint32_t, Term>> terms)
    : terms_(std::move(terms)) {
  if (terms_.size() < 2)
    VL_PANIC("A phrase query is required to have strictly more than one term.");
  const Field field = terms_.front().second.field();
  for (const auto& entry : terms_) {
    if (entry.second.field() != field) {
      VL_PANIC("All terms from a phrase query must belong to the same field");
    }
  }
}

Result<WeightPtr> PhrasePrefixQuery::weight(const ScoringSetting& scoring) const {
  VL_TRY(check_phrase_field(scoring.schema(), field()));
  if (!scoring.is_scoring_enabled()) {
    return WeightPtr(
        std::make_unique<PhrasePrefixWeight>(terms_, Bm25Weight::placeholder(), false));
  }
  std::vector<Term> fixed;
  // At least one term remains without the prefix, because the constructor demands two.
  for (size_t i = 0; i + 1 < terms_.size(); ++i) {
    fixed.push_back(terms_[i].second);
  }
  VL_TRY_ASSIGN(Bm25Weight bm25, Bm25Weight::for_terms(scoring.statistics(), fixed));
  return WeightPtr(std::make_unique<PhrasePrefixWeight>(terms_, std::move(bm25), true));
}

void PhrasePrefixQuery::query_terms(const TermVisitor& visitor) const {
  // The prefix is not reported, since it need not be a term of the index.
  for (size_t i = 0; i + 1 < terms_.size(); ++i) {
    visitor(terms_[i].second, true);
  }
}

std::string PhrasePrefixQuery::debug_string() const {
  std::string out = "PhrasePrefixQuery { field: Field(" + std::to_string(field().field_id()) +
                    "), phrase_terms: [";
  for (size_t i = 0; i + 1 < terms_.size(); ++i) {
    if (i > 0) out += ", ";
    out += "(" + std::to_string(terms_[i].first) + ", " + term_debug_string(terms_[i].second) + ")";
  }
  // The 50 is literal text and has to be kept equal to kMaxExpansions.
  out += "], prefix: (" + std::to_string(terms_.back().first) + ", " +
         term_debug_string(terms_.back().second) + "), max_expansions: 50 }";
  return out;
}

}  // namespace vorlane
