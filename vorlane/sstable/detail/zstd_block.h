#pragma once

#include <optional>

#include "vorlane/core/bytes.h"

namespace vorlane::sstable::detail {

// `data` as one Zstandard frame at `level`, or nothing when the library fails.
std::optional<Bytes> zstd_compress(ByteSpan data, int level);
// Decodes one Zstandard frame. Output grows with what the frame really decodes to, so
// a corrupted size field cannot force a huge allocation. Fails with a data-corruption
// error on any malformed, truncated or trailing data.
Result<Bytes> zstd_decompress(ByteSpan frame);

}  // namespace vorlane::sstable::detail
