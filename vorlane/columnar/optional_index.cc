/*
 * Encodes a sorted set of document ids in blocks of 65536 ids and answers rank and select directly
 * on the encoded bytes. Opening builds two tables: blocks_ lists the stored blocks and serves
 * select, while slots_ has an entry for every block number, stored or not, and serves rank. A
 * lookup picks its block through one of them, then searches inside it by the dense or sparse
 * layout. The in-block helpers check nothing themselves and rely on check_block having passed.
 */
#include "vorlane/columnar/optional_index.h"

#include <algorithm>
#include <array>

#include "vorlane/columnar/optional_index_format.h"
#include "vorlane/core/vint.h"

namespace vorlane {
namespace {

using namespace optional_index;

Error corrupted(const std::string& what) {
  return Error::data_corrupted("optional index: " + what);
}

}  // namespace

// Groups runs of documents that share their upper 16 bits, so the input must be sorted. Metadata
// gathers in a separate buffer because it follows all block data. Documents 5, 70000 and 70001
// make block 0 with offset 5 and block 1 with offsets 4464 and 4465.
void OptionalIndex::serialize(std::span<const DocId> docs, uint32_t num_rows, Bytes& out) {
  write_vint(num_rows, out);
  Bytes metas;
  uint32_t num_blocks = 0;
  size_t i = 0;
  while (i < docs.size()) {
    const uint32_t block = docs[i] >> kBlockShift;
    size_t j = i;
    while (j < docs.size() && (docs[j] >> kBlockShift) == block) {
      ++j;
    }
    const uint32_t count = uint32_t(j - i);
    // At 5120 members both layouts take 10240 bytes; beyond that the dense one is smaller. No flag
    // is stored: open applies the same threshold to the count, so both sides must agree.
    if (count >= kDenseThreshold) {
      std::array<uint64_t, kMiniBlocksPerBlock> bits{};
      for (size_t k = i; k < j; ++k) {
        const uint32_t offset = docs[k] & (kElementsPerBlock - 1);
        bits[offset >> 6] |= uint64_t(1) << (offset & 63);
      }
      uint32_t before = 0;
      for (const uint64_t word : bits) {
        put_u64_le(out, word);
        // At most 1023 * 64 = 65472 members precede a mini block, which fits 16 bits.
        put_u16_le(out, uint16_t(before));
        before += uint32_t(__builtin_popcountll(word));
      }
    } else {
      for (size_t k = i; k < j; ++k) {
        put_u16_le(out, uint16_t(docs[k] & (kElementsPerBlock - 1)));
      }
    }
    put_u16_le(metas, uint16_t(block));
    // A stored block has 1 to 65536 members; subtracting one makes that range fit 16 bits.
    put_u16_le(metas, uint16_t(count - 1));
    ++num_blocks;
    i = j;
  }
  put_bytes(out, metas);
  put_u16_le(out, uint16_t(num_blocks));
}

// Parsing works backwards from the block count in the last two bytes, so `data` must end exactly
// where the index does.
Result<OptionalIndex> OptionalIndex::open(OwnedBytes data) {
  ByteReader in(data.span());
  VL_TRY_ASSIGN(const uint64_t num_rows, read_vint(in));
  if (num_rows > UINT32_MAX) return corrupted(std::to_string(num_rows) + " rows");
  const ByteSpan rest = in.rest();
  if (rest.size() < 2) return corrupted("block count is missing");
  const uint32_t num_blocks = decode_u16_le(rest.data() + rest.size() - 2);
  const size_t metas_len = size_t(num_blocks) * kBlockMetaLen;
  if (metas_len > rest.size() - 2) {
    return corrupted(std::to_string(num_blocks) + " blocks in " + std::to_string(rest.size()) +
                     " bytes");
  }
  const size_t data_len = rest.size() - 2 - metas_len;
  const uint8_t* metas = rest.data() + data_len;

  OptionalIndex index;
  index.num_rows_ = uint32_t(num_rows);
  // Rounds up in 64 bits, where the addition cannot wrap: 65537 rows need two slots.
  const uint64_t num_slots = (num_rows + kElementsPerBlock - 1) / kElementsPerBlock;
  index.slots_.resize(num_slots);
  index.blocks_.reserve(num_blocks);
  uint64_t offset = 0;
  uint32_t members = 0;
  for (uint32_t b = 0; b < num_blocks; ++b) {
    Block block;
    block.block_number = decode_u16_le(metas + b * kBlockMetaLen);
    block.num_members = uint32_t(decode_u16_le(metas + b * kBlockMetaLen + 2)) + 1;
    // The merge into slots_ below visits numbers in rising order and would miss a block that broke
    // this rule.
    if (block.block_number >= num_slots ||
        (b > 0 && block.block_number <= index.blocks_.back().block_number)) {
      return corrupted("block number " + std::to_string(block.block_number) + " out of order");
    }
    block.dense = block.num_members >= kDenseThreshold;
    block.rank_start = members;
    block.data_offset = uint32_t(offset);
    offset += block.dense ? kDenseBlockLen : size_t(block.num_members) * 2;
    if (offset > data_len) {
      return corrupted("block " + std::to_string(block.block_number) + " runs past the data");
    }
    members += block.num_members;
    index.blocks_.push_back(block);
  }
  if (offset != data_len) {
    return corrupted(std::to_string(data_len - offset) + " bytes of block data left over");
  }
  index.data_ = data.slice(in.position(), in.position() + data_len);
  index.num_non_nulls_ = members;
  for (const Block& block : index.blocks_) {
    VL_TRY(index.check_block(block));
  }
  size_t next = 0;
  uint32_t rank_start = 0;
  // A slot without a stored block keeps kNoBlock but still gets the running count, which is the
  // rank of every document in that gap.
  for (uint64_t number = 0; number < num_slots; ++number) {
    Slot& slot = index.slots_[number];
    slot.rank_start = rank_start;
    if (next < index.blocks_.size() && index.blocks_[next].block_number == number) {
      slot.block = uint32_t(next);
      rank_start += index.blocks_[next].num_members;
      ++next;
    }
  }
  return index;
}

Result<void> OptionalIndex::check_block(const Block& block) const {
  const uint8_t* p = data_.data() + block.data_offset;
  const uint64_t base = uint64_t(block.block_number) * kElementsPerBlock;
  if (!block.dense) {
    for (uint32_t i = 0; i < block.num_members; ++i) {
      const uint32_t offset = decode_u16_le(p + 2 * i);
      if ((i > 0 && offset <= decode_u16_le(p + 2 * (i - 1))) || base + offset >= num_rows_) {
        return corrupted("sparse block " + std::to_string(block.block_number) + " lists offset " +
                         std::to_string(offset) + " out of order or range");
      }
    }
    return {};
  }
  uint32_t before = 0;
  for (uint32_t m = 0; m < kMiniBlocksPerBlock; ++m) {
    const uint64_t bits = decode_u64_le(p + m * kMiniBlockLen);
    const uint64_t first_id = base + 64 * m;
    // The shift drops the bits of valid rows: with 6000 rows, mini block 93 starts at 5952, so
    // bits 48 and up must be clear. The tests before it keep the shift between 1 and 63.
    const bool past_end = first_id >= num_rows_ ||
                          (first_id + 64 > num_rows_ && (bits >> (num_rows_ - first_id)) != 0);
    if (decode_u16_le(p + m * kMiniBlockLen + 8) != before || (past_end && bits != 0)) {
      return corrupted("dense block " + std::to_string(block.block_number) + " mini block " +
                       std::to_string(m) + " is inconsistent");
    }
    before += uint32_t(__builtin_popcountll(bits));
  }
  if (before != block.num_members) {
    return corrupted("dense block " + std::to_string(block.block_number) + " holds " +
                     std::to_string(before) + " members, its metadata says " +
                     std::to_string(block.num_members));
  }
  return {};
}

std::pair<uint32_t, bool> OptionalIndex::rank_in_block(const Block& block, uint32_t offset) const {
  const uint8_t* p = data_.data() + block.data_offset;
  if (block.dense) {
    const uint8_t* mini = p + (offset >> 6) * kMiniBlockLen;
    const uint64_t bits = decode_u64_le(mini);
    const uint32_t bit = offset & 63;
    // Drops the bit itself and all above it: bits 0b1011 with bit 3 leave 0b0011, so the rank is 2
    // and the bit is a member.
    const uint64_t below = bits & ((uint64_t(1) << bit) - 1);
    return {decode_u16_le(mini + 8) + uint32_t(__builtin_popcountll(below)),
            ((bits >> bit) & 1) != 0};
  }
  // Ends at the first offset not below the wanted one, or at num_members if there is none, hence
  // the bound test before the final read.
  uint32_t lo = 0;
  uint32_t hi = block.num_members;
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    if (decode_u16_le(p + 2 * mid) < offset) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return {lo, lo < block.num_members && decode_u16_le(p + 2 * lo) == offset};
}

uint32_t OptionalIndex::select_in_block(const Block& block, uint32_t rank) const {
  const uint8_t* p = data_.data() + block.data_offset;
  if (!block.dense) return decode_u16_le(p + 2 * rank);
  // The mini block holding the member is the last one whose count of earlier members
  // does not exceed the rank.
  uint32_t lo = 0;
  uint32_t hi = kMiniBlocksPerBlock;
  // Empty mini blocks repeat the count of the next one, and taking the last match skips them: with
  // counts 0, 0, 3, rank 0 lands in mini block 1.
  while (hi - lo > 1) {
    const uint32_t mid = lo + (hi - lo) / 2;
    if (decode_u16_le(p + mid * kMiniBlockLen + 8) <= rank) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  uint64_t bits = decode_u64_le(p + lo * kMiniBlockLen);
  // Each round clears the lowest set bit, so the member sought becomes the lowest one left: bits
  // 0b1011 with k = 2 leave bit 3.
  for (uint32_t k = rank - decode_u16_le(p + lo * kMiniBlockLen + 8); k > 0; --k) {
    bits &= bits - 1;
  }
  return lo * 64 + uint32_t(__builtin_ctzll(bits));
}

bool OptionalIndex::contains(DocId doc) const {
  return rank_if_exists(doc).has_value();
}

RowId OptionalIndex::rank(DocId doc) const {
  if (doc >= num_rows_) return num_non_nulls_;
  const Slot& slot = slots_[doc >> kBlockShift];
  if (slot.block == kNoBlock) return slot.rank_start;
  return slot.rank_start + rank_in_block(blocks_[slot.block], doc & (kElementsPerBlock - 1)).first;
}

std::optional<RowId> OptionalIndex::rank_if_exists(DocId doc) const {
  if (doc >= num_rows_) return std::nullopt;
  const Slot& slot = slots_[doc >> kBlockShift];
  if (slot.block == kNoBlock) return std::nullopt;
  const auto [rank, found] = rank_in_block(blocks_[slot.block], doc & (kElementsPerBlock - 1));
  if (!found) return std::nullopt;
  return slot.rank_start + rank;
}

// Every block has a member, so rank_start rises strictly from 0 and stepping back from upper_bound
// is valid for a rank in range. With starts 0 and 1, rank 2 falls in the second block at in-block
// rank 1.
DocId OptionalIndex::select(RowId rank) const {
  const auto it =
      std::upper_bound(blocks_.begin(), blocks_.end(), rank,
                       [](RowId r, const Block& block) { return r < block.rank_start; });
  const Block& block = *(it - 1);
  return block.block_number * kElementsPerBlock + select_in_block(block, rank - block.rank_start);
}

void OptionalIndex::select_batch(std::span<const RowId> ranks, std::vector<DocId>& out) const {
  out.reserve(out.size() + ranks.size());
  for (const RowId rank : ranks) {
    out.push_back(select(rank));
  }
}

}  // namespace vorlane
