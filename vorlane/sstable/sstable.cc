/*
 * Reads a sorted table that maps byte-string keys to byte ranges. open() checks the footer, walks
 * the block lengths and matches them against the index, if there is one, but decodes no block
 * contents. Lookups then pick a starting block through the index separators, decode whole blocks
 * with read_block() and scan their entries in key order. Without an index they start at the first
 * block. Damaged data comes back as an error at the step that meets it.
 */
#include "vorlane/sstable/sstable.h"

#include <algorithm>
#include <iterator>

#include "vorlane/sstable/detail/zstd_block.h"
#include "vorlane/sstable/sstable_format.h"

namespace vorlane::sstable {
namespace {

Error corrupted(const std::string& what) {
  return Error::data_corrupted("sstable: " + what);
}

// Compares unsigned bytes, and a key that is a proper prefix of another sorts first.
bool less(ByteSpan a, ByteSpan b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

bool starts_with(ByteSpan key, ByteSpan prefix) {
  return key.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), key.begin());
}

// Decodes the two parts of a block in turn: first the range boundaries, then the keys. `contents`
// shrinks from the front as it is read, so its size is what remains. Keys are copied into the
// entries, so the result does not depend on the input buffer.
Result<std::vector<Entry>> decode_contents(ByteSpan contents) {
  VL_TRY_ASSIGN(const uint64_t num_boundaries, read_leb128(contents));
  // Every entry needs at least one byte of each part, which bounds the count before
  // anything is allocated.
  if (num_boundaries == 0 || num_boundaries - 1 > contents.size()) {
    return corrupted("block announces " + std::to_string(num_boundaries) + " boundaries in " +
                     std::to_string(contents.size()) + " bytes");
  }
  std::vector<Entry> entries(num_boundaries - 1);
  // Neighbouring ranges share a boundary, so n entries need n + 1 of them. A first boundary of 10
  // followed by deltas 5 and 7 gives the ranges 10 to 15 and 15 to 22.
  VL_TRY_ASSIGN(uint64_t boundary, read_leb128(contents));
  for (Entry& entry : entries) {
    VL_TRY_ASSIGN(const uint64_t delta, read_leb128(contents));
    entry.value.start = boundary;
    // Tested before the addition, since an unsigned sum would wrap round silently.
    if (delta > UINT64_MAX - boundary) return corrupted("range end overflows");
    boundary += delta;
    entry.value.end = boundary;
  }
  const Bytes* prev = nullptr;
  for (Entry& entry : entries) {
    if (contents.empty()) return corrupted("keys part is truncated");
    const uint8_t header = contents[0];
    contents = contents.subspan(1);
    // The low four bits count the bytes shared with the previous key, the high four the new ones.
    // Unless it equals the long marker, header 0x23 after key "abcd" keeps "abc" and adds 2 bytes.
    // The long form carries both counts as separate integers.
    uint64_t keep = header & 0x0F;
    uint64_t add = header >> 4;
    if (header == kKeyHeaderLong) {
      VL_TRY_ASSIGN(keep, read_leb128(contents));
      VL_TRY_ASSIGN(add, read_leb128(contents));
    }
    const uint64_t prev_len = prev == nullptr ? 0 : prev->size();
    if (keep > prev_len || add > contents.size()) {
      return corrupted("key shares " + std::to_string(keep) + " bytes with a key of " +
                       std::to_string(prev_len) + " and adds " + std::to_string(add) + " of " +
                       std::to_string(contents.size()) + " remaining");
    }
    // `prev` is null only for the first key, where the check above has already forced `keep` to 0.
    if (keep > 0) entry.key.assign(prev->begin(), prev->begin() + long(keep));
    entry.key.insert(entry.key.end(), contents.begin(), contents.begin() + long(add));
    contents = contents.subspan(add);
    // The pointer stays valid because `entries` got its final size before the loop.
    prev = &entry.key;
  }
  if (!contents.empty()) {
    return corrupted(std::to_string(contents.size()) + " bytes after the last key of a block");
  }
  return entries;
}

}  // namespace

