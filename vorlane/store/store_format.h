#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "vorlane/core/bytes.h"

// The document store of one segment (file extension ".store"). Its body, before the
// managed directory's common footer:
//
//   store         := compressed_block* skip_index store_footer
//
//   block         := doc_bytes* doc_offset* doc_count
//   doc_bytes     := one serialized document
//   doc_offset    := u32 little-endian, where the document starts within the block
//   doc_count     := u32 little-endian, number of documents in the block
//
//   compressed_block := lz4_block | block                      (by the footer's compressor)
//   lz4_block     := u32 little-endian length of `block`, then `block` in the LZ4 block
//                    format (not the frame format)
//
//   skip_index    := vint(num_layers) layer_end{num_layers} layer_bytes{num_layers}
//   layer_end     := u64 little-endian end offset of the layer's bytes, counted from the
//                    first layer's start; layers run from the top layer down to layer 0
//   layer_bytes   := checkpoint_block*
//   checkpoint_block := vint(n) [vint(first doc) vint(first byte) (vint(docs) vint(bytes)){n}]
//                    the bracketed part only when n > 0
//
//   store_footer  := u32 little-endian store version (kDocStoreVersion)
//                    u64 little-endian offset of skip_index (= end of the blocks)
//                    u8 compressor id (written to disk, never renumber: 0 none, 1 LZ4)
//                    15 zero bytes
//
// Layer 0 holds one checkpoint per compressed block: its document range and byte range in
// the store. Each checkpoint of layer k + 1 covers one checkpoint block of layer k: the
// union of its document ranges and its byte range within layer k's bytes. A checkpoint
// block holds at most kCheckpointsPerBlock checkpoints.
namespace vorlane {

inline constexpr uint32_t kDocStoreVersion = 1;
inline constexpr size_t kStoreFooterLen = 28;
inline constexpr size_t kCheckpointsPerBlock = 8;
inline constexpr size_t kDefaultDocStoreBlockSize = 16384;

// How the blocks of a store are compressed. Written to disk, never renumber.
enum class Compressor : uint8_t {
  kNone = 0,
  kLz4 = 1,
};

// "none" or "lz4", the names the index settings use.
std::string_view compressor_name(Compressor compressor);
// The compressor of a settings name; nothing for any other name.
std::optional<Compressor> compressor_from_name(std::string_view name);

struct StoreFooter {
  uint32_t version = kDocStoreVersion;
  uint64_t skip_index_offset = 0;
  Compressor compressor = Compressor::kLz4;
};

void write_store_footer(const StoreFooter& footer, Bytes& out);
// Reads the footer at the end of `store_body` and checks that it can be read: a version
// other than kDocStoreVersion, an unknown compressor id or a skip index offset beyond the
// body fail with kDataCorrupted.
Result<StoreFooter> read_store_footer(ByteSpan store_body);

}  // namespace vorlane
