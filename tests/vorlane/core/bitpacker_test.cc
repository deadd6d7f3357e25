/*
 * Packs integers of a fixed bit width into bytes and reads them back by index. BitPacker may hold
 * back bits between writes, so flush() has to come before the bytes are measured or unpacked.
 */
#include "vorlane/core/bitpacker.h"

#include <random>

#include "support/test_support.h"

namespace vorlane {
namespace {

TEST(BitPackerTest, RoundTripsEveryWidthAtWordBoundaries) {
  std::mt19937_64 rng(7);
  for (uint8_t width = 0; width <= 64; ++width) {
    // The counts lie just below, at and above 64, where values of odd widths begin to straddle
    // words differently.
    for (const size_t count : {0, 1, 63, 64, 65, 200}) {
      SCOPED_TRACE("width " + std::to_string(width) + " count " + std::to_string(count));
      // Width 64 has its own branch because shifting a 64-bit value by 64 is undefined; width 0
      // gives mask 0, so all values are 0.
      const uint64_t mask = width == 64 ? ~uint64_t(0) : (uint64_t(1) << width) - 1;
      std::vector<uint64_t> values(count);
      for (uint64_t& v : values)
        v = rng() & mask;
      Bytes out;
      BitPacker packer;
      for (const uint64_t v : values)
        packer.write(v, width, out);
      packer.flush(out);
      ASSERT_EQ(out.size(), BitUnpacker::required_bytes(count, width))
          << "the tail holds only the bytes with bits";
      BitUnpacker unpacker(width);
      for (size_t i = 0; i < count; ++i) {
        ASSERT_EQ(unpacker.get(i, out), values[i]) << "index " << i;
      }
    }
  }
}

TEST(BitPackerTest, GoldenLayoutIsLeastSignificantBitFirst) {
  Bytes out;
  BitPacker packer;
  packer.write(0b101, 3, out);
  packer.write(0b11, 2, out);
  packer.write(0x1FF, 9, out);
  packer.flush(out);
  // bits: 101 | 11 | 111111111 -> 0b11111111_11101 over two bytes
  EXPECT_EQ(out, (Bytes{0xFD, 0x3F}));
}

TEST(BitUnpackerTest, ReadsPastTheEndAsZeroInsteadOfOverreading) {
  const Bytes one = {0xFF};
  // Value 0 needs bits 0 to 11 but only 8 exist, so the upper four read as 0; value 5 starts at
  // bit 60, wholly past the end.
  BitUnpacker unpacker(12);
  EXPECT_EQ(unpacker.get(0, one), 0xFFu);
  EXPECT_EQ(unpacker.get(5, one), 0u);
}

}  // namespace
}  // namespace vorlane
