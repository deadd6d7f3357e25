/*
 * Supplies the default ways to run a weight over one segment. Apart from known_count(), each
 * Weight method here asks for a scorer with a boost of 1, then counts its documents or passes it
 * to the free function that walks it and calls back. The walks ask docset_status() for an error
 * only after the last document, so a callback may have received documents before a failure is
 * returned.
 */
#include "vorlane/query/weight.h"

#include <string>

#include "vorlane/segment/segment_reader.h"

namespace vorlane {

Result<void> docset_status(const DocSet& docset) {
  if (const Error* error = docset.error()) return *error;
  return ok_result();
}

Error does_not_match(DocId doc) {
  return Error::invalid_argument("Document #(" + std::to_string(doc) + ") does not match");
}

Result<void> for_each_scorer(Scorer& scorer, const DocScoreCallback& callback) {
  for (DocId doc = scorer.doc(); doc != kEndOfDocs; doc = scorer.advance()) {
    callback(doc, scorer.score());
  }
  return docset_status(scorer);
}

Result<void> for_each_docset_buffered(DocSet& docset, const DocBlockCallback& callback) {
  DocBuffer buffer;
  while (true) {
    const size_t n = docset.fill_buffer(buffer);
    // The span points into the local buffer, which the next fill overwrites, so a callback must
    // copy what it wants to keep.
    callback(std::span<const DocId>(buffer.data(), n));
    if (n != buffer.size()) break;
  }
  return docset_status(docset);
}

Result<void> for_each_pruning_scorer(Score threshold, Scorer& scorer,
                                     const PruningCallback& callback) {
  for (DocId doc = scorer.doc(); doc != kEndOfDocs; doc = scorer.advance()) {
    const Score score = scorer.score();
    // The comparison is strict: at threshold 2.0 a score of 2.0 is not reported. The returned
    // threshold applies from the next document on.
    if (score > threshold) threshold = callback(doc, score);
  }
  return docset_status(scorer);
}

Result<uint32_t> Weight::count(const SegmentReader& reader) const {
  VL_TRY_ASSIGN(const ScorerPtr scorer, this->scorer(reader, 1.0f));
  const uint32_t n = scorer->count(reader.alive_bitset());
  // A scorer that met an error may have counted only part of its documents, so n is returned only
  // after this check.
  VL_TRY(docset_status(*scorer));
  return n;
}

Result<std::optional<uint32_t>> Weight::known_count(const SegmentReader&) const {
  // An empty optional means the count is unknown, which differs from a known count of 0.
  return std::optional<uint32_t>();
}

Result<void> Weight::for_each(const SegmentReader& reader, const DocScoreCallback& callback) const {
  VL_TRY_ASSIGN(const ScorerPtr scorer, this->scorer(reader, 1.0f));
  return for_each_scorer(*scorer, callback);
}

Result<void> Weight::for_each_no_score(const SegmentReader& reader,
                                       const DocBlockCallback& callback) const {
  VL_TRY_ASSIGN(const ScorerPtr scorer, this->scorer(reader, 1.0f));
  return for_each_docset_buffered(*scorer, callback);
}

Result<void> Weight::for_each_pruning(Score threshold, const SegmentReader& reader,
                                      const PruningCallback& callback) const {
  VL_TRY_ASSIGN(const ScorerPtr scorer, this->scorer(reader, 1.0f));
  return for_each_pruning_scorer(threshold, *scorer, callback);
}

}  // namespace vorlane
