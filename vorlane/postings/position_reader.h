#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "vorlane/core/bytes.h"
#include "vorlane/postings/block_codec.h"

namespace vorlane {

// Reads the positions of one term (layout in positions_format.h) by their index among all
// the term's position deltas; the postings give each document's first index and count.
// Keeps the last decoded block, so documents read in order cost one decode per block.
// Not thread-safe.
class PositionReader {
 public:
  PositionReader() = default;

  // Opens the term's positions range. Fails with kDataCorrupted when the block widths are
  // above 32 or the blocks run past the data; "Reach end of buffer while reading VInt" when
  // the block count is cut. Keeps `data`'s storage alive.
  static Result<PositionReader> open(OwnedBytes data);

  // Fills `out` with the positions whose deltas are the term's deltas number offset,
  // offset + 1, ...: their running sums, starting from `base`. Fails with kDataCorrupted
  // when the term has fewer deltas.
  Result<void> read(uint64_t offset, std::span<uint32_t> out, uint32_t base = 0);

  // An upper bound of the term's number of deltas (the tail counts one per byte).
  uint64_t max_deltas() const { return bits_.size() * kBlockLen + tail_.size(); }

 private:
  Result<void> load(uint64_t block);

  OwnedBytes data_;
  ByteSpan bits_;    // one width per full block
  ByteSpan blocks_;  // the full blocks
  ByteSpan tail_;    // the vint tail
  const BlockCodec* codec_ = nullptr;
  // The block that bits_ walk has reached, and where its bytes start.
  uint64_t cursor_block_ = 0;
  uint64_t cursor_offset_ = 0;
  uint64_t loaded_block_ = UINT64_MAX;
  size_t loaded_len_ = 0;
  std::array<uint32_t, kBlockLen> buffer_{};
};

}  // namespace vorlane
