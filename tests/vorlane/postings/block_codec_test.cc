/*
 * Checks the block codecs against a slow packer that sets one bit at a time, so a mistake shared
 * by the scalar and the SSE2 codec still shows. Random blocks are built backwards, from stored
 * numbers of a chosen bit width to the values that lead to them, and then go through num_bits,
 * pack and unpack. Further tests compare the two codecs on random bytes and pin the exact bytes of
 * a few small blocks. The generators have fixed seeds, so a failure repeats.
 */
#include "vorlane/postings/block_codec.h"

#include <random>
#include <vector>

#include "vorlane/core/bytes.h"

#include "support/test_support.h"

namespace vorlane {
namespace {

using Block = std::vector<uint32_t>;

// The layout written out bit by bit, independent of both codecs.
Bytes pack_bit_by_bit(const Block& values, uint32_t width) {
  // Must start zeroed, since the loop below only ORs set bits in.
  Bytes out(packed_block_bytes(width), 0);
  for (size_t i = 0; i < kBlockLen; ++i) {
    const size_t lane = i % 4;
    const size_t m = i / 4;
    for (uint32_t b = 0; b < width; ++b) {
      if (((values[i] >> b) & 1) == 0) continue;
      // Each lane is a bit stream of its own, cut into 32-bit words that lie interleaved in
      // 16-byte groups. At width 7, value 21 is in lane 1 with m = 5; its bit 3 is stream bit 38,
      // so it goes to byte 16 + 4 + 0 = 20, bit 6.
      const size_t stream_bit = m * width + b;
      const size_t byte = 16 * (stream_bit / 32) + 4 * lane + (stream_bit % 32) / 8;
      out[byte] |= uint8_t(1u << (stream_bit % 8));
    }
  }
  return out;
}

uint32_t mask_of(uint32_t width) {
  // Width 32 is set apart because shifting a 32-bit number by 32 is undefined; width 0 gives mask
  // 0.
  return width == 32 ? 0xFFFFFFFFu : (uint32_t(1) << width) - 1;
}

// Values whose stored form (value or difference) needs exactly `width` bits.
Block random_block(BlockOrder order, uint32_t previous, uint32_t width, std::mt19937& rng) {
  Block stored(kBlockLen);
  for (uint32_t& v : stored)
    v = rng() & mask_of(width);
  // Random numbers could all turn out narrower than `width`, so one of them gets the top bit.
  // Width 0 has no top bit, and the shift by width - 1 would be out of range.
  if (width > 0) stored[rng() % kBlockLen] |= uint32_t(1) << (width - 1);
  if (order == BlockOrder::kUnsorted) return stored;
  const uint32_t bias = order == BlockOrder::kStrictlySorted ? 1 : 0;
  Block values(kBlockLen);
  for (size_t i = 0; i < kBlockLen; ++i) {
    // The sum may wrap past 2^32 at large widths, so the values need not rise. That does no harm:
    // the subtraction in stored_form wraps back to the same differences.
    previous += stored[i] + bias;
    values[i] = previous;
  }
  return values;
}

Block stored_form(BlockOrder order, uint32_t previous, const Block& values) {
  if (order == BlockOrder::kUnsorted) return values;
  const uint32_t bias = order == BlockOrder::kStrictlySorted ? 1 : 0;
  Block stored(kBlockLen);
  for (size_t i = 0; i < kBlockLen; ++i) {
    // Undoes the running sum of random_block. After 1000, the value 1005 is stored as 5 when
    // sorted and as 4 when strictly sorted.
    stored[i] = values[i] - previous - bias;
    previous = values[i];
  }
  return stored;
}

struct OrderCase {
  BlockOrder order;
  const char* name;
};
const OrderCase kOrders[] = {{BlockOrder::kUnsorted, "unsorted"},
                             {BlockOrder::kSorted, "sorted"},
                             {BlockOrder::kStrictlySorted, "strictly sorted"}};

std::vector<const BlockCodec*> all_codecs() {
  std::vector<const BlockCodec*> codecs = {&BlockCodec::scalar()};
  if (BlockCodec::sse2() != nullptr) codecs.push_back(BlockCodec::sse2());
  return codecs;
}

// The other tests skip or leave out a missing SSE2 codec, so without this one they would pass with
// half of the coverage gone.
TEST(BlockCodecTest, BuildHasSse2) {
#ifdef __SSE2__
  ASSERT_NE(BlockCodec::sse2(), nullptr);
  EXPECT_EQ(BlockCodec::best().name(), "sse2");
#endif
}

TEST(BlockCodecTest, EveryCodecWritesTheLayoutAndReadsItBackAtEveryWidth) {
  std::mt19937 rng(42);
  for (const OrderCase& order : kOrders) {
    for (const uint32_t previous : {0u, 1000u, kNoPrevious}) {
      for (uint32_t width = 0; width <= kMaxBitWidth; ++width) {
        SCOPED_TRACE(std::string(order.name) + " previous " + std::to_string(previous) + " width " +
                     std::to_string(width));
        const Block values = random_block(order.order, previous, width, rng);
        const Bytes expected = pack_bit_by_bit(stored_form(order.order, previous, values), width);
        for (const BlockCodec* codec : all_codecs()) {
          SCOPED_TRACE(std::string(codec->name()));
          EXPECT_EQ(codec->num_bits(order.order, previous, values.data()), width);
          // Guard bytes around the output catch a codec that writes past its block.
          Bytes packed(packed_block_bytes(width) + 32, 0xA5);
          // Packing starts 16 bytes in, between the two guards. At width 0 these touch, and the
          // codec must write nothing.
          EXPECT_EQ(codec->pack(order.order, previous, values.data(), width, packed.data() + 16),
                    packed_block_bytes(width));
          EXPECT_EQ(Bytes(packed.begin() + 16, packed.end() - 16), expected);
          EXPECT_EQ(Bytes(packed.begin(), packed.begin() + 16), Bytes(16, 0xA5));
          EXPECT_EQ(Bytes(packed.end() - 16, packed.end()), Bytes(16, 0xA5));

          // Filled with junk so that an element left unwritten by unpack is noticed.
          Block decoded(kBlockLen, 0xDEADBEEF);
          // Decodes the reference bytes and not `packed`, so that a mistake in pack cannot be
          // cancelled by the same mistake in unpack.
          EXPECT_EQ(codec->unpack(order.order, previous, expected.data(), width, decoded.data()),
                    packed_block_bytes(width));
          EXPECT_EQ(decoded, values);
        }
      }
    }
  }
}

TEST(BlockCodecTest, CodecsDecodeArbitraryBytesIdentically) {
  // Corrupt input must not make the two paths disagree (or read outside the block).
  std::mt19937 rng(7);
  const BlockCodec* sse2 = BlockCodec::sse2();
  if (sse2 == nullptr) GTEST_SKIP() << "no SSE2 in this build";
  for (const OrderCase& order : kOrders) {
    for (uint32_t width = 0; width <= kMaxBitWidth; ++width) {
      SCOPED_TRACE(std::string(order.name) + " width " + std::to_string(width));
      Bytes noise(packed_block_bytes(width));
      for (uint8_t& b : noise)
        b = uint8_t(rng());
      Block a(kBlockLen), b(kBlockLen);
      // Differences in the noise can add up past 2^32, and both codecs must then wrap alike.
      BlockCodec::scalar().unpack(order.order, 77, noise.data(), width, a.data());
      sse2->unpack(order.order, 77, noise.data(), width, b.data());
      EXPECT_EQ(a, b);
    }
  }
}

TEST(BlockCodecTest, OversizedValuesAreCutToTheWidthByEveryCodec) {
  Block values(kBlockLen);
  // Each i is below 128 and fits in 7 bits, so the cut leaves i itself, while a codec that did not
  // mask would spill the high bits into neighbouring values.
  for (size_t i = 0; i < kBlockLen; ++i)
    values[i] = uint32_t(0xFFFF0000 | i);
  const Bytes expected = pack_bit_by_bit(values, 7);  // only the low 7 bits
  for (const BlockCodec* codec : all_codecs()) {
    SCOPED_TRACE(std::string(codec->name()));
    Bytes packed(packed_block_bytes(7));
    codec->pack(BlockOrder::kUnsorted, 0, values.data(), 7, packed.data());
    EXPECT_EQ(packed, expected);
  }
}

TEST(BlockCodecTest, GoldenBytesOfSmallBlocks) {
  for (const BlockCodec* codec : all_codecs()) {
    SCOPED_TRACE(std::string(codec->name()));
    // Width 1, only value 5 set: lane 1, second value of the lane -> bit 1 of byte 4.
    Block one_bit(kBlockLen, 0);
    one_bit[5] = 1;
    Bytes packed(16);
    codec->pack(BlockOrder::kUnsorted, 0, one_bit.data(), 1, packed.data());
    EXPECT_EQ(packed, (Bytes{0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

    // Strictly sorted 0..127 with nothing before: every stored difference is 0, width 0.
    Block ids(kBlockLen);
    for (size_t i = 0; i < kBlockLen; ++i)
      ids[i] = uint32_t(i);
    EXPECT_EQ(codec->num_bits(BlockOrder::kStrictlySorted, kNoPrevious, ids.data()), 0u);
    Block decoded(kBlockLen, 99);
    // A block of width 0 takes no bytes, so unpack must not touch its input, which may be null.
    EXPECT_EQ(codec->unpack(BlockOrder::kStrictlySorted, kNoPrevious, nullptr, 0, decoded.data()),
              0u);
    EXPECT_EQ(decoded, ids);

    // Width 3 straddles words: value 40 (lane 0, its 10th) covers bits 30..32 of lane 0.
    Block straddle(kBlockLen, 0);
    straddle[40] = 0b111;
    Bytes three(48);
    codec->pack(BlockOrder::kUnsorted, 0, straddle.data(), 3, three.data());
    Bytes want(48, 0);
    want[3] = 0xC0;   // bits 30 and 31 of lane 0, word 0
    want[16] = 0x01;  // bit 0 of lane 0, word 1
    EXPECT_EQ(three, want);
  }
}

}  // namespace
}  // namespace vorlane
