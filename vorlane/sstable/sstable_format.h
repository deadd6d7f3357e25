#pragma once

#include <cstddef>
#include <cstdint>

#include "vorlane/core/bytes.h"

// Sorted string table: a map from byte-string keys to contiguous byte ranges, used as
// the directory of the columns in a ".fast" file. Integers marked leb128 are LEB128
// (7-bit groups, least significant first, high bit set on every byte but the last),
// not the engine's vint. Fixed-width integers are little-endian.
//
//   table        := block* u32(0) index footer
//   block        := u32(stored_len + 1) flag stored
//   flag         := 0 (stored = contents) | 1 (stored = Zstandard frame of contents)
//   contents     := values keys
//   values       := leb128(n + 1) leb128(boundary_0) leb128(boundary_i - boundary_i-1){n}
//                   entry i of the block has the range [boundary_i, boundary_i+1)
//   keys         := key_entry{n}
//   key_entry    := key_header add_bytes
//   key_header   := u8((add << 4) | keep)             when keep < 16 and add < 16
//                 | u8(0x01) leb128(keep) leb128(add)  otherwise
//                   keep = bytes shared with the previous key of the block (0 for the
//                   first), add = the number of add_bytes that follow
//   index        := empty                              when there are fewer than 2 blocks
//                 | key_map block_addrs
//   key_map      := (leb128(len) separator leb128(block_number)){num_blocks}
//                   separator: the block's last key, shortened to the shortest byte
//                   string that still sorts before the next block's first key
//   block_addrs  := (leb128(block_start) leb128(block_len) leb128(first_ordinal)){num_blocks}
//                   block_start and block_len cover the block's u32 header too
//   footer       := u64(key_map_len) u64(index_offset) u64(num_entries) u32(kFormatVersion)
//                   index_offset = byte offset just after the u32(0)
//
// A block is closed once its keys part exceeds kBlockKeysTarget bytes, and at the end.
// Contents over kCompressThreshold bytes are compressed at kZstdLevel and stored
// compressed only when that is smaller.
namespace vorlane::sstable {

inline constexpr uint32_t kFormatVersion = 3;
inline constexpr size_t kFooterLen = 8 + 8 + 8 + 4;
inline constexpr size_t kBlockKeysTarget = 4000;
inline constexpr size_t kCompressThreshold = 2048;
inline constexpr int kZstdLevel = 3;
inline constexpr uint8_t kFlagPlain = 0;
inline constexpr uint8_t kFlagZstd = 1;
inline constexpr uint8_t kKeyHeaderLong = 0x01;
inline constexpr size_t kMaxLeb128Len = 10;

void write_leb128(uint64_t value, Bytes& out);
// Reads from the front of `data` and advances it. Fails with a data-corruption error
// when the data ends inside the number or the number does not fit 64 bits.
Result<uint64_t> read_leb128(ByteSpan& data);

}  // namespace vorlane::sstable
