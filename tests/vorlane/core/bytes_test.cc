/*
 * Exercises bounded little-endian reads, byte slices that share ownership, and a checksum that can
 * be computed in pieces.
 */
#include "vorlane/core/bytes.h"

#include "vorlane/core/crc32.h"

#include "support/test_support.h"

namespace vorlane {
namespace {

TEST(ByteReaderTest, ReadsLittleEndianAndStopsAtTheEnd) {
  const Bytes data = {1, 2, 3, 4, 5, 6, 7};
  ByteReader in(data);
  ASSERT_OK_AND_ASSIGN(const uint32_t a, in.read_u32_le());
  EXPECT_EQ(a, 0x04030201u);
  // Three bytes are left, too few for a u32; the failed read must not move the position, or the
  // next u16 would not be 0x0605.
  EXPECT_THAT(in.read_u32_le(), IsErrorWith("failed to fill whole buffer"));
  ASSERT_OK_AND_ASSIGN(const uint16_t b, in.read_u16_le());
  EXPECT_EQ(b, 0x0605);
  EXPECT_EQ(in.remaining(), 1u);
}

TEST(OwnedBytesTest, SlicesShareTheOwnerAndCheckedSliceRejectsOutOfRange) {
  OwnedBytes whole = OwnedBytes::from_string("hello world");
  OwnedBytes world = whole.slice_from(6);
  whole = OwnedBytes();  // the slice keeps the storage alive
  EXPECT_EQ(world.as_str(), "world");
  EXPECT_THAT(world.checked_slice(2, 9), IsErrorWith("outside data of 5 bytes"));
  // The arguments are start and end, not start and length: 3 plus 2 would fit into 5 bytes, but an
  // end before the start is refused.
  EXPECT_THAT(world.checked_slice(3, 2), IsErrorWith("outside"));
}

TEST(Crc32Test, MatchesTheIeeeCheckValueAndContinues) {
  EXPECT_EQ(crc32(as_bytes("123456789")), 0xCBF43926u);
  EXPECT_EQ(crc32(as_bytes("6789"), crc32(as_bytes("12345"))), 0xCBF43926u);
}

}  // namespace
}  // namespace vorlane
