#pragma once

#include <cstddef>
#include <cstdint>

// The document set of an Optional column. Documents are grouped in blocks of
// kElementsPerBlock consecutive ids; only blocks holding a member are written.
// Fixed-width integers are little-endian; vint is the engine's.
//
//   optional_index := vint(num_rows) block_data* block_meta* u16(num_blocks)
//   block_data     := dense | sparse         (in block order; kind given by the count)
//   dense          := mini_block{kMiniBlocksPerBlock}     when count >= kDenseThreshold
//   mini_block     := u64(bits) u16(members in the block's earlier mini blocks)
//                     bit i of mini block m stands for id block * 65536 + 64m + i
//   sparse         := u16(offset within the block){count}, increasing
//   block_meta     := u16(block number) u16(count - 1)
//
// A member's value index is the number of members in earlier blocks plus its rank in
// its block.
namespace vorlane::optional_index {

inline constexpr uint32_t kElementsPerBlock = 65536;
inline constexpr uint32_t kBlockShift = 16;
inline constexpr uint32_t kDenseThreshold = 5120;
inline constexpr uint32_t kMiniBlocksPerBlock = 1024;
inline constexpr size_t kMiniBlockLen = 10;
inline constexpr size_t kDenseBlockLen = kMiniBlocksPerBlock * kMiniBlockLen;
inline constexpr size_t kBlockMetaLen = 4;

}  // namespace vorlane::optional_index
