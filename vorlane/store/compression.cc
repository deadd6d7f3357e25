#include "vorlane/store/compression.h"

#include <climits>

#include <lz4.h>

namespace vorlane {
namespace {

constexpr size_t kLz4LengthPrefix = 4;
// LZ4 cannot expand a block by more than this factor (one token byte can announce at most
// 255 more bytes of match), so a larger length prefix is corrupt and not worth allocating.
constexpr uint64_t kLz4MaxExpansion = 255;

Error incomplete_block() {
  return Error::io("doc store block not completely decompressed, data corruption");
}

}  // namespace

Result<void> compress_block(Compressor compressor, ByteSpan block, Bytes& out) {
  if (compressor == Compressor::kNone) {
    put_bytes(out, block);
    return {};
  }
  if (block.size() > LZ4_MAX_INPUT_SIZE) {
    return Error::invalid_argument("doc store block of " + std::to_string(block.size()) +
                                   " bytes is too large for lz4");
  }
  const int src_len = static_cast<int>(block.size());
  const int bound = LZ4_compressBound(src_len);
  const size_t start = out.size();
  put_u32_le(out, static_cast<uint32_t>(block.size()));
  out.resize(start + kLz4LengthPrefix + size_t(bound));
  const int written = LZ4_compress_default(
      reinterpret_cast<const char*>(block.data()),
      reinterpret_cast<char*>(out.data()) + start + kLz4LengthPrefix, src_len, bound);
  // With a destination of compressBound bytes LZ4 cannot fail.
  VL_CHECK(written > 0 || block.empty(), "lz4 compression failed");
  out.resize(start + kLz4LengthPrefix + size_t(written));
  return {};
}

Result<OwnedBytes> decompress_block(Compressor compressor, const OwnedBytes& compressed) {
  if (compressor == Compressor::kNone) {
    return compressed;
  }
  if (compressed.size() < kLz4LengthPrefix) {
    return incomplete_block();
  }
  const uint64_t expected = decode_u32_le(compressed.data());
  const size_t payload_len = compressed.size() - kLz4LengthPrefix;
  if (expected > uint64_t(INT_MAX) || payload_len > size_t(INT_MAX) ||
      expected > kLz4MaxExpansion * payload_len + 16) {
    return incomplete_block();
  }
  // One spare byte lets a stream that decodes to more than the prefix announced show up as
  // a size mismatch instead of an error we cannot tell apart from garbage.
  Bytes block(expected + 1);
  const int got =
      LZ4_decompress_safe(reinterpret_cast<const char*>(compressed.data()) + kLz4LengthPrefix,
                          reinterpret_cast<char*>(block.data()), static_cast<int>(payload_len),
                          static_cast<int>(block.size()));
  if (got < 0 || uint64_t(got) != expected) {
    return incomplete_block();
  }
  block.resize(expected);
  return OwnedBytes::from_vector(std::move(block));
}

}  // namespace vorlane
