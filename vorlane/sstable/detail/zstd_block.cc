/*
 * Compresses and decompresses single Zstandard frames held in memory. Compression is one call into
 * a buffer of worst-case size, while decompression streams into a buffer that doubles whenever it
 * fills up, to a fixed limit.
 */
#include "vorlane/sstable/detail/zstd_block.h"

#include <algorithm>
#include <memory>

#include <zstd.h>

namespace vorlane::sstable::detail {
namespace {

struct DCtxFree {
  void operator()(ZSTD_DCtx* ctx) const { ZSTD_freeDCtx(ctx); }
};

// Decoded blocks are a few kilobytes; a frame that claims more than this is corrupt.
constexpr size_t kMaxDecodedBlock = size_t(1) << 30;

}  // namespace

std::optional<Bytes> zstd_compress(ByteSpan data, int level) {
  Bytes out(ZSTD_compressBound(data.size()));
  // The result is either the compressed size or an error code in the same size_t, so it must be
  // tested before it is used as a length.
  const size_t n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), level);
  if (ZSTD_isError(n)) return std::nullopt;
  out.resize(n);
  return out;
}

Result<Bytes> zstd_decompress(ByteSpan frame) {
  std::unique_ptr<ZSTD_DCtx, DCtxFree> ctx(ZSTD_createDCtx());
  if (!ctx) return Error::io("cannot create a zstd decompression context");
  // A first guess only: a 100-byte frame starts with 464 bytes. The added 64 keeps the buffer from
  // being empty, which doubling could never grow.
  Bytes out(std::min<size_t>(frame.size() * 4 + 64, kMaxDecodedBlock));
  ZSTD_inBuffer in{frame.data(), frame.size(), 0};
  size_t produced = 0;
  while (true) {
    // Rebuilt on each pass because resize() may move the buffer; `produced` carries the write
    // position over.
    ZSTD_outBuffer dst{out.data(), out.size(), produced};
    const size_t rc = ZSTD_decompressStream(ctx.get(), &dst, &in);
    if (ZSTD_isError(rc)) {
      return Error::data_corrupted(std::string("zstd block: ") + ZSTD_getErrorName(rc));
    }
    produced = dst.pos;
    if (rc == 0) break;  // the frame is complete
    // With all input consumed and output room left, the decoder can only be waiting for more
    // input. A full buffer is different: decoded data may still be pending, so it is grown and the
    // loop runs again.
    if (in.pos == in.size && dst.pos < dst.size) {
      return Error::data_corrupted("zstd block is truncated");
    }
    if (dst.pos == dst.size) {
      if (out.size() >= kMaxDecodedBlock) {
        return Error::data_corrupted("zstd block decodes to more than " +
                                     std::to_string(kMaxDecodedBlock) + " bytes");
      }
      out.resize(std::min(out.size() * 2, kMaxDecodedBlock));
    }
  }
  // Decoding stops at the end of the first frame, so a second frame appended to it is also
  // rejected here.
  if (in.pos != in.size) {
    return Error::data_corrupted("zstd block has " + std::to_string(in.size - in.pos) +
                                 " trailing bytes");
  }
  out.resize(produced);
  return out;
}

}  // namespace vorlane::sstable::detail
