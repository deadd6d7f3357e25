/*
 * Serves queries that match every document or none. The weight for every document builds an
 * AllScorer, which holds no postings: its state is one document id that runs from 0 up to max_doc
 * and then to kEndOfDocs, so moving, filling buffers and plain counting are arithmetic on that id.
 */
#include "vorlane/query/all_query.h"

#include "vorlane/segment/segment_reader.h"

namespace vorlane {
namespace {

class AllWeight final : public Weight {
 public:
  Result<ScorerPtr> scorer(const SegmentReader& reader, Score boost) const override {
    return ScorerPtr(std::make_unique<AllScorer>(reader.max_doc(), boost));
  }
  Result<Explanation> explain(const SegmentReader& reader, DocId doc) const override {
    if (doc >= reader.max_doc()) return does_not_match(doc);
    return Explanation("AllQuery", 1.0f);
  }
  // The answer comes from the reader alone, with no scorer built or walked.
  Result<uint32_t> count(const SegmentReader& reader) const override { return reader.num_docs(); }
};

class EmptyWeight final : public Weight {
 public:
  Result<ScorerPtr> scorer(const SegmentReader&, Score) const override {
    return ScorerPtr(std::make_unique<EmptyScorer>());
  }
  Result<Explanation> explain(const SegmentReader&, DocId doc) const override {
    return does_not_match(doc);
  }
  Result<uint32_t> count(const SegmentReader&) const override { return 0u; }
};

}  // namespace

DocId AllScorer::advance() {
  if (doc_ == kEndOfDocs) return kEndOfDocs;
  return doc_ = (doc_ + 1 < max_doc_ ? doc_ + 1 : kEndOfDocs);
}

DocId AllScorer::seek(DocId target) {
  if (doc_ >= target) return doc_;
  return doc_ = (target < max_doc_ ? target : kEndOfDocs);
}

size_t AllScorer::fill_buffer(DocBuffer& buffer) {
  if (doc_ == kEndOfDocs) return 0;
  const size_t n = std::min<size_t>(buffer.size(), max_doc_ - doc_);
  for (size_t i = 0; i < n; ++i) {
    buffer[i] = doc_ + DocId(i);
  }
  // With max_doc 100 and a buffer of 64, the first call writes 0 to 63 and leaves doc_ at 64; the
  // second writes 36 ids and ends.
  doc_ = doc_ + DocId(n) < max_doc_ ? doc_ + DocId(n) : kEndOfDocs;
  return n;
}

uint32_t AllScorer::count(const AliveBitSet* alive) {
  // Without a bit set, the remaining ids are counted by subtraction, the current one included: at
  // document 3 of 10 the result is 7.
  if (alive != nullptr) return DocSet::count(alive);
  const uint32_t n = doc_ == kEndOfDocs ? 0 : max_doc_ - doc_;
  doc_ = kEndOfDocs;
  return n;
}

Result<WeightPtr> AllQuery::weight(const ScoringSetting&) const {
  return WeightPtr(std::make_unique<AllWeight>());
}

Result<WeightPtr> EmptyQuery::weight(const ScoringSetting&) const {
  return WeightPtr(std::make_unique<EmptyWeight>());
}

}  // namespace vorlane
