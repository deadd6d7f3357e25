/*
 * Covers the variable-length integer format in both directions: seven value bits per byte, lowest
 * group first, with the high bit set on the last byte only.
 */
#include "vorlane/core/vint.h"

#include "support/test_support.h"

namespace vorlane {
namespace {

struct VintCase {
  uint64_t value;
  Bytes bytes;
};

class VintGoldenTest : public ::testing::TestWithParam<VintCase> {};

TEST_P(VintGoldenTest, EncodesToGoldenBytesAndDecodesBack) {
  const VintCase& c = GetParam();
  Bytes out;
  write_vint(c.value, out);
  EXPECT_EQ(out, c.bytes);

  ByteReader in(c.bytes);
  ASSERT_OK_AND_ASSIGN(const uint64_t decoded, read_vint(in));
  EXPECT_EQ(decoded, c.value);
  EXPECT_TRUE(in.empty()) << "decoder must consume exactly the encoding";
}

// 300 is 2 * 128 + 44, hence 0x2C and then 2 with the end bit, 0x82. UINT64_MAX fills nine groups
// with 63 bits and leaves one bit for the tenth byte, 0x81.
const VintCase kVintCases[] = {
    {0, {0x80}},
    {127, {0xFF}},
    {128, {0x00, 0x81}},
    {300, {0x2C, 0x82}},
    {UINT32_MAX, {0x7F, 0x7F, 0x7F, 0x7F, 0x8F}},
    {UINT64_MAX, {0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x81}},
};
INSTANTIATE_TEST_SUITE_P(Golden, VintGoldenTest, ::testing::ValuesIn(kVintCases));

TEST(VintTest, TruncatedInputIsAnErrorNotACrash) {
  // None of these bytes has the end bit set. The last input is eleven bytes long, one more than
  // the longest valid encoding.
  const std::vector<Bytes> truncated = {{}, {0x00}, {0x2C, 0x7F}, Bytes(11, 0x01)};
  for (const Bytes& bytes : truncated) {
    SCOPED_TRACE(::testing::PrintToString(bytes));
    ByteReader in(bytes);
    EXPECT_THAT(read_vint(in), IsErrorWith("Reach end of buffer while reading VInt"));
  }
}

TEST(VintTest, U32ReaderRejectsWiderValues) {
  Bytes out;
  write_vint(uint64_t(UINT32_MAX) + 1, out);
  ByteReader in(out);
  EXPECT_THAT(read_vint_u32(in), IsErrorWith("does not fit 32 bits"));
}

}  // namespace
}  // namespace vorlane
