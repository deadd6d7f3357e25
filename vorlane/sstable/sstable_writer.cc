/*
 * Builds the table in memory from entries that arrive in strictly increasing key order. insert()
 * gathers the open block's range boundaries and its keys, each cut to what differs from the one
 * before. Once the keys grow past the target, close_block() encodes both, compresses them if that
 * saves space, appends the block to out_ and notes its key bounds and position. finish() closes
 * the last block, ends the list with a zero and adds the index and footer.
 */
#include "vorlane/sstable/sstable_writer.h"

#include <algorithm>

#include "vorlane/sstable/detail/zstd_block.h"
#include "vorlane/sstable/sstable_format.h"

namespace vorlane::sstable {
namespace {

size_t common_prefix_len(ByteSpan a, ByteSpan b) {
  const size_t n = std::min(a.size(), b.size());
  size_t i = 0;
  while (i < n && a[i] == b[i]) {
    ++i;
  }
  return i;
}

// The shortest byte string s with last <= s < next. Lookups only need some key between
// the two blocks, and a short one keeps the index small.
Bytes shortest_separator(const Bytes& last, const Bytes& next) {
  const size_t p = common_prefix_len(last, next);
  // Keys increase strictly, so when p lies inside last it lies inside next too. With last "abcx"
  // and next "abf", p is 2 and the result is "abd". For "abc" and "abd" the raised byte would
  // equal next's, so last itself is used.
  if (p < last.size() && last[p] < 0xFF && uint8_t(last[p] + 1) < next[p]) {
    Bytes sep(last.begin(), last.begin() + long(p));
    sep.push_back(uint8_t(last[p] + 1));
    return sep;
  }
  return last;
}

}  // namespace

void write_leb128(uint64_t value, Bytes& out) {
  while (value >= 0x80) {
    out.push_back(uint8_t(value | 0x80));
    value >>= 7;
  }
  out.push_back(uint8_t(value));
}

Result<uint64_t> read_leb128(ByteSpan& data) {
  uint64_t value = 0;
  for (size_t i = 0; i < data.size() && i < kMaxLeb128Len; ++i) {
    const uint8_t b = data[i];
    // The tenth byte supplies bit 63 alone, so a value above 1 would not fit 64 bits. Failure
    // leaves data where it was.
    if (i == kMaxLeb128Len - 1 && b > 1) break;
    value |= uint64_t(b & 0x7F) << (7 * i);
    if ((b & 0x80) == 0) {
      data = data.subspan(i + 1);
      return value;
    }
  }
  return Error::data_corrupted("sstable: truncated or overlong LEB128 integer");
}

void SSTableWriter::insert(ByteSpan key, ByteRange value) {
  if (has_prev_ &&
      !std::lexicographical_compare(prev_key_.begin(), prev_key_.end(), key.begin(), key.end())) {
    VL_PANIC("Keys should be increasing.");
  }
  VL_CHECK(value.start <= value.end, "sstable range ends before it starts");
  VL_CHECK(num_entries_ == 0 || value.start == prev_end_, "sstable ranges must follow each other");

  // n entries need n + 1 boundaries, so the first entry of a block also stores its start.
  if (boundaries_.empty()) {
    boundaries_.push_back(value.start);
    block_first_key_.assign(key.begin(), key.end());
    block_first_ordinal_ = num_entries_;
  }
  boundaries_.push_back(value.end);

  // The first key of a block shares nothing, so a block decodes on its own.
  const bool first_in_block = boundaries_.size() == 2;
  const size_t keep = first_in_block ? 0 : common_prefix_len(prev_key_, key);
  const size_t add = key.size() - keep;
  // For keep 3 and add 2 the header is 0x23. The short form cannot yield 0x01, the long-form
  // marker: that needs keep 1 and add 0, but a strictly larger key adds at least one byte to a
  // shared prefix.
  if (keep < 16 && add < 16) {
    keys_.push_back(uint8_t((add << 4) | keep));
  } else {
    keys_.push_back(kKeyHeaderLong);
    write_leb128(keep, keys_);
    write_leb128(add, keys_);
  }
  keys_.insert(keys_.end(), key.begin() + long(keep), key.end());

  prev_key_.assign(key.begin(), key.end());
  has_prev_ = true;
  prev_end_ = value.end;
  ++num_entries_;
  if (keys_.size() > kBlockKeysTarget) close_block();
}

void SSTableWriter::close_block() {
  if (boundaries_.empty()) return;
  Bytes contents;
  // Ranges [10, 14) and [14, 20) are written as 3, 10, 4, 6: the boundary count, the first
  // boundary, then the differences.
  write_leb128(boundaries_.size(), contents);
  write_leb128(boundaries_[0], contents);
  for (size_t i = 1; i < boundaries_.size(); ++i) {
    write_leb128(boundaries_[i] - boundaries_[i - 1], contents);
  }
  put_bytes(contents, keys_);

  uint8_t flag = kFlagPlain;
  if (contents.size() > kCompressThreshold) {
    std::optional<Bytes> compressed = detail::zstd_compress(contents, kZstdLevel);
    if (compressed && compressed->size() < contents.size()) {
      contents = std::move(*compressed);
      flag = kFlagZstd;
    }
  }
  BlockMeta meta;
  meta.first_key = std::move(block_first_key_);
  // Copied, not moved: insert() still checks the next block's first key against it.
  meta.last_key = prev_key_;
  meta.start = out_.size();
  meta.first_ordinal = block_first_ordinal_;
  put_u32_le(out_, uint32_t(contents.size() + 1));
  put_u8(out_, flag);
  put_bytes(out_, contents);
  meta.len = out_.size() - meta.start;
  blocks_.push_back(std::move(meta));

  boundaries_.clear();
  keys_.clear();
  block_first_key_.clear();
}

void SSTableWriter::write_index() {
  Bytes key_map;
  Bytes addrs;
  for (size_t i = 0; i < blocks_.size(); ++i) {
    const BlockMeta& b = blocks_[i];
    const Bytes separator = i + 1 < blocks_.size()
                                ? shortest_separator(b.last_key, blocks_[i + 1].first_key)
                                : b.last_key;
    write_leb128(separator.size(), key_map);
    put_bytes(key_map, separator);
    write_leb128(i, key_map);
    write_leb128(b.start, addrs);
    write_leb128(b.len, addrs);
    write_leb128(b.first_ordinal, addrs);
  }
  // finish() has already written the closing zero, so this offset lies just past it.
  const uint64_t index_offset = out_.size();
  put_bytes(out_, key_map);
  put_bytes(out_, addrs);
  put_u64_le(out_, key_map.size());
  put_u64_le(out_, index_offset);
  put_u64_le(out_, num_entries_);
  put_u32_le(out_, kFormatVersion);
}

Bytes SSTableWriter::finish() {
  close_block();
  put_u32_le(out_, 0);
  if (blocks_.size() >= 2) {
    write_index();
  } else {
    const uint64_t index_offset = out_.size();
    put_u64_le(out_, 0);
    put_u64_le(out_, index_offset);
    put_u64_le(out_, num_entries_);
    put_u32_le(out_, kFormatVersion);
  }
  Bytes out = std::move(out_);
  *this = SSTableWriter();
  return out;
}

}  // namespace vorlane::sstable
