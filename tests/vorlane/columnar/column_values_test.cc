/*
 * Turns vectors of 64-bit integers into serialized columns and back, and compares what comes out
 * with what went in. Input passes through compute_column_stats and then a serializer, with either
 * a forced codec or the one the writer picks by estimated size, and the bytes are reopened as
 * ColumnValues. Small golden cases pin the exact bytes, larger patterns check row access, and
 * value-range lookups are held against a plain scan. Damaged bytes must give an error or at least
 * be readable without a crash. Random data comes from fixed seeds, so each test stands alone and
 * is repeatable.
 */
#include "vorlane/columnar/column_values.h"

#include <random>

#include "vorlane/columnar/column_values_writer.h"

#include "support/test_support.h"

namespace vorlane {
namespace {

using column_values::CodecType;

// Codec loops in these tests take their list from here, so a codec left out would get no
// round-trip, size, lookup or corruption coverage.
constexpr CodecType kAllCodecs[] = {CodecType::kBitpacked, CodecType::kLinear,
                                    CodecType::kBlockwiseLinear};

// Forces one codec, where serialize_column_values would choose by estimate, so a line codec can
// also be run on data that suits it badly, such as random values.
Bytes serialize_with(const std::vector<uint64_t>& values, CodecType codec) {
  Bytes out;
  serialize_column_values_with(values, compute_column_stats(values), codec, out);
  return out;
}

// For input that must open. It returns a value, so gtest's ASSERT macros, which need a void
// function, can't be used here.
ColumnValues open_or_die(const Bytes& bytes) {
  Result<ColumnValues> values = ColumnValues::open(OwnedBytes::from_vector(bytes));
  VL_CHECK(values.ok(), values.error().to_string());
  return *values;
}

// The name doubles as the gtest parameter name, so it must be unique and hold only letters, digits
// and underscores.
struct GoldenCase {
  const char* name;
  std::vector<uint64_t> values;
  CodecType codec;
  Bytes bytes;
};

// Each byte string starts with the codec, then minimum, gcd, amplitude and row count as vints of
// 7-bit groups, lowest first, with 0x80 set on the last byte. The slope (10 << 32) / 3 is
// 0x355555555, so its top group 0x35 ends the vint as 0xB5. The linear codec puts the line before
// the residual bits; the blockwise one puts its block metadata after them and closes with the
// metadata's length, 7, in four little-endian bytes.
const GoldenCase kGoldenCases[] = {
    // min 10, gcd 10, amplitude 2, 3 values; 0, 1, 2 at 2 bits: 0b10'01'00.
    {"bitpacked_gcd", {10, 20, 30}, CodecType::kBitpacked, {0x00, 0x8A, 0x8A, 0x82, 0x83, 0x24}},
    // All equal: width 0, only the statistics.
    {"bitpacked_constant", {7, 7, 7}, CodecType::kBitpacked, {0x00, 0x87, 0x81, 0x80, 0x83}},
    {"bitpacked_empty", {}, CodecType::kBitpacked, {0x00, 0x80, 0x81, 0x80, 0x80}},
    // Normalized 0, 3, 6, 10: slope (10 << 32) / 3, the line gives 0, 3, 6, 9, so the
    // residuals are 0, 0, 0, 1 at width 1.
    {"blockwise_one_block",
     {2, 5, 8, 12},
     CodecType::kBlockwiseLinear,
     {0x02, 0x82, 0x81, 0x8A, 0x84,              // codec, stats
      0x08,                                      // residual bits 0, 0, 0, 1
      0x80, 0x55, 0x2A, 0x55, 0x2A, 0xB5, 0x01,  // intercept 0, slope, width 1
      0x07, 0x00, 0x00, 0x00}},                  // block metadata length
    {"linear",
     {2, 5, 8, 12},
     CodecType::kLinear,
     {0x01, 0x82, 0x81, 0x8A, 0x84, 0x80, 0x55, 0x2A, 0x55, 0x2A, 0xB5, 0x01, 0x08}},
};

class ColumnValuesGoldenTest : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(ColumnValuesGoldenTest, WritesGoldenBytesAndReadsThemBack) {
  const GoldenCase& c = GetParam();
  const Bytes bytes = serialize_with(c.values, c.codec);
  // Equality pins the stored format: a change here means that files already written would be read
  // differently. The check isn't fatal, so the read-back below still runs after a mismatch.
  EXPECT_EQ(bytes, c.bytes);
  ASSERT_OK_AND_ASSIGN(const ColumnValues values,
                       ColumnValues::open(OwnedBytes::from_vector(bytes)));
  ASSERT_EQ(values.num_vals(), c.values.size());
  for (size_t i = 0; i < c.values.size(); ++i) {
    EXPECT_EQ(values.get_val(RowId(i)), c.values[i]);
  }
}

INSTANTIATE_TEST_SUITE_P(Codecs, ColumnValuesGoldenTest, ::testing::ValuesIn(kGoldenCases),
                         [](const auto& test_info) { return std::string(test_info.param.name); });

TEST(ColumnStatsTest, NormalizesByMinimumAndGcd) {
  EXPECT_EQ(compute_column_stats(std::vector<uint64_t>{10, 20, 30}), (ColumnStats{10, 10, 2, 3}));
  // Equal values have no differences to take a gcd of, and the result is 1, not 0, which keeps
  // division by it valid. The empty column below gets the same gcd.
  EXPECT_EQ(compute_column_stats(std::vector<uint64_t>{5, 5}), (ColumnStats{5, 1, 0, 2}));
  EXPECT_EQ(compute_column_stats(std::vector<uint64_t>{}), (ColumnStats{0, 1, 0, 0}));
  // Amplitude counts gcd steps, (max - min) / gcd, so even the widest possible span shrinks to 1
  // here.
  EXPECT_EQ(compute_column_stats(std::vector<uint64_t>{0, UINT64_MAX}),
            (ColumnStats{0, UINT64_MAX, 1, 2}));
}

std::vector<uint64_t> rising(size_t n, uint64_t start, uint64_t step) {
  std::vector<uint64_t> values(n);
  for (size_t i = 0; i < n; ++i) {
    values[i] = start + i * step;
  }
  return values;
}

TEST(ColumnValuesWriterTest, ChoosesTheCodecWithTheSmallestEstimate) {
  std::mt19937_64 rng(1);
  std::vector<uint64_t> random(5000);
  for (uint64_t& v : random) {
    v = rng() % 1000;
  }
  // Noise of 0 to 3 on steps of 1000 leaves tiny residuals around a line, while plain bitpacking
  // must cover the whole span of about five million.
  std::vector<uint64_t> noisy_line = rising(5000, 1'600'000'000'000, 1000);
  for (uint64_t& v : noisy_line) {
    v += rng() % 4;
  }
  std::vector<uint64_t> falling = rising(5000, 0, 5);
  std::reverse(falling.begin(), falling.end());
  const struct {
    const char* name;
    std::vector<uint64_t> values;
    CodecType expected;
  } cases[] = {
      {"constant", std::vector<uint64_t>(5000, 42), CodecType::kBitpacked},
      {"random", random, CodecType::kBitpacked},
      {"rising_ids", rising(5000, 1000000, 1), CodecType::kBlockwiseLinear},
      {"noisy_timestamps", noisy_line, CodecType::kBlockwiseLinear},
      {"tiny", {10, 20, 30}, CodecType::kBitpacked},
      {"falling", falling, CodecType::kBlockwiseLinear},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes out;
    ASSERT_OK_AND_ASSIGN(const CodecType chosen, serialize_column_values(c.values, out));
    EXPECT_EQ(chosen, c.expected);
    const ColumnValues values = open_or_die(out);
    EXPECT_EQ(values.codec(), c.expected);
    if (chosen == CodecType::kBlockwiseLinear) {
      EXPECT_LT(out.size(), serialize_with(c.values, CodecType::kBitpacked).size());
    }
    // Without a gcd the estimates are the exact sizes.
    const ColumnStats stats = compute_column_stats(c.values);
    // Steps of 5 in "falling" and of 10 in "tiny" give a larger gcd, so those two cases skip the
    // exact comparison.
    if (stats.gcd == 1) {
      for (const CodecType codec : kAllCodecs) {
        // The estimate leaves out one byte, matching the codec byte that stands in front of the
        // statistics.
        EXPECT_EQ(estimate_column_values(c.values, stats, codec) + 1,
                  serialize_with(c.values, codec).size())
            << "codec " << int(codec);
      }
    }
  }
}

TEST(ColumnValuesWriterTest, ConstantColumnStoresOnlyStatistics) {
  Bytes out;
  ASSERT_OK_AND_ASSIGN(const CodecType codec,
                       serialize_column_values(std::vector<uint64_t>(100000, 3), out));
  EXPECT_EQ(codec, CodecType::kBitpacked);
  // The row count 100000 needs 17 bits and so three 7-bit groups: 1 codec byte, 3 single-byte
  // vints and 3 more bytes make 7.
  EXPECT_EQ(out.size(), 1u + 4u + 2u) << "codec byte, three one-byte vints, vint(100000)";
}

TEST(ColumnValuesWriterTest, NoCandidateIsAnError) {
  Bytes out;
  EXPECT_THAT(serialize_column_values(std::vector<uint64_t>{1, 2}, out, {}),
              IsErrorWith("No available applicable codec."));
}

// Builds named inputs of n values, seeded by n so that a failure can be repeated. The order
// matters: the corruption test picks its pattern by index 5, "steep_sawtooth".
std::vector<std::pair<std::string, std::vector<uint64_t>>> value_patterns(size_t n) {
  std::mt19937_64 rng(n);
  std::vector<std::pair<std::string, std::vector<uint64_t>>> patterns;
  patterns.emplace_back("constant", std::vector<uint64_t>(n, 99));
  patterns.emplace_back("rising", rising(n, 7, 3));
  std::vector<uint64_t> falling = rising(n, 0, 5);
  std::reverse(falling.begin(), falling.end());
  patterns.emplace_back("falling", falling);
  std::vector<uint64_t> random(n);
  for (uint64_t& v : random) {
    v = rng();
  }
  patterns.emplace_back("random64", random);
  // From two values on, the gcd is UINT64_MAX itself and the column normalizes to zeros and ones,
  // so reading back has to multiply up to the full 64-bit range.
  std::vector<uint64_t> extremes(n);
  for (size_t i = 0; i < n; ++i) {
    extremes[i] = i % 3 == 0 ? 0 : UINT64_MAX;
  }
  patterns.emplace_back("extremes", extremes);
  std::vector<uint64_t> steep(n);
  for (size_t i = 0; i < n; ++i) {
    // The drop after every 700 rows falls away from multiples of 512, so with 1025 or 1200 rows a
    // single line fits badly across it.
    steep[i] = (i % 700) * (uint64_t(1) << 40) + rng() % 100;
  }
  patterns.emplace_back("steep_sawtooth", steep);
  std::vector<uint64_t> gcd_times(n);
  for (size_t i = 0; i < n; ++i) {
    gcd_times[i] = 20230101000000000 + (i * 37 + rng() % 5) * 1000;
  }
  patterns.emplace_back("timestamps_gcd", gcd_times);
  return patterns;
}

TEST(ColumnValuesTest, RoundTripsEveryCodecAtBlockBoundaries) {
  // Sizes sit just below, at and just above 512, plus one past 1024, next to the empty and
  // near-empty columns.
  for (const size_t n : {0, 1, 2, 511, 512, 513, 1025}) {
    for (const auto& [name, expected] : value_patterns(n)) {
      for (const CodecType codec : kAllCodecs) {
        SCOPED_TRACE(name + " n=" + std::to_string(n) + " codec=" + std::to_string(int(codec)));
        const ColumnValues values = open_or_die(serialize_with(expected, codec));
        ASSERT_EQ(values.num_vals(), n);
        for (size_t i = 0; i < n; ++i) {
          ASSERT_EQ(values.get_val(RowId(i)), expected[i]) << "row " << i;
        }
        if (n > 0) {
          EXPECT_EQ(values.min_value(), *std::min_element(expected.begin(), expected.end()));
          EXPECT_EQ(values.max_value(), *std::max_element(expected.begin(), expected.end()));
        }
        std::vector<uint64_t> range(n);
        values.get_range(0, range);
        EXPECT_EQ(range, expected);
        std::vector<RowId> rows;
        // Rows are asked for in descending order with gaps: 512 values give 511, 508, down to 1.
        // Results must follow the order of the request.
        for (size_t i = 0; i < n; i += 3) {
          rows.push_back(RowId(n - 1 - i));
        }
        std::vector<uint64_t> picked(rows.size());
        values.get_vals(rows, picked);
        for (size_t i = 0; i < rows.size(); ++i) {
          ASSERT_EQ(picked[i], expected[rows[i]]);
        }
      }
    }
  }
}

TEST(ColumnValuesTest, RowIdsForValueRangeMatchBruteForce) {
  std::mt19937_64 rng(3);
  for (const auto& [name, expected] : value_patterns(1200)) {
    for (const CodecType codec : kAllCodecs) {
      SCOPED_TRACE(name + " codec=" + std::to_string(int(codec)));
      const ColumnValues values = open_or_die(serialize_with(expected, codec));
      for (int trial = 0; trial < 40; ++trial) {
        // Starts one below, at or one above a stored value, to catch off-by-one bounds. Below zero
        // the unsigned value wraps to UINT64_MAX, which is still a valid bound.
        uint64_t a = expected[rng() % expected.size()] + (rng() % 3) - 1;
        uint64_t b = trial % 5 == 0 ? rng() : expected[rng() % expected.size()];
        if (trial % 7 == 0) std::swap(a, b);  // sometimes an empty range
        const ValueRange range{a, b};
        // With 1200 values the start can lie up to 99 rows past the end, and the end further
        // still, so lookups have to clip the row range to the column.
        const RowId start = RowId(rng() % 1300);
        const RowRange rows{start, RowId(start + rng() % 700)};
        std::vector<RowId> got;
        values.get_row_ids_for_value_range(range, rows, got);
        std::vector<RowId> want;
        for (RowId row = rows.start; row < rows.end && row < expected.size(); ++row) {
          if (expected[row] >= range.lo && expected[row] <= range.hi) want.push_back(row);
        }
        ASSERT_EQ(got, want) << "range " << a << ".." << b << " rows " << rows.start << ".."
                             << rows.end;
      }
    }
  }
}

TEST(ColumnValuesTest, CorruptedBytesGiveErrorsNeverCrashes) {
  for (const CodecType codec : kAllCodecs) {
    const Bytes bytes = serialize_with(value_patterns(600)[5].second, codec);
    auto probe = [](const Bytes& data) {
      const Result<ColumnValues> values = ColumnValues::open(OwnedBytes::from_vector(data));
      if (!values.ok()) return;
      uint64_t sum = 0;
      // Reading every row matters because damage can pass open and show up only when values are
      // decoded. The sum may wrap, which unsigned arithmetic permits.
      for (RowId row = 0; row < values->num_vals(); ++row) {
        sum += values->get_val(row);
      }
      std::vector<RowId> rows;
      values->get_row_ids_for_value_range({0, sum}, {0, values->num_vals()}, rows);
    };
    // Every proper prefix, including the empty one, must be refused when opened, not later on a
    // read.
    for (size_t len = 0; len < bytes.size(); ++len) {
      EXPECT_FALSE(ColumnValues::open(
                       OwnedBytes::from_vector(Bytes(bytes.begin(), bytes.begin() + long(len))))
                       .ok())
          << "codec " << int(codec) << " truncated to " << len;
    }
    // Covers the first bytes one by one, then takes wider steps to limit the work. Flipping 0x80
    // in the header changes where a vint ends. A flip may still leave a readable column, so no
    // error is demanded.
    for (size_t pos = 0; pos < bytes.size(); pos += 1 + pos / 16) {
      for (const uint8_t bit : {0x01, 0x80}) {
        Bytes flipped = bytes;
        flipped[pos] ^= bit;
        probe(flipped);
      }
    }
  }
  EXPECT_THAT(ColumnValues::open(OwnedBytes::from_vector({0x07, 0x80, 0x81, 0x80, 0x80})),
              IsErrorWith("unknown codec 7"));
  // Same bytes as the empty golden column except for the gcd, 0x80 instead of 0x81.
  EXPECT_THAT(ColumnValues::open(OwnedBytes::from_vector({0x00, 0x80, 0x80, 0x80, 0x80})),
              IsErrorWith("Data corrupted"))
      << "gcd 0";
}

}  // namespace
}  // namespace vorlane
