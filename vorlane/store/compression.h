#pragma once

#include "vorlane/core/bytes.h"
#include "vorlane/store/store_format.h"

namespace vorlane {

// Appends `block` to `out` in the store's compressed block form: with LZ4 a u32
// little-endian length prefix and the LZ4 block, with no compression the bytes as they
// are. Fails with kInvalidArgument when the block is too large for LZ4 (about 2 GiB).
// Deterministic: the same block always gives the same bytes. Thread-safe.
Result<void> compress_block(Compressor compressor, ByteSpan block, Bytes& out);

// The block that `compressed` holds. Without compression the result shares `compressed`'s
// storage. A damaged LZ4 block fails with kIo "doc store block not completely decompressed,
// data corruption", never reads outside `compressed` and never allocates more than LZ4
// could expand it to. Thread-safe.
Result<OwnedBytes> decompress_block(Compressor compressor, const OwnedBytes& compressed);

}  // namespace vorlane
