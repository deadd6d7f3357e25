/*
 * Matches terms of one field at given relative positions, exactly or within a slop. The
 * constructor validates and sorts the terms; weight() checks the field and computes one BM25
 * weight for the whole phrase; for each segment the weight then looks up all terms, opens their
 * postings and hands them to a PhraseScorer, which does the matching. Scoring and explaining share
 * that last path and differ in the boost and in whether occurrences are counted.
 */
#include "vorlane/query/phrase_query.h"

#include <algorithm>

#include "vorlane/core/log.h"
#include "vorlane/query/phrase_scorer.h"
#include "vorlane/segment/segment_reader.h"

namespace vorlane {
namespace {

// Gives each term its index as position, so the terms must follow each other without gaps.
std::vector<std::pair<uint32_t, Term>> with_default_positions(const std::vector<Term>& terms) {
  std::vector<std::pair<uint32_t, Term>> out;
  for (size_t i = 0; i < terms.size(); ++i) {
    out.emplace_back(uint32_t(i), terms[i]);
  }
  return out;
}

class PhraseWeight final : public Weight {
 public:
  PhraseWeight(std::vector<std::pair<uint32_t, Term>> terms, uint32_t slop, Bm25Weight bm25,
               bool scoring)
      : terms_(std::move(terms)), slop_(slop), bm25_(std::move(bm25)), scoring_(scoring) {}

  Result<ScorerPtr> scorer(const SegmentReader& reader, Score boost) const override {
    // With scoring off, the scorer is told not to count occurrences and can stop at the first one
    // in each document.
    VL_TRY_ASSIGN(std::unique_ptr<PhraseScorer> scorer, phrase_scorer(reader, boost, scoring_));
    if (!scorer) return ScorerPtr(std::make_unique<EmptyScorer>());
    return ScorerPtr(std::move(scorer));
  }

  Result<Explanation> explain(const SegmentReader& reader, DocId doc) const override {
    // Occurrences are counted here even if the weight was built without scoring, because the
    // explanation shows the phrase count. The boost is left at 1.
    VL_TRY_ASSIGN(std::unique_ptr<PhraseScorer> scorer, phrase_scorer(reader, 1.0f, true));
    if (!scorer || scorer->seek(doc) != doc) {
      // A null scorer means an absent term, a plain mismatch. An existing one may have missed the
      // document through a read error, which has to be returned instead.
      if (scorer) VL_TRY(docset_status(*scorer));
      return does_not_match(doc);
    }
    Explanation explanation =
        scorer->bm25().explain(scorer->fieldnorm_id(), scorer->phrase_count());
    explanation.add_context("Phrase Scorer");
    return explanation;
  }

 private:
  // Null when a term is absent from the segment.
  Result<std::unique_ptr<PhraseScorer>> phrase_scorer(const SegmentReader& reader, Score boost,
                                                      bool count_frequency) const {
    const Field field = terms_.front().second.field();
    VL_TRY_ASSIGN(const auto inverted, reader.inverted_index(field));
    // Every term is looked up before any postings are opened: a phrase of a common and a
    // rare word is absent from most segments and fields, and opening the common word's
    // postings there would be wasted.
    std::vector<TermInfo> infos;
    // infos runs parallel to terms_: entry i describes term i, and the loop that opens the
    // postings relies on that.
    infos.reserve(terms_.size());
    for (const auto& entry : terms_) {
      const std::optional<TermInfo> info = inverted->get_term_info(entry.second);
      if (!info) return std::unique_ptr<PhraseScorer>();
      infos.push_back(*info);
    }
    std::vector<std::pair<uint32_t, SegmentPostings>> postings;
    postings.reserve(terms_.size());
    for (size_t i = 0; i < terms_.size(); ++i) {
      VL_TRY_ASSIGN(SegmentPostings term_postings,
                    inverted->read_postings_from_terminfo(infos[i], IndexRecordOption::kPosition));
      // The field passed check_phrase_field in weight(), so postings without positions disagree
      // with the schema and count as corrupt data.
      if (!term_postings.has_positions()) {
        return Error::data_corrupted("the postings of a phrase term have no positions");
      }
      postings.emplace_back(terms_[i].first, std::move(term_postings));
    }
    std::optional<FieldNormReader> fieldnorms;
    if (scoring_) fieldnorms = reader.fieldnorms_reader(field);
    // Stands in when scoring is off or the field has no norms, since PhraseScorer takes a reader
    // either way.
    if (!fieldnorms) fieldnorms = FieldNormReader::constant(reader.max_doc(), 1);
    return std::make_unique<PhraseScorer>(std::move(postings), slop_, std::move(*fieldnorms),
                                          bm25_.boost_by(boost), count_frequency);
  }

  std::vector<std::pair<uint32_t, Term>> terms_;
  uint32_t slop_;
  Bm25Weight bm25_;
  bool scoring_;
};

}  // namespace

// Delegating sends these terms through the same checks as the other constructor.
PhraseQuery::PhraseQuery(const std::vector<Term>& terms)
    : PhraseQuery(with_default_positions(terms), 0) {}

PhraseQuery::PhraseQuery(std::vector<std::pair<uint32_t, Term>> terms, uint32_t slop)
    : terms_(std::move(terms)), slop_(slop) {
  if (terms_.size() < 2)
    VL_PANIC("A phrase query is required to have strictly more than one term.");
  // Reading the front term is valid only after the size check above.
  const Field field = terms_.front().second.field();
  for (const auto& entry : terms_) {
    if (entry.second.field() != field) {
      VL_PANIC("All terms from a phrase query must belong to the same field");
    }
  }
  // PhraseScorer subtracts each position from that of the last term in unsigned arithmetic, so the
  // greatest position must come last or the difference wraps. The stable sort keeps terms at the
  // same position in the order given.
  std::stable_sort(terms_.begin(), terms_.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
}

Result<WeightPtr> PhraseQuery::weight(const ScoringSetting& scoring) const {
  VL_TRY(check_phrase_field(scoring.schema(), field()));
  if (!scoring.is_scoring_enabled()) {
    // No collection statistics are read on this path; the placeholder only fills the weight's
    // slot.
    return WeightPtr(
        std::make_unique<PhraseWeight>(terms_, slop_, Bm25Weight::placeholder(), false));
  }
  std::vector<Term> terms;
  // A term that occurs twice in the phrase is passed twice, and so enters the weight twice.
  for (const auto& entry_term : terms_) {
    terms.push_back(entry_term.second);
  }
  VL_TRY_ASSIGN(Bm25Weight bm25, Bm25Weight::for_terms(scoring.statistics(), terms));
  return WeightPtr(std::make_unique<PhraseWeight>(terms_, slop_, std::move(bm25), true));
}

// Visits terms by position, repeated ones as often as they occur in the phrase.
void PhraseQuery::query_terms(const TermVisitor& visitor) const {
  for (const auto& entry : terms_) {
    visitor(entry.second, true);
  }
}

std::string PhraseQuery::debug_string() const {
  std::string out =
      "PhraseQuery { field: Field(" + std::to_string(field().field_id()) + "), phrase_terms: [";
  for (size_t i = 0; i < terms_.size(); ++i) {
    if (i > 0) out += ", ";
    out += "(" + std::to_string(terms_[i].first) + ", " + term_debug_string(terms_[i].second) + ")";
  }
  out += "], slop: " + std::to_string(slop_) + " }";
  return out;
}

}  // namespace vorlane
