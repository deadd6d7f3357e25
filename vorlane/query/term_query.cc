/*
 * Finds the documents holding one term and scores them with BM25, or merely lists them when
 * scoring is off. TermQuery::weight() checks the field and settles the scoring mode once; the
 * resulting TermWeight then serves segment after segment. Scoring, explaining and pruning go
 * through term_scorer(), while counting needs only the dictionary entry if the segment has no
 * alive bitset. Both routes look the term up through term_info(), whose per-segment cache is the
 * only state that changes and is guarded by a mutex.
 */
#include "vorlane/query/term_query.h"

#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "vorlane/core/log.h"
#include "vorlane/query/term_scorer.h"
#include "vorlane/segment/segment_reader.h"

namespace vorlane {
namespace {

// Keeps its own copy of the term and the BM25 weight. With scoring_ false the weight is a
// placeholder and the scores carry no meaning.
class TermWeight final : public Weight {
 public:
  TermWeight(Term term, IndexRecordOption option, Bm25Weight bm25, bool scoring)
      : term_(std::move(term)), option_(option), bm25_(std::move(bm25)), scoring_(scoring) {}

  Result<ScorerPtr> scorer(const SegmentReader& reader, Score boost) const override {
    VL_TRY_ASSIGN(std::unique_ptr<TermScorer> scorer, term_scorer(reader, boost));
    if (!scorer) return ScorerPtr(std::make_unique<EmptyScorer>());
    return ScorerPtr(std::move(scorer));
  }

  Result<Explanation> explain(const SegmentReader& reader, DocId doc) const override {
    VL_TRY_ASSIGN(std::unique_ptr<TermScorer> scorer, term_scorer(reader, 1.0f));
    if (!scorer || scorer->seek(doc) != doc) {
      // A failed read can also end the seek early, so the error is reported before the document is
      // called a non-match.
      if (scorer) VL_TRY(docset_status(*scorer));
      return does_not_match(doc);
    }
    return scorer->explain();
  }

  Result<uint32_t> count(const SegmentReader& reader) const override {
    VL_TRY_ASSIGN(const std::optional<uint32_t> known, known_count(reader));
    // Without a known count the base class does the counting.
    if (known) return *known;
    return Weight::count(reader);
  }

  Result<std::optional<uint32_t>> known_count(const SegmentReader& reader) const override {
    // doc_freq comes from the dictionary and takes no account of the alive bitset, so with one
    // present the number is left unknown rather than given too high.
    if (reader.alive_bitset() != nullptr) return std::optional<uint32_t>();
    VL_TRY_ASSIGN(const auto inverted, reader.inverted_index(term_.field()));
    const std::optional<TermInfo> info = term_info(reader, *inverted);
    // A term missing from the segment is a known count of 0, which differs from the empty optional
    // above.
    return std::optional<uint32_t>(info ? info->doc_freq : 0u);
  }

  Result<void> for_each_pruning(Score threshold, const SegmentReader& reader,
                                const PruningCallback& callback) const override {
    VL_TRY_ASSIGN(std::unique_ptr<TermScorer> scorer, term_scorer(reader, 1.0f));
    // A segment without the term succeeds without calling the callback.
    if (!scorer) return ok_result();
    return for_each_pruning_term(threshold, *scorer, callback);
  }

  // The scorer of the term in one segment; null when the segment lacks the term.
  Result<std::unique_ptr<TermScorer>> term_scorer(const SegmentReader& reader, Score boost) const {
    VL_TRY_ASSIGN(const auto inverted, reader.inverted_index(term_.field()));
    // Without scores only document ids are decoded.
    const IndexRecordOption option = scoring_ ? option_ : IndexRecordOption::kBasic;
    const std::optional<TermInfo> info = term_info(reader, *inverted);
    if (!info) return std::unique_ptr<TermScorer>();
    VL_TRY_ASSIGN(SegmentPostings postings, inverted->read_postings_from_terminfo(*info, option));
    std::optional<FieldNormReader> fieldnorms;
    if (scoring_) fieldnorms = reader.fieldnorms_reader(term_.field());
    // Stands in when scoring is off or the field has no norms: every document then counts as
    // having the same length.
    if (!fieldnorms) fieldnorms = FieldNormReader::constant(reader.max_doc(), 1);
    // The mean number of tokens per document: 300 tokens in 100 documents give 3.0. An empty
    // segment gives 0 instead of dividing by zero.
    const float segment_average =
        reader.max_doc() == 0 ? 0.0f
                              : float(inverted->total_num_tokens()) / float(reader.max_doc());
    return std::make_unique<TermScorer>(std::move(postings), std::move(*fieldnorms),
                                        bm25_.boost_by(boost), segment_average);
  }

 private:
  // The term's entry in the segment's dictionary. A search asks for the same segment
  // several times (a scorer for the page's windows, its count, a second scorer for windows
  // out of order), and one lookup walks the dictionary's automaton and a block of it.
  std::optional<TermInfo> term_info(const SegmentReader& reader,
                                    const InvertedIndexReader& inverted) const {
    const SegmentId id = reader.segment_id();
    {
      std::scoped_lock lock(mu_);
      // A stored entry may be an empty optional, so a term known to be absent is not looked up
      // again either.
      for (const auto& [segment, info] : term_infos_) {
        if (segment == id) return info;
      }
    }
    // The lookup runs outside the lock, so other threads need not wait for it. Two threads may
    // then both miss and append the same segment; the scan above returns the first of the two
    // equal entries.
    std::optional<TermInfo> info = inverted.get_term_info(term_);
    std::scoped_lock lock(mu_);
    term_infos_.emplace_back(id, info);
    return info;
  }

  Term term_;
  IndexRecordOption option_;
  Bm25Weight bm25_;
  bool scoring_;
  // Mutable because the const methods fill the cache; mu_ guards term_infos_, and the other
  // members stay as constructed.
  mutable std::mutex mu_;
  mutable std::vector<std::pair<SegmentId, std::optional<TermInfo>>> term_infos_;
};

}  // namespace

Result<void> check_field_indexed(const Schema& schema, Field field) {
  // The id is checked before get_field_entry() is asked for it, so an unknown field gives a
  // not-found error and a known but unindexed one a schema error.
  if (field.field_id() >= schema.num_fields()) {
    return Error::field_not_found("Field(" + std::to_string(field.field_id()) + ")");
  }
  const FieldEntry& entry = schema.get_field_entry(field);
  if (!entry.is_indexed()) {
    return Error::schema("Field " + vorlane::quoted(entry.name()) + " is not indexed.");
  }
  return ok_result();
}

Result<WeightPtr> TermQuery::weight(const ScoringSetting& scoring) const {
  VL_TRY(check_field_indexed(scoring.schema(), term_.field()));
  // Without scoring the collection statistics are never consulted, and the query's own record
  // option gives way to plain document ids.
  if (!scoring.is_scoring_enabled()) {
    return WeightPtr(std::make_unique<TermWeight>(term_, IndexRecordOption::kBasic,
                                                  Bm25Weight::placeholder(), false));
  }
  VL_TRY_ASSIGN(Bm25Weight bm25, Bm25Weight::for_terms(scoring.statistics(), {&term_, 1}));
  return WeightPtr(std::make_unique<TermWeight>(term_, option_, std::move(bm25), true));
}

}  // namespace vorlane
