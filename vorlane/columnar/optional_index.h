#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "vorlane/columnar/column_type.h"
#include "vorlane/core/bytes.h"

namespace vorlane {

// The documents that have a value in an Optional column (optional_index_format.h), with
// rank (document -> value index) and select (value index -> document). Lookups read
// one block directly through a table of block numbers; sparse blocks use binary search.
// Opening checks every block, so lookups cannot leave the data or return documents
// outside [0, num_rows). Immutable; thread-safe; copy through shared_ptr.
class OptionalIndex {
 public:
  // `docs`: the members, strictly increasing and below `num_rows`.
  static void serialize(std::span<const DocId> docs, uint32_t num_rows, Bytes& out);
  // Fails with kDataCorrupted on any inconsistency of blocks, counts and lengths.
  static Result<OptionalIndex> open(OwnedBytes data);

  uint32_t num_rows() const { return num_rows_; }
  uint32_t num_non_nulls() const { return num_non_nulls_; }

  bool contains(DocId doc) const;
  // The number of members below `doc` (num_non_nulls() for doc >= num_rows()).
  RowId rank(DocId doc) const;
  // The value index of `doc`, or nothing when it has no value.
  std::optional<RowId> rank_if_exists(DocId doc) const;
  // The member with value index `rank`. REQUIRES: rank < num_non_nulls().
  DocId select(RowId rank) const;
  // Appends select(r) of each rank. REQUIRES: every rank < num_non_nulls().
  void select_batch(std::span<const RowId> ranks, std::vector<DocId>& out) const;

 private:
  struct Block {
    uint32_t block_number = 0;
    uint32_t num_members = 0;
    uint32_t rank_start = 0;  // members in earlier blocks
    uint32_t data_offset = 0;
    bool dense = false;
  };
  static constexpr uint32_t kNoBlock = UINT32_MAX;
  struct Slot {
    uint32_t block = kNoBlock;  // index into blocks_
    uint32_t rank_start = 0;    // members in blocks with smaller numbers
  };

  // Rank within `block` of the first member >= offset, and whether offset is a member.
  std::pair<uint32_t, bool> rank_in_block(const Block& block, uint32_t offset) const;
  uint32_t select_in_block(const Block& block, uint32_t rank) const;
  Result<void> check_block(const Block& block) const;

  OwnedBytes data_;  // the block data region
  uint32_t num_rows_ = 0;
  uint32_t num_non_nulls_ = 0;
  std::vector<Block> blocks_;
  std::vector<Slot> slots_;  // one per block number below ceil(num_rows / 65536)
};

}  // namespace vorlane
