/*
 * Packs and unpacks blocks of 128 integers at a fixed bit width in portable code. Value i belongs
 * to lane i mod 4, and each lane is its own bit stream whose 32-bit words are interleaved with
 * those of the other three, so a block of width W takes 16 x W bytes. Sorted orders go through
 * differences first, and num_bits() finds the width those differences need. The table at the end
 * exposes one function per order and width.
 */
#include "vorlane/postings/detail/block_codec_impl.h"

namespace vorlane::detail {
namespace {

// Strictly sorted 11, 14 after a previous of 10 become 0, 2. The order must really hold, or the
// unsigned subtraction wraps to a huge delta.
void to_deltas(BlockOrder order, uint32_t previous, const uint32_t* in, uint32_t* out) {
  const uint32_t bias = delta_bias(order);
  for (size_t i = 0; i < kBlockLen; ++i) {
    out[i] = in[i] - previous - bias;
    previous = in[i];
  }
}

template <uint32_t W>
void pack_values(const uint32_t* in, uint8_t* out) {
  if constexpr (W > 0) {
    for (size_t lane = 0; lane < 4; ++lane) {
      uint64_t acc = 0;
      uint32_t filled = 0;
      uint8_t* word = out + 4 * lane;
      for (size_t m = 0; m < 32; ++m) {
        acc |= uint64_t(in[4 * m + lane] & low_bits_mask<W>()) << filled;
        filled += W;
        // At width 5 the seventh value brings filled to 35: one word is written and 3 bits carry
        // over. The 32 values of a lane fill exactly W words, so nothing is left to flush after
        // the loop.
        if (filled >= 32) {
          store_u32(word, uint32_t(acc));
          word += 16;
          acc >>= 32;
          filled -= 32;
        }
      }
    }
  }
}

template <uint32_t W>
void unpack_values(const uint8_t* in, uint32_t* out) {
  for (size_t lane = 0; lane < 4; ++lane) {
    for (size_t m = 0; m < 32; ++m) {
      if constexpr (W == 0) {
        out[4 * m + lane] = 0;
      } else {
        // At width 5, row 6 starts at bit 30: 2 bits come from this word and 3 from the next. Row
        // 31 ends on a word boundary, so the extra load never passes the block.
        const size_t bit = m * W;
        const uint8_t* word = in + 16 * (bit / 32) + 4 * lane;
        uint64_t bits = load_u32(word);
        // A value that straddles two words takes its high bits from the lane's next word.
        if (bit % 32 + W > 32) bits |= uint64_t(load_u32(word + 16)) << 32;
        out[4 * m + lane] = uint32_t(bits >> (bit % 32)) & low_bits_mask<W>();
      }
    }
  }
}

template <BlockOrder O, uint32_t W>
struct Pack {
  static void call(uint32_t previous, const uint32_t* in, uint8_t* out) {
    if constexpr (O == BlockOrder::kUnsorted) {
      pack_values<W>(in, out);
    } else {
      uint32_t deltas[kBlockLen];
      to_deltas(O, previous, in, deltas);
      pack_values<W>(deltas, out);
    }
  }
};

template <BlockOrder O, uint32_t W>
struct Unpack {
  static void call(uint32_t previous, const uint8_t* in, uint32_t* out) {
    unpack_values<W>(in, out);
    if constexpr (O != BlockOrder::kUnsorted) {
      // The running sum replaces the deltas in place: 0, 2 after a previous of 10 become 11, 14
      // again when strictly sorted.
      for (size_t i = 0; i < kBlockLen; ++i) {
        previous += out[i] + delta_bias(O);
        out[i] = previous;
      }
    }
  }
};

template <BlockOrder O>
uint32_t num_bits(uint32_t previous, const uint32_t* in) {
  // The OR of the values has the same highest bit as the largest of them, so its width fits them
  // all: 5 | 2 is 7, 3 bits.
  uint32_t all = 0;
  if constexpr (O == BlockOrder::kUnsorted) {
    for (size_t i = 0; i < kBlockLen; ++i)
      all |= in[i];
  } else {
    uint32_t deltas[kBlockLen];
    to_deltas(O, previous, in, deltas);
    for (size_t i = 0; i < kBlockLen; ++i)
      all |= deltas[i];
  }
  return bit_width_of(all);
}

constexpr auto kWidths = std::make_index_sequence<kMaxBitWidth + 1>();

}  // namespace

// Slot W of each width array handles width W, starting from 0, and each group lists the orders as
// unsorted, sorted, strictly sorted.
const BlockCodec::Table kScalarBlockCodecTable = {
    "scalar",
    {&num_bits<BlockOrder::kUnsorted>, &num_bits<BlockOrder::kSorted>,
     &num_bits<BlockOrder::kStrictlySorted>},
    {make_width_table<BlockOrder::kUnsorted, Pack>(kWidths),
     make_width_table<BlockOrder::kSorted, Pack>(kWidths),
     make_width_table<BlockOrder::kStrictlySorted, Pack>(kWidths)},
    {make_width_table<BlockOrder::kUnsorted, Unpack>(kWidths),
     make_width_table<BlockOrder::kSorted, Unpack>(kWidths),
     make_width_table<BlockOrder::kStrictlySorted, Unpack>(kWidths)},
};

}  // namespace vorlane::detail
