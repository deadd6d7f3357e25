#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "vorlane/core/bytes.h"
#include "vorlane/sstable/sstable_writer.h"

namespace vorlane::sstable {

struct Entry {
  Bytes key;
  ByteRange value;

  friend bool operator==(const Entry&, const Entry&) = default;
};

// Read access to a sorted string table. Opening checks the footer and the block
// framing; a block's contents are decoded (and decompressed) when a lookup reaches it,
// so corruption inside a block shows up as an error of that lookup. Every error is a
// data-corruption error. Immutable after open; thread-safe.
class SSTable {
 public:
  static Result<SSTable> open(OwnedBytes data);

  uint64_t num_entries() const { return num_entries_; }
  size_t num_blocks() const { return blocks_.size(); }

  // The value of `key`, or nothing when the table lacks it.
  Result<std::optional<ByteRange>> get(ByteSpan key) const;
  // The entries whose key starts with `prefix`, in key order.
  Result<std::vector<Entry>> prefix(ByteSpan prefix) const;
  // Every entry, in key order.
  Result<std::vector<Entry>> entries() const;

 private:
  struct Block {
    uint64_t start = 0;  // offset of the block's u32 header
    uint64_t len = 0;    // header included
    Bytes separator;     // empty when the table has no index
  };

  Result<std::vector<Entry>> read_block(size_t block) const;
  // The first block that may hold `key` (all blocks sort before it: num_blocks()).
  size_t first_candidate_block(ByteSpan key) const;

  OwnedBytes data_;
  std::vector<Block> blocks_;
  bool has_index_ = false;
  uint64_t num_entries_ = 0;
};

}  // namespace vorlane::sstable
