#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "vorlane/core/result.h"
#include "vorlane/core/types.h"
#include "vorlane/query/explanation.h"
#include "vorlane/query/scorer.h"

namespace vorlane {

class SegmentReader;

using DocScoreCallback = std::function<void(DocId doc, Score score)>;
using DocBlockCallback = std::function<void(std::span<const DocId> docs)>;
// Returns the threshold for the following documents (at least the one it was given).
using PruningCallback = std::function<Score(DocId doc, Score score)>;

// A query prepared for a search: the query with its index-wide statistics. One weight
// serves every segment of the search. Immutable; thread-safe.
//
// Iteration reports deleted documents too (collectors filter them); every operation
// fails with the error of corrupt segment data it meets.
class Weight {
 public:
  virtual ~Weight() = default;

  // The matching documents of one segment, each score multiplied by `boost`.
  virtual Result<ScorerPtr> scorer(const SegmentReader& reader, Score boost) const = 0;
  // How `doc` scores. Fails with kInvalidArgument "Document #({doc}) does not match"
  // when it does not match.
  virtual Result<Explanation> explain(const SegmentReader& reader, DocId doc) const = 0;
  // The number of matching alive documents.
  virtual Result<uint32_t> count(const SegmentReader& reader) const;
  // The same when it costs no more than a dictionary lookup (no postings opened, no
  // documents visited); nothing when only count() can tell.
  virtual Result<std::optional<uint32_t>> known_count(const SegmentReader& reader) const;
  // Calls back with every matching document and its score, in increasing doc order.
  virtual Result<void> for_each(const SegmentReader& reader,
                                const DocScoreCallback& callback) const;
  // Calls back with the matching documents in blocks of up to kDocBufferLen, stopping after
  // the first block that is not full (so the last call may carry no documents).
  virtual Result<void> for_each_no_score(const SegmentReader& reader,
                                         const DocBlockCallback& callback) const;
  // Calls back only with documents whose score exceeds the threshold; the callback
  // returns the raised threshold. Used by top-k collection.
  virtual Result<void> for_each_pruning(Score threshold, const SegmentReader& reader,
                                        const PruningCallback& callback) const;
};

using WeightPtr = std::unique_ptr<Weight>;

// The default iterations over one scorer; each returns the error the scorer met.
Result<void> for_each_scorer(Scorer& scorer, const DocScoreCallback& callback);
Result<void> for_each_docset_buffered(DocSet& docset, const DocBlockCallback& callback);
Result<void> for_each_pruning_scorer(Score threshold, Scorer& scorer,
                                     const PruningCallback& callback);

// The error of explain() for a document that does not match.
Error does_not_match(DocId doc);
// The error `docset` met, as a result.
Result<void> docset_status(const DocSet& docset);

}  // namespace vorlane
