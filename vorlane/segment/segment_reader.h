#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "vorlane/columnar/column_window_stats.h"
#include "vorlane/core/result.h"
#include "vorlane/core/types.h"
#include "vorlane/directory/composite_file.h"
#include "vorlane/fastfield/fast_field_readers.h"
#include "vorlane/fieldnorm/fieldnorm_reader.h"
#include "vorlane/index/segment.h"
#include "vorlane/postings/inverted_index_reader.h"
#include "vorlane/schema/schema.h"
#include "vorlane/segment/alive_bitset.h"
#include "vorlane/store/store_reader.h"

namespace vorlane {

// Read access to the files of one segment: term dictionaries, postings and positions per
// field (each field opened on first use, then cached), fast fields, field norms, the
// document store and, when documents were deleted, the alive bit set. Copies share the
// opened files, which stay open as long as any copy lives. Immutable apart from the cache;
// thread-safe.
class SegmentReader {
 public:
  // Opens the segment's files through its index's directory. Fails with the directory's
  // kOpenRead errors and with kDataCorrupted for damaged section indexes, fast-field
  // footers or alive bit sets.
  static Result<SegmentReader> open(const Segment& segment);

  SegmentId segment_id() const { return state_->segment_id; }
  // The opstamp of the segment's deletions; none without deletions.
  std::optional<Opstamp> delete_opstamp() const { return state_->delete_opstamp; }
  const Schema& schema() const { return state_->schema; }

  // Documents ever added to the segment, deleted ones included.
  uint32_t max_doc() const { return state_->max_doc; }
  // Documents that are alive.
  uint32_t num_docs() const {
    return alive_bitset() ? alive_bitset()->num_alive_docs() : max_doc();
  }
  uint32_t num_deleted_docs() const { return max_doc() - num_docs(); }
  // The alive documents, or null when nothing is deleted.
  const AliveBitSet* alive_bitset() const { return state_->alive.get(); }
  bool is_deleted(DocId doc) const { return alive_bitset() && alive_bitset()->is_deleted(doc); }

  // The inverted index of `field`, opened on first use. Errors as
  // InvertedIndexReader::open; a failed open is not cached.
  Result<std::shared_ptr<const InvertedIndexReader>> inverted_index(Field field) const;

  const FastFieldReaders& fast_fields() const { return state_->fast_fields; }
  // The window statistics of the u64 fast field `name` (see ColumnWindowStats), computed on
  // first use and then shared by every search of this segment. Fails as
  // FastFieldReaders::u64; a failure is not cached.
  Result<std::shared_ptr<const ColumnWindowStats>> fast_field_window_stats(
      std::string_view name) const;
  const FieldNormReaders& fieldnorms_readers() const { return state_->fieldnorms; }
  // The field norms of `field`; nothing when the segment keeps none for it.
  std::optional<FieldNormReader> fieldnorms_reader(Field field) const {
    return state_->fieldnorms.get_field(field);
  }

  // A new reader of the document store keeping `cache_num_blocks` decompressed blocks.
  // Errors as StoreReader::open.
  Result<StoreReader> get_store_reader(size_t cache_num_blocks) const {
    return StoreReader::open(state_->store, cache_num_blocks);
  }
  // The same, keeping its blocks in `cache` under the segment's id.
  Result<StoreReader> get_store_reader(const SharedBlockCache& cache) const {
    return StoreReader::open(state_->store, cache, state_->segment_id.bytes());
  }

 private:
  struct State {
    explicit State(SegmentId id) : segment_id(id) {}

    SegmentId segment_id;
    std::optional<Opstamp> delete_opstamp;
    Schema schema;
    uint32_t max_doc = 0;
    std::shared_ptr<const AliveBitSet> alive;  // null without deletions
    CompositeFile terms;
    CompositeFile postings;
    CompositeFile positions;
    FastFieldReaders fast_fields;
    FieldNormReaders fieldnorms;
    FileSlice store;

    std::mutex mu;
    std::map<Field, std::shared_ptr<const InvertedIndexReader>> inverted;  // guarded by mu
    std::map<std::string, std::shared_ptr<const ColumnWindowStats>, std::less<>>
        window_stats;  // guarded by mu
  };

  explicit SegmentReader(std::shared_ptr<State> state) : state_(std::move(state)) {}

  std::shared_ptr<State> state_;
};

}  // namespace vorlane
