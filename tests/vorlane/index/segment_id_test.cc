/*
 * Checks how segment ids are generated, printed and parsed, with one fixed id serving for all the
 * text forms.
 */
#include "vorlane/index/segment_id.h"

#include <set>

#include "support/test_support.h"

namespace vorlane {
namespace {

TEST(SegmentIdTest, RandomIdsAreVersionFourUuids) {
  std::set<SegmentId> seen;
  for (int i = 0; i < 100; ++i) {
    const SegmentId id = SegmentId::generate_random();
    // Version 4 sits in the high half of byte 6, as in 0x4a >> 4 = 4. The variant is the top two
    // bits of byte 8, so 0x80 to 0xbf all give 2.
    EXPECT_EQ(id.bytes()[6] >> 4, 4) << "version nibble";
    EXPECT_EQ(id.bytes()[8] >> 6, 2) << "RFC 4122 variant";
    EXPECT_TRUE(seen.insert(id).second);
  }
}

TEST(SegmentIdTest, TextForms) {
  const SegmentId id = SegmentId::from_bytes({0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0xfe,
                                              0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10});
  EXPECT_EQ(id.uuid_string(), "0123456789abcdeffedcba9876543210");
  EXPECT_EQ(id.hyphenated(), "01234567-89ab-cdef-fedc-ba9876543210");
  EXPECT_EQ(id.short_uuid_string(), "01234567");
  for (const char* text :
       {"0123456789abcdeffedcba9876543210", "01234567-89ab-cdef-fedc-ba9876543210",
        "01234567-89AB-CDEF-FEDC-BA9876543210"}) {
    SCOPED_TRACE(text);
    ASSERT_OK_AND_ASSIGN(const SegmentId parsed, SegmentId::from_uuid_string(text));
    EXPECT_EQ(parsed, id);
  }
}

// Covers a non-hex digit, an underscore for a hyphen, and 33 digits. The last row has the right 36
// characters, but its hyphens are shifted by one.
TEST(SegmentIdTest, InvalidTextIsRejected) {
  for (const char* text :
       {"", "0123", "0123456789abcdeffedcba987654321g", "01234567-89ab-cdef-fedc_ba9876543210",
        "0123456789abcdeffedcba98765432100", "-01234567-89ab-cdef-fedc-ba987654321"}) {
    SCOPED_TRACE(text);
    EXPECT_THAT(SegmentId::from_uuid_string(text),
                IsErrorWith(std::string("invalid segment id `") + text + "`"));
  }
}

}  // namespace
}  // namespace vorlane
