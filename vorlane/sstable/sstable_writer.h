#pragma once

#include <cstdint>
#include <vector>

#include "vorlane/core/bytes.h"

namespace vorlane::sstable {

// A half-open byte range [start, end), the value type of the column directory.
struct ByteRange {
  uint64_t start = 0;
  uint64_t end = 0;

  uint64_t size() const { return end - start; }
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// Builds a sorted string table in memory (layout in sstable_format.h). The ranges of
// consecutive entries must follow each other, so only their boundaries are stored.
// Not thread-safe.
class SSTableWriter {
 public:
  SSTableWriter() = default;

  // Appends an entry. REQUIRES: `key` sorts after the previous key (else the program
  // stops with "Keys should be increasing."), value.start <= value.end, and
  // value.start equals the previous entry's value.end.
  void insert(ByteSpan key, ByteRange value);
  // The finished table. The writer is empty afterwards.
  Bytes finish();
  uint64_t num_entries() const { return num_entries_; }

 private:
  struct BlockMeta {
    Bytes first_key;
    Bytes last_key;
    uint64_t start = 0;  // offset of the block's u32 header
    uint64_t len = 0;    // header included
    uint64_t first_ordinal = 0;
  };

  void close_block();
  void write_index();

  Bytes out_;
  Bytes prev_key_;
  bool has_prev_ = false;
  uint64_t prev_end_ = 0;
  uint64_t num_entries_ = 0;
  // The block being filled.
  std::vector<uint64_t> boundaries_;
  Bytes keys_;
  Bytes block_first_key_;
  uint64_t block_first_ordinal_ = 0;
  std::vector<BlockMeta> blocks_;
};

}  // namespace vorlane::sstable
