#pragma once

// A RAM index built segment by segment with the engine's segment writer, each segment
// committed at once, for tests of queries, searchers and readers.

#include <vector>

#include "vorlane/index/index.h"
#include "vorlane/index/index_meta.h"
#include "vorlane/index/segment.h"
#include "vorlane/indexer/segment_writer.h"
#include "vorlane/reader/index_reader.h"
#include "vorlane/reader/searcher.h"
#include "vorlane/segment/alive_bitset.h"

namespace vorlane::testing_search {

class TestIndex {
 public:
  explicit TestIndex(Schema schema) : index_(Index::create_in_ram(std::move(schema))) {}

  const Index& index() const { return index_; }
  const Schema& schema() const { return index_.schema(); }

  // Writes `docs` as one new segment (nothing for an empty list) and commits.
  Result<void> add_segment(std::vector<VorlaneDocument> docs) {
    if (docs.empty()) return commit();
    const Segment segment = index_.new_segment();
    VL_TRY_ASSIGN(SegmentWriter writer, SegmentWriter::for_segment(16'000'000, segment));
    for (VorlaneDocument& doc : docs) {
      VL_TRY(writer.add_document(AddOperation{++opstamp_, std::move(doc)}));
    }
    VL_TRY(std::move(writer).finalize());
    segments_.push_back(segment.meta().with_max_doc(uint32_t(docs.size())));
    return commit();
  }

  // Marks `deleted` of segment `ord` deleted (writes its delete file) and commits.
  Result<void> delete_docs(size_t ord, const std::vector<DocId>& deleted) {
    const AliveBitSet alive = AliveBitSet::from_deleted_docs(deleted, segments_[ord].max_doc());
    const Segment segment =
        index_.segment(segments_[ord]).with_delete_meta(alive.num_deleted_docs(), ++opstamp_);
    VL_TRY_ASSIGN(WritePtr out, segment.open_write(SegmentComponent::kDelete));
    VL_TRY(out->write(alive.serialize()));
    VL_TRY(out->terminate());
    segments_[ord] = segment.meta();
    return commit();
  }

  Result<void> commit() {
    IndexMeta meta;
    meta.index_settings = index_.settings();
    meta.segments = segments_;
    meta.schema = index_.schema();
    meta.opstamp = opstamp_;
    return save_metas(meta, index_.directory());
  }

  Result<Searcher> searcher() const {
    VL_TRY_ASSIGN(const IndexReader reader,
                  IndexReaderBuilder(index_).reload_policy(ReloadPolicy::kManual).try_into());
    return reader.searcher();
  }

 private:
  Index index_;
  std::vector<SegmentMeta> segments_;
  Opstamp opstamp_ = 0;
};

}  // namespace vorlane::testing_search
