/*
 * Does the block packing of the scalar codec four values at a time, one SSE2 register per row, and
 * yields the same byte layout. Pack turns a row into differences, masks it and shifts it into an
 * accumulator that is stored whenever its 32-bit lanes fill up; Unpack reverses this and rebuilds
 * the values with a prefix sum. Sorted orders carry the last row from one step to the next, so
 * rows must be handled in order. Without SSE2 the file defines just a null table pointer.
 */
#include "vorlane/postings/detail/block_codec_impl.h"

#ifdef __SSE2__
#include <emmintrin.h>

namespace vorlane::detail {
namespace {

// The unaligned load and store let callers pass buffers at any address.
inline __m128i load(const void* p) {
  return _mm_loadu_si128(static_cast<const __m128i*>(p));
}
inline void store(void* p, __m128i v) {
  _mm_storeu_si128(static_cast<__m128i*>(p), v);
}

// Row m of a block is values 4m..4m+3: one value of each lane. Differences run along the
// block, so the value before lane 0 of a row is lane 3 of the previous row.
template <BlockOrder O>
inline __m128i row_deltas(__m128i row, __m128i previous_row) {
  // Row 11, 14, 20, 21 after a value of 10 gives 10, 11, 14, 20 here, and strict deltas 0, 2, 5,
  // 0.
  const __m128i before = _mm_or_si128(_mm_slli_si128(row, 4), _mm_srli_si128(previous_row, 12));
  return _mm_sub_epi32(_mm_sub_epi32(row, before), _mm_set1_epi32(int(delta_bias(O))));
}

// Inverse of row_deltas: an in-register prefix sum seeded with lane 3 of the previous row.
template <BlockOrder O>
inline __m128i row_prefix_sum(__m128i deltas, __m128i previous_row) {
  // Deltas 0, 2, 5, 0 become 1, 3, 6, 1 with the strict bias, then 1, 4, 9, 7 and 1, 4, 10, 11
  // after the two shifted additions. Adding a previous value of 10 restores 11, 14, 20, 21.
  __m128i v = _mm_add_epi32(deltas, _mm_set1_epi32(int(delta_bias(O))));
  v = _mm_add_epi32(v, _mm_slli_si128(v, 4));
  v = _mm_add_epi32(v, _mm_slli_si128(v, 8));
  return _mm_add_epi32(v, _mm_shuffle_epi32(previous_row, 0xFF));
}

template <BlockOrder O, uint32_t W>
struct Pack {
  static void call(uint32_t previous, const uint32_t* in, uint8_t* out) {
    if constexpr (W > 0) {
      const __m128i mask = _mm_set1_epi32(int(low_bits_mask<W>()));
      // Only lane 3 of this register is ever used, as the value just before the row.
      __m128i previous_row = _mm_set1_epi32(int(previous));
      __m128i acc = _mm_setzero_si128();
#pragma GCC unroll 32
      for (uint32_t m = 0; m < 32; ++m) {
        __m128i v = load(in + 4 * m);
        if constexpr (O != BlockOrder::kUnsorted) {
          const __m128i row = v;
          v = row_deltas<O>(row, previous_row);
          // Keeps the original row, not its deltas, since the next row subtracts from real values.
          previous_row = row;
        }
        if constexpr (W < 32) v = _mm_and_si128(v, mask);
        const uint32_t shift = (m * W) % 32;
        // A shift of 0 starts a new word, so the accumulator is replaced; an OR would mix in bits
        // already stored.
        acc = shift == 0 ? v : _mm_or_si128(acc, _mm_slli_epi32(v, int(shift)));
        if (shift + W >= 32) {
          store(out, acc);
          out += 16;
          // Keeps the high bits that did not fit. At width 5, row 6 has shift 30, so 2 bits were
          // stored and v >> 2 leaves the other 3 for the next word.
          if (shift + W > 32) acc = _mm_srli_epi32(v, int(32 - shift));
        }
      }
    }
  }
};

template <BlockOrder O, uint32_t W>
struct Unpack {
  static void call(uint32_t previous, const uint8_t* in, uint32_t* out) {
    const __m128i mask = _mm_set1_epi32(int(low_bits_mask<W>()));
    __m128i previous_row = _mm_set1_epi32(int(previous));
#pragma GCC unroll 32
    for (uint32_t m = 0; m < 32; ++m) {
      // Width 0 reads no input and leaves the deltas at 0: a strictly sorted block after 10 then
      // decodes to 11, 12, 13 and so on.
      __m128i v = _mm_setzero_si128();
      if constexpr (W > 0) {
        const uint32_t bit = m * W;
        const uint8_t* word = in + 16 * (bit / 32);
        v = _mm_srli_epi32(load(word), int(bit % 32));
        if (bit % 32 + W > 32) {
          // Puts the next word's low bits above those already taken. The mask has to follow,
          // because that word also brings bits of later values.
          v = _mm_or_si128(v, _mm_slli_epi32(load(word + 16), int(32 - bit % 32)));
        }
        if constexpr (W < 32) v = _mm_and_si128(v, mask);
      }
      if constexpr (O != BlockOrder::kUnsorted) {
        v = row_prefix_sum<O>(v, previous_row);
        previous_row = v;
      }
      store(out + 4 * m, v);
    }
  }
};

template <BlockOrder O>
uint32_t num_bits(uint32_t previous, const uint32_t* in) {
  __m128i all = _mm_setzero_si128();
  __m128i previous_row = _mm_set1_epi32(int(previous));
  for (uint32_t m = 0; m < 32; ++m) {
    const __m128i row = load(in + 4 * m);
    if constexpr (O == BlockOrder::kUnsorted) {
      all = _mm_or_si128(all, row);
    } else {
      all = _mm_or_si128(all, row_deltas<O>(row, previous_row));
      previous_row = row;
    }
  }
  // Folds the upper two lanes onto the lower two, then lane 1 onto lane 0, so the low 32 bits hold
  // the OR of all 128 values or deltas.
  all = _mm_or_si128(all, _mm_srli_si128(all, 8));
  all = _mm_or_si128(all, _mm_srli_si128(all, 4));
  return bit_width_of(uint32_t(_mm_cvtsi128_si32(all)));
}

constexpr auto kWidths = std::make_index_sequence<kMaxBitWidth + 1>();

const BlockCodec::Table kSse2Table = {
    "sse2",
    {&num_bits<BlockOrder::kUnsorted>, &num_bits<BlockOrder::kSorted>,
     &num_bits<BlockOrder::kStrictlySorted>},
    {make_width_table<BlockOrder::kUnsorted, Pack>(kWidths),
     make_width_table<BlockOrder::kSorted, Pack>(kWidths),
     make_width_table<BlockOrder::kStrictlySorted, Pack>(kWidths)},
    {make_width_table<BlockOrder::kUnsorted, Unpack>(kWidths),
     make_width_table<BlockOrder::kSorted, Unpack>(kWidths),
     make_width_table<BlockOrder::kStrictlySorted, Unpack>(kWidths)},
};

}  // namespace

const BlockCodec::Table* const kSse2BlockCodecTable = &kSse2Table;

}  // namespace vorlane::detail

#else

namespace vorlane::detail {
// The symbol exists in both builds, so code that names it still links, but must test for null
// before using it.
const BlockCodec::Table* const kSse2BlockCodecTable = nullptr;
}  // namespace vorlane::detail

#endif
