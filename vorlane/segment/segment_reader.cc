#include "vorlane/segment/segment_reader.h"

#include <string>

namespace vorlane {
namespace {

Result<CompositeFile> open_composite(const Segment& segment, SegmentComponent component) {
  VL_TRY_ASSIGN(const FileSlice body, segment.open_read(component));
  return CompositeFile::open(body);
}

}  // namespace

Result<SegmentReader> SegmentReader::open(const Segment& segment) {
  const SegmentMeta& meta = segment.meta();
  auto state = std::make_shared<State>(meta.id());
  state->delete_opstamp = meta.delete_opstamp();
  state->schema = segment.schema();
  state->max_doc = meta.max_doc();

  VL_TRY_ASSIGN(state->terms, open_composite(segment, SegmentComponent::kTerms));
  VL_TRY_ASSIGN(state->postings, open_composite(segment, SegmentComponent::kPostings));
  VL_TRY_ASSIGN(state->positions, open_composite(segment, SegmentComponent::kPositions));
  VL_TRY_ASSIGN(const FileSlice fast, segment.open_read(SegmentComponent::kFastFields));
  VL_TRY_ASSIGN(state->fast_fields, FastFieldReaders::open(fast));
  VL_TRY_ASSIGN(const FileSlice fieldnorms, segment.open_read(SegmentComponent::kFieldNorms));
  VL_TRY_ASSIGN(state->fieldnorms, FieldNormReaders::open(fieldnorms));
  VL_TRY_ASSIGN(state->store, segment.open_read(SegmentComponent::kStore));

  if (meta.has_deletes()) {
    VL_TRY_ASSIGN(const FileSlice del, segment.open_read(SegmentComponent::kDelete));
    VL_TRY_ASSIGN(AliveBitSet alive, AliveBitSet::open(del.span()));
    // A bit set of another size would call documents alive that do not exist, or the
    // reverse; the meta and the file must agree.
    if (alive.max_doc() != meta.max_doc() || alive.num_deleted_docs() != meta.num_deleted_docs()) {
      return Error::data_corrupted("alive bitset of segment " + meta.id().short_uuid_string() +
                                   " covers " + std::to_string(alive.max_doc()) + " docs with " +
                                   std::to_string(alive.num_deleted_docs()) +
                                   " deleted, meta.json says " + std::to_string(meta.max_doc()) +
                                   " with " + std::to_string(meta.num_deleted_docs()));
    }
    state->alive = std::make_shared<const AliveBitSet>(std::move(alive));
  }
  return SegmentReader(std::move(state));
}

Result<std::shared_ptr<const InvertedIndexReader>> SegmentReader::inverted_index(
    Field field) const {
  {
    std::scoped_lock lock(state_->mu);
    const auto it = state_->inverted.find(field);
    if (it != state_->inverted.end()) return it->second;
  }
  // Opened outside the lock; two threads racing here open the field twice and keep the
  // first, which costs a little work but never blocks searches on other fields.
  VL_TRY_ASSIGN(InvertedIndexReader opened,
                InvertedIndexReader::open(state_->terms, state_->postings, state_->positions, field,
                                          state_->schema));
  auto reader = std::make_shared<const InvertedIndexReader>(std::move(opened));
  std::scoped_lock lock(state_->mu);
  return state_->inverted.emplace(field, std::move(reader)).first->second;
}

Result<std::shared_ptr<const ColumnWindowStats>> SegmentReader::fast_field_window_stats(
    std::string_view name) const {
  {
    std::scoped_lock lock(state_->mu);
    const auto it = state_->window_stats.find(name);
    if (it != state_->window_stats.end()) return it->second;
  }
  // Computed outside the lock, like the inverted indexes: a race costs a second scan.
  VL_TRY_ASSIGN(const Column<uint64_t> column, state_->fast_fields.u64(name));
  auto stats =
      std::make_shared<const ColumnWindowStats>(ColumnWindowStats::compute(column, max_doc()));
  std::scoped_lock lock(state_->mu);
  return state_->window_stats.emplace(std::string(name), std::move(stats)).first->second;
}

}  // namespace vorlane
