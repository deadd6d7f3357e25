#include "vorlane/query/boolean_query.h"

#include <algorithm>
#include <bit>
#include <optional>
#include <vector>

#include "vorlane/query/exclude.h"
#include "vorlane/query/intersection.h"
#include "vorlane/query/term_scorer.h"
#include "vorlane/query/union_scorer.h"
#include "vorlane/segment/alive_bitset.h"
#include "vorlane/segment/segment_reader.h"

namespace vorlane {
namespace {

bool has_must(const std::vector<std::pair<Occur, WeightPtr>>& weights) {
  return std::any_of(weights.begin(), weights.end(),
                     [](const auto& clause) { return clause.first == Occur::kMust; });
}

bool all_must(const std::vector<std::pair<Occur, WeightPtr>>& weights) {
  return std::all_of(weights.begin(), weights.end(),
                     [](const auto& clause) { return clause.first == Occur::kMust; });
}

// Intersections whose smallest clause is at least this fraction of the largest are counted
// through bit sets; below it, leapfrogging from the small clause skips most of the others.
constexpr uint64_t kBitSetCountRatio = 16;

// Sets the bit of every document of `docs` from its current one on.
void mark_all(DocSet& docs, std::vector<uint64_t>& words) {
  DocBuffer buffer;
  for (size_t n = docs.fill_buffer(buffer); n != 0; n = docs.fill_buffer(buffer)) {
    for (size_t i = 0; i < n; ++i) {
      const size_t word = buffer[i] / 64;
      // Postings never hold a document past the segment's end; a damaged file must not
      // write past the set either.
      if (word < words.size()) words[word] |= uint64_t{1} << (buffer[i] % 64);
    }
    if (n < buffer.size()) break;
  }
}

bool all_should(const std::vector<std::pair<Occur, WeightPtr>>& weights) {
  return std::all_of(weights.begin(), weights.end(),
                     [](const auto& clause) { return clause.first == Occur::kShould; });
}

class BooleanWeight final : public Weight {
 public:
  BooleanWeight(std::vector<std::pair<Occur, WeightPtr>> weights, bool scoring)
      : weights_(std::move(weights)), scoring_(scoring) {}

  Result<ScorerPtr> scorer(const SegmentReader& reader, Score boost) const override {
    // Without scores, Should clauses beside Must clauses could only have added to the
    // score: they are not even opened.
    const bool skip_should = !scoring_ && has_must(weights_);
    std::vector<std::pair<Occur, ScorerPtr>> clauses;
    for (const auto& [occur, weight] : weights_) {
      if (skip_should && occur == Occur::kShould) continue;
      VL_TRY_ASSIGN(ScorerPtr scorer, weight->scorer(reader, boost));
      clauses.emplace_back(occur, std::move(scorer));
    }
    return combine_boolean_scorers(std::move(clauses), scoring_);
  }

  Result<Explanation> explain(const SegmentReader& reader, DocId doc) const override {
    VL_TRY_ASSIGN(const ScorerPtr scorer, this->scorer(reader, 1.0f));
    if (scorer->seek(doc) != doc) {
      VL_TRY(docset_status(*scorer));
      return does_not_match(doc);
    }
    Explanation explanation("BooleanQuery, sum of ...", scorer->score());
    for (const auto& [occur, weight] : weights_) {
      if (occur == Occur::kMustNot) continue;
      Result<Explanation> clause = weight->explain(reader, doc);
      if (clause.ok()) explanation.add_detail(std::move(clause).value());
    }
    return explanation;
  }

