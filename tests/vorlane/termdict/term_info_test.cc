/*
 * Checks that a term info takes a fixed 28-byte little-endian form, and that a span too long for
 * its 32-bit length field stops the program.
 */
#include "vorlane/termdict/term_info.h"

#include "support/test_support.h"

namespace vorlane {
namespace {

TEST(TermInfoTest, SerializesToGoldenBytesAndBack) {
  // The positions length, 0xFFFFFFFF, is the largest that fits its field.
  const TermInfo info{
      0x01020304, {0x1122334455667788, 0x1122334455667788 + 0xAABB}, {7, 7 + uint64_t(0xFFFFFFFF)}};
  Bytes out;
  info.serialize(out);
  const Bytes expected = {
      0x04, 0x03, 0x02, 0x01,                          // doc_freq
      0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11,  // postings start
      0xBB, 0xAA, 0x00, 0x00,                          // postings length
      0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // positions start
      0xFF, 0xFF, 0xFF, 0xFF,                          // positions length
  };
  EXPECT_EQ(out, expected);
  EXPECT_EQ(TermInfo::deserialize(out), info);
}

TEST(TermInfoDeathTest, SpanAbove4GiBStopsTheProgram) {
  // A length of 2^32 is one more than that field can hold.
  const TermInfo info{1, {0, uint64_t(1) << 32}, {}};
  Bytes out;
  EXPECT_DEATH(info.serialize(out), "does not fit 32 bits");
}

}  // namespace
}  // namespace vorlane
