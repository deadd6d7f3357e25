/*
 * Checks the table that squeezes a field length into a one-byte id, in both directions. Fixed
 * pairs pin down its values, and a slow scan confirms the fast lookup on random lengths.
 */
#include "vorlane/fieldnorm/fieldnorm_format.h"

#include <random>

#include "support/test_support.h"

namespace vorlane {
namespace {

TEST(FieldnormTableTest, GoldenIdsAndLengths) {
  // Up to 40 the id is the length itself; from there the steps widen, first to 2, then to 4 and 8.
  const struct {
    uint8_t id;
    uint32_t fieldnorm;
  } table[] = {{0, 0},   {1, 1},   {40, 40}, {41, 42}, {42, 44},
               {48, 56}, {49, 60}, {56, 88}, {57, 96}, {255, 2013265944}};
  for (const auto& row : table) {
    SCOPED_TRACE(int(row.id));
    EXPECT_EQ(id_to_fieldnorm(row.id), row.fieldnorm);
    EXPECT_EQ(fieldnorm_to_id(row.fieldnorm), row.id);
  }
}

TEST(FieldnormTableTest, LengthsMapDownToTheLargestIdNotAboveThem) {
  // A length between two entries takes the lower id: 43 lies between 42 and 44 and gets 41.
  const struct {
    uint32_t fieldnorm;
    uint8_t id;
  } cases[] = {{41, 40},          {43, 41},          {57, 48},         {59, 48},
               {2013265943, 254}, {2013265945, 255}, {UINT32_MAX, 255}};
  for (const auto& c : cases) {
    EXPECT_EQ(fieldnorm_to_id(c.fieldnorm), c.id) << c.fieldnorm;
  }
}

// fieldnorm_to_id against a linear scan of the table.
TEST(FieldnormTableTest, MatchesLinearScanOracle) {
  for (int id = 1; id < 256; ++id) {
    ASSERT_LT(id_to_fieldnorm(uint8_t(id - 1)), id_to_fieldnorm(uint8_t(id))) << "increasing";
  }
  std::mt19937 rng(2);
  for (int trial = 0; trial < 20000; ++trial) {
    // The random shift spreads the lengths over all magnitudes; unshifted values would rarely be
    // small.
    const uint32_t fieldnorm = rng() >> (rng() % 32);
    int want = 0;
    for (int id = 0; id < 256; ++id) {
      // The last match wins, which is the largest fitting id because the table was just shown to
      // increase.
      if (id_to_fieldnorm(uint8_t(id)) <= fieldnorm) want = id;
    }
    ASSERT_EQ(fieldnorm_to_id(fieldnorm), want) << fieldnorm;
  }
}

}  // namespace
}  // namespace vorlane