  // A union whose largest clause dwarfs the others (a word frequent in one field and rare
  // in the rest) is counted as that clause's count plus the documents of the others that
  // it and the clauses before them lack: the large clause is never walked.
  Result<uint32_t> count(const SegmentReader& reader) const override {
    if (weights_.size() >= 2 && all_must(weights_)) return count_intersection(reader);
    const bool should_only = all_should(weights_);
    if (!should_only || reader.alive_bitset() != nullptr) return Weight::count(reader);
    // A word of a search over several fields is often in one field of a segment or in
    // none: clauses known to be empty open nothing, and a single clause left whose count
    // is known is the answer.
    std::vector<size_t> open;  // the clauses that may match
    std::optional<uint32_t> last_known;
    for (size_t i = 0; i < weights_.size(); ++i) {
      VL_TRY_ASSIGN(const std::optional<uint32_t> known, weights_[i].second->known_count(reader));
      if (known && *known == 0) continue;
      open.push_back(i);
      last_known = known;
    }
    if (open.empty()) return uint32_t(0);
    if (open.size() == 1 && last_known) return *last_known;
    std::vector<std::pair<size_t, ScorerPtr>> scorers;  // clause index, scorer
    for (const size_t i : open) {
      VL_TRY_ASSIGN(ScorerPtr scorer, weights_[i].second->scorer(reader, 1.0f));
      VL_TRY(docset_status(*scorer));
      if (scorer->doc() != kEndOfDocs) scorers.emplace_back(i, std::move(scorer));
    }
    if (scorers.empty()) return uint32_t(0);
    std::stable_sort(scorers.begin(), scorers.end(), [](const auto& a, const auto& b) {
      return a.second->size_hint() > b.second->size_hint();
    });
    uint64_t rest = 0;
    for (size_t i = 1; i < scorers.size(); ++i) {
      rest += scorers[i].second->size_hint();
    }
    if (rest * 4 > scorers.front().second->size_hint()) {
      std::vector<ScorerPtr> all;
      for (auto& entry : scorers) {
        all.push_back(std::move(entry.second));
      }
      return make_union(std::move(all), false)->count(nullptr);
    }
    VL_TRY_ASSIGN(uint32_t n, weights_[scorers.front().first].second->count(reader));
    Scorer& large = *scorers.front().second;
    std::vector<ScorerPtr> small;
    for (size_t i = 1; i < scorers.size(); ++i) {
      small.push_back(std::move(scorers[i].second));
    }
    const ScorerPtr others = make_union(std::move(small), false);
    for (DocId doc = others->doc(); doc != kEndOfDocs; doc = others->advance()) {
      if (large.seek(doc) != doc) ++n;
    }
    VL_TRY(docset_status(large));
    VL_TRY(docset_status(*others));
    return n;
  }

  // A scored union of term scorers prunes with Block-Max WAND; anything else scores every
  // document.
  Result<void> for_each_pruning(Score threshold, const SegmentReader& reader,
                                const PruningCallback& callback) const override {
    const bool should_only = all_should(weights_);
    if (!scoring_ || !should_only) return Weight::for_each_pruning(threshold, reader, callback);
    std::vector<ScorerPtr> scorers;
    bool all_terms = true;
    for (const auto& clause : weights_) {
      VL_TRY_ASSIGN(ScorerPtr scorer, clause.second->scorer(reader, 1.0f));
      // A term absent from the segment adds nothing to the union.
      if (scorer->doc() == kEndOfDocs && scorer->error() == nullptr) continue;
      const auto* term = dynamic_cast<const TermScorer*>(scorer.get());
      if (term == nullptr || !term->reads_freqs()) all_terms = false;
      scorers.push_back(std::move(scorer));
    }
    if (!all_terms) {
      ScorerPtr combined = make_union(std::move(scorers), true);
      return for_each_pruning_scorer(threshold, *combined, callback);
    }
    std::vector<std::unique_ptr<TermScorer>> terms;
    for (ScorerPtr& scorer : scorers) {
      terms.emplace_back(static_cast<TermScorer*>(scorer.release()));
    }
    if (terms.size() == 1) return for_each_pruning_term(threshold, *terms.front(), callback);
    return block_wand(std::move(terms), threshold, callback);
  }

 private:
  // An intersection of clauses of similar size (two words, each searched in several
  // fields) is counted by marking each clause's documents in a bit set and ANDing the
  // sets: one pass over each clause, where leapfrogging would seek into every union of
  // fields once per candidate.
  Result<uint32_t> count_intersection(const SegmentReader& reader) const {
    // Each clause's documents come from its scorer, or, for a union, from the scorers of
    // its parts, marked into one set: the union itself is never walked.
    struct ClauseDocs {
      std::vector<ScorerPtr> parts;
      uint64_t size = 0;  // an upper estimate
    };
    std::vector<ClauseDocs> clauses;
    for (const auto& clause : weights_) {
      std::vector<const Weight*> parts;
      const auto* boolean = dynamic_cast<const BooleanWeight*>(clause.second.get());
      if (boolean != nullptr && !boolean->weights_.empty() && all_should(boolean->weights_)) {
        for (const auto& part : boolean->weights_) {
          parts.push_back(part.second.get());
        }
      } else {
        parts.push_back(clause.second.get());
      }
      ClauseDocs docs;
      for (const Weight* part : parts) {
        VL_TRY_ASSIGN(ScorerPtr scorer, part->scorer(reader, 1.0f));
        VL_TRY(docset_status(*scorer));
        if (scorer->doc() == kEndOfDocs) continue;
        docs.size += scorer->size_hint();
        docs.parts.push_back(std::move(scorer));
      }
      if (docs.parts.empty()) return uint32_t(0);
      clauses.push_back(std::move(docs));
    }
    std::stable_sort(clauses.begin(), clauses.end(),
                     [](const ClauseDocs& a, const ClauseDocs& b) { return a.size < b.size; });
    if (clauses.front().size * kBitSetCountRatio < clauses.back().size) {
      return Weight::count(reader);
    }
    const size_t num_words = (size_t(reader.max_doc()) + 63) / 64;
    std::vector<uint64_t> common(num_words);
    std::vector<uint64_t> marked(num_words);
    for (size_t i = 0; i < clauses.size(); ++i) {
      std::vector<uint64_t>& into = i == 0 ? common : marked;
      if (i != 0) std::fill(marked.begin(), marked.end(), 0);
      for (const ScorerPtr& part : clauses[i].parts) {
        mark_all(*part, into);
        VL_TRY(docset_status(*part));
      }
      if (i == 0) continue;
      for (size_t w = 0; w < num_words; ++w) {
        common[w] &= marked[w];
      }
    }
    const AliveBitSet* alive = reader.alive_bitset();
    uint32_t n = 0;
    for (size_t w = 0; w < num_words; ++w) {
      uint64_t bits = common[w];
      if (alive == nullptr) {
        n += uint32_t(std::popcount(bits));
        continue;
      }
      while (bits != 0) {
        const DocId doc = DocId(w * 64 + size_t(std::countr_zero(bits)));
        if (alive->is_alive(doc)) ++n;
        bits &= bits - 1;
      }
    }
    return n;
  }