Result<SSTable> SSTable::open(OwnedBytes data) {
  const ByteSpan bytes = data.span();
  // Besides the footer there must be room for the 4-byte zero that ends the list of blocks.
  if (bytes.size() < kFooterLen + 4) {
    return corrupted("table of " + std::to_string(bytes.size()) + " bytes is too short");
  }
  const uint8_t* footer = bytes.data() + bytes.size() - kFooterLen;
  const uint64_t key_map_len = decode_u64_le(footer);
  const uint64_t index_offset = decode_u64_le(footer + 8);
  const uint32_t version = decode_u32_le(footer + 24);
  if (version != kFormatVersion) {
    return corrupted("format version " + std::to_string(version) + ", expected " +
                     std::to_string(kFormatVersion));
  }
  const uint64_t index_end = bytes.size() - kFooterLen;
  // The two range tests come first so that the 4 bytes before the index can be read within the
  // table.
  if (index_offset < 4 || index_offset > index_end ||
      decode_u32_le(bytes.data() + index_offset - 4) != 0) {
    return corrupted("index offset " + std::to_string(index_offset) + " is invalid");
  }

  SSTable table;
  table.data_ = data;
  table.num_entries_ = decode_u64_le(footer + 16);
  const uint64_t blocks_end = index_offset - 4;
  uint64_t pos = 0;
  // Finds the blocks from their length prefixes alone. A length of 100 at position 0 gives a block
  // of 104 bytes, prefix included, and the next one starts at 104. The limits are compared by
  // subtraction from `blocks_end`, which cannot wrap because `pos` never passes it.
  while (pos < blocks_end) {
    if (blocks_end - pos < 4) return corrupted("block header runs into the index");
    const uint32_t len = decode_u32_le(bytes.data() + pos);
    if (len == 0 || len > blocks_end - pos - 4) {
      return corrupted("block at " + std::to_string(pos) + " claims " + std::to_string(len) +
                       " bytes");
    }
    table.blocks_.push_back(Block{pos, uint64_t(len) + 4, {}});
    pos += uint64_t(len) + 4;
  }

  ByteSpan index = bytes.subspan(index_offset, index_end - index_offset);
  // A table without an index is valid; `has_index_` stays false and lookups scan from the first
  // block.
  if (index.empty()) {
    if (key_map_len != 0) return corrupted("key map length without an index");
    return table;
  }
  if (key_map_len > index.size()) return corrupted("key map is longer than the index");
  ByteSpan key_map = index.first(key_map_len);
  ByteSpan addrs = index.subspan(key_map_len);
  // The index has two parallel parts, read in step: separator and block number in the key map,
  // then start, length and first ordinal in the address part. Each entry must agree with the block
  // found by the walk above; the ordinal is read only to move past it.
  for (size_t i = 0; i < table.blocks_.size(); ++i) {
    Block& block = table.blocks_[i];
    VL_TRY_ASSIGN(const uint64_t sep_len, read_leb128(key_map));
    if (sep_len > key_map.size()) return corrupted("index separator is truncated");
    block.separator.assign(key_map.begin(), key_map.begin() + long(sep_len));
    key_map = key_map.subspan(sep_len);
    VL_TRY_ASSIGN(const uint64_t block_number, read_leb128(key_map));
    VL_TRY_ASSIGN(const uint64_t start, read_leb128(addrs));
    VL_TRY_ASSIGN(const uint64_t len, read_leb128(addrs));
    VL_TRY_ASSIGN(const uint64_t first_ordinal, read_leb128(addrs));
    (void)first_ordinal;
    if (block_number != i || start != block.start || len != block.len) {
      return corrupted("index entry " + std::to_string(i) + " does not match the blocks");
    }
  }
  // Bytes left over in either part mean the index describes more than the blocks that were found.
  if (!key_map.empty() || !addrs.empty()) {
    return corrupted("index does not match the " + std::to_string(table.blocks_.size()) +
                     " blocks");
  }
  table.has_index_ = true;
  return table;
}

Result<std::vector<Entry>> SSTable::read_block(size_t block) const {
  const Block& b = blocks_[block];
  // Skips the length prefix. open() rejects blocks of length 0, so the flag byte is present.
  const ByteSpan framed = data_.span().subspan(b.start + 4, b.len - 4);
  const uint8_t flag = framed[0];
  if (flag == kFlagPlain) return decode_contents(framed.subspan(1));
  if (flag != kFlagZstd) return corrupted("unknown block flag " + std::to_string(flag));
  VL_TRY_ASSIGN(const Bytes contents, detail::zstd_decompress(framed.subspan(1)));
  return decode_contents(contents);
}

size_t SSTable::first_candidate_block(ByteSpan key) const {
  if (!has_index_) return 0;
  // Separators increase: the first one not below the key names the only block that
  // can hold it.
  const auto it = std::partition_point(blocks_.begin(), blocks_.end(),
                                       [&](const Block& b) { return less(b.separator, key); });
  // Equals blocks_.size() when the key lies above the last separator, and the callers' loops then
  // read nothing.
  return size_t(it - blocks_.begin());
}

Result<std::optional<ByteRange>> SSTable::get(ByteSpan key) const {
  for (size_t b = first_candidate_block(key); b < blocks_.size(); ++b) {
    VL_TRY_ASSIGN(const std::vector<Entry> entries, read_block(b));
    for (const Entry& entry : entries) {
      // Keys ascend, so passing the wanted position proves the key absent. If neither key is less
      // than the other, they are equal.
      if (less(key, entry.key)) return std::optional<ByteRange>();
      if (!less(entry.key, key)) return std::optional<ByteRange>(entry.value);
    }
    // With an index a single block settles the answer; without one the search must go on to the
    // next block.
    if (has_index_) break;
  }
  return std::optional<ByteRange>();
}

Result<std::vector<Entry>> SSTable::prefix(ByteSpan prefix) const {
  std::vector<Entry> out;
  for (size_t b = first_candidate_block(prefix); b < blocks_.size(); ++b) {
    VL_TRY_ASSIGN(std::vector<Entry> entries, read_block(b));
    for (Entry& entry : entries) {
      // This test must come first, because longer keys with the prefix also sort after it. For
      // prefix "ab", "aa" is skipped, "ab" and "abc" are taken, and "ac" ends the search. Matches
      // may continue into later blocks, so the end of a block does not stop the scan.
      if (starts_with(entry.key, prefix)) {
        out.push_back(std::move(entry));
      } else if (less(prefix, entry.key)) {
        return out;
      }
    }
  }
  return out;
}

Result<std::vector<Entry>> SSTable::entries() const {
  std::vector<Entry> out;
  for (size_t b = 0; b < blocks_.size(); ++b) {
    VL_TRY_ASSIGN(std::vector<Entry> entries, read_block(b));
    std::move(entries.begin(), entries.end(), std::back_inserter(out));
  }
  // The footer's count can be compared only here, once every block has been decoded.
  if (out.size() != num_entries_) {
    return corrupted("footer counts " + std::to_string(num_entries_) + " entries, blocks hold " +
                     std::to_string(out.size()));
  }
  return out;
}

}  // namespace vorlane::sstable