  std::vector<std::pair<Occur, WeightPtr>> weights_;
  bool scoring_;
};

}  // namespace

ScorerPtr combine_boolean_scorers(std::vector<std::pair<Occur, ScorerPtr>> clauses, bool scoring) {
  std::vector<ScorerPtr> must;
  std::vector<ScorerPtr> should;
  std::vector<ScorerPtr> must_not;
  for (auto& [occur, scorer] : clauses) {
    switch (occur) {
      case Occur::kMust:
        must.push_back(std::move(scorer));
        break;
      case Occur::kShould:
        should.push_back(std::move(scorer));
        break;
      case Occur::kMustNot:
        must_not.push_back(std::move(scorer));
        break;
    }
  }
  ScorerPtr positive;
  if (!must.empty()) {
    positive = make_intersection(std::move(must));
    if (!should.empty() && scoring) {
      positive = std::make_unique<RequiredOptionalScorer>(std::move(positive),
                                                          make_union(std::move(should), true));
    }
  } else if (!should.empty()) {
    positive = make_union(std::move(should), scoring);
  } else {
    return std::make_unique<EmptyScorer>();
  }
  if (must_not.empty()) return positive;
  return std::make_unique<Exclude>(std::move(positive), make_union(std::move(must_not), false));
}

BooleanQuery BooleanQuery::intersection(std::vector<QueryPtr> queries) {
  std::vector<Clause> clauses;
  for (QueryPtr& query : queries) {
    clauses.emplace_back(Occur::kMust, std::move(query));
  }
  return BooleanQuery(std::move(clauses));
}

BooleanQuery BooleanQuery::union_of(std::vector<QueryPtr> queries) {
  std::vector<Clause> clauses;
  for (QueryPtr& query : queries) {
    clauses.emplace_back(Occur::kShould, std::move(query));
  }
  return BooleanQuery(std::move(clauses));
}

Result<WeightPtr> BooleanQuery::weight(const ScoringSetting& scoring) const {
  std::vector<std::pair<Occur, WeightPtr>> weights;
  weights.reserve(clauses_.size());
  for (const auto& [occur, query] : clauses_) {
    VL_TRY_ASSIGN(WeightPtr weight, query->weight(scoring));
    weights.emplace_back(occur, std::move(weight));
  }
  return WeightPtr(
      std::make_unique<BooleanWeight>(std::move(weights), scoring.is_scoring_enabled()));
}

void BooleanQuery::query_terms(const TermVisitor& visitor) const {
  for (const auto& clause : clauses_) {
    clause.second->query_terms(visitor);
  }
}

QueryPtr BooleanQuery::clone() const {
  std::vector<Clause> clauses;
  clauses.reserve(clauses_.size());
  for (const auto& [occur, query] : clauses_) {
    clauses.emplace_back(occur, query->clone());
  }
  return std::make_unique<BooleanQuery>(std::move(clauses));
}

std::string BooleanQuery::debug_string() const {
  std::string out = "BooleanQuery { subqueries: [";
  for (size_t i = 0; i < clauses_.size(); ++i) {
    if (i > 0) out += ", ";
    out += "(";
    out += occur_name(clauses_[i].first);
    out += ", " + clauses_[i].second->debug_string() + ")";
  }
  out += "] }";
  return out;
}

}  // namespace vorlane
