/*
 * Checks the byte layout of index terms and the number mappings beneath it. A term is a five-byte
 * header, made of the big-endian field id and a type code, followed by the value. Signed integers,
 * floats and dates are first mapped to unsigned integers whose order matches the original, so
 * comparing terms byte by byte sorts them by field, then type, then value. The mapping tests cover
 * that order and its exact reversal, and the term tests cover construction, reuse and reading
 * back.
 */
#include "vorlane/schema/term.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "vorlane/schema/monotonic_mapping.h"

#include "support/test_support.h"

namespace vorlane {
namespace {

// Pairs a term with its complete expected encoding, header included.
struct TermCase {
  const char* label;
  Term term;
  Bytes bytes;
};

TEST(TermTest, GoldenBytes) {
  // Numbers take eight big-endian bytes, even a bool. The i64 mapping flips the sign bit, so 0
  // starts with 0x80 and -1 becomes 0x7fff and so on. For f64, 1.5 has the bits 0x3ff8..., which
  // become 0xbff8... by flipping the sign; -1.5 has 0xbff8..., and inverting all its bits gives
  // 0x4007ff.... The date drops its fraction to 1000000000 ns, which is 0x3b9aca00. An IPv4
  // address is stored in its IPv6-mapped form.
  const TermCase cases[] = {
      {"text", Term::from_field_text(Field(1), "ab"), {0, 0, 0, 1, 's', 'a', 'b'}},
      {"empty text", Term::from_field_text(Field(0x01020304), ""), {1, 2, 3, 4, 's'}},
      {"u64",
       Term::from_field_u64(Field(2), 0x0102030405060708),
       {0, 0, 0, 2, 'u', 1, 2, 3, 4, 5, 6, 7, 8}},
      {"i64 -1",
       Term::from_field_i64(Field(0), -1),
       {0, 0, 0, 0, 'i', 0x7f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}},
      {"i64 0", Term::from_field_i64(Field(0), 0), {0, 0, 0, 0, 'i', 0x80, 0, 0, 0, 0, 0, 0, 0}},
      {"f64 1.5",
       Term::from_field_f64(Field(0), 1.5),
       {0, 0, 0, 0, 'f', 0xbf, 0xf8, 0, 0, 0, 0, 0, 0}},
      {"f64 -1.5",
       Term::from_field_f64(Field(0), -1.5),
       {0, 0, 0, 0, 'f', 0x40, 0x07, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}},
      {"bool", Term::from_field_bool(Field(3), true), {0, 0, 0, 3, 'o', 0, 0, 0, 0, 0, 0, 0, 1}},
      {"date 1.999999999 s",
       Term::from_field_date(Field(5), DateTime::from_timestamp_nanos(1999999999)),
       {0, 0, 0, 5, 'd', 0x80, 0, 0, 0, 0x3b, 0x9a, 0xca, 0x00}},
      {"bytes", Term::from_field_bytes(Field(0), Bytes{0xff, 0}), {0, 0, 0, 0, 'b', 0xff, 0}},
      {"facet",
       Term::from_field_facet(Field(0), Facet{std::string("a\0b", 3)}),
       {0, 0, 0, 0, 'h', 'a', 0, 'b'}},
      {"ip",
       Term::from_field_ip_addr(Field(0), IpAddr::from_ipv4(10, 0, 0, 1)),
       {0, 0, 0, 0, 'p', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 0, 0, 1}},
  };
  for (const TermCase& c : cases) {
    SCOPED_TRACE(c.label);
    const ByteSpan got = c.term.serialized_term();
    EXPECT_EQ(Bytes(got.begin(), got.end()), c.bytes);
    // The value is what remains after the header: the "text" case has 7 bytes in total, 5 of
    // header and 2 of value.
    EXPECT_EQ(c.term.serialized_value_bytes().size(), c.bytes.size() - kTermHeaderLen);
  }
}

TEST(TermTest, AccessorsReadBackFieldTypeAndValue) {
  const Term t = Term::from_field_u64(Field(7), 42);
  EXPECT_EQ(t.field(), Field(7));
  EXPECT_EQ(t.value_type(), Type::kU64);
  EXPECT_EQ(t.as_u64(), 42u);
  EXPECT_EQ(t.as_i64(), std::nullopt) << "another type";
  EXPECT_EQ(Term::from_field_i64(Field(0), -5).as_i64(), -5);
  EXPECT_EQ(Term::from_field_f64(Field(0), -0.25).as_f64(), -0.25);
  EXPECT_EQ(Term::from_field_bool(Field(0), true).as_bool(), true);
  EXPECT_EQ(Term::from_field_text(Field(0), "héllo").as_str(), "héllo");
  // 2500 ms was cut to whole seconds when the term was made, so reading it back gives 2 s.
  EXPECT_EQ(Term::from_field_date(Field(0), DateTime::from_timestamp_millis(2500)).as_date(),
            DateTime::from_timestamp_secs(2));
  // Emptiness concerns the value only; this term still has its header.
  EXPECT_TRUE(Term::with_type_and_field(Type::kStr, Field(0)).is_empty());
  EXPECT_FALSE(Term::from_field_text(Field(0), "x").is_empty());
}

TEST(TermTest, SettersReuseTheBufferAndKeepTheHeader) {
  Term t = Term::with_type_and_field(Type::kStr, Field(9));
  // The longer text goes first, so bytes left over from it would show up after "ab" if the setter
  // did not shorten the buffer.
  t.set_text("a longer token");
  t.set_text("ab");
  EXPECT_EQ(t, Term::from_field_text(Field(9), "ab"));
  t.append_bytes(as_bytes("cd"));
  // The length counts value bytes and not the header: "abcd" cut to 3 leaves "abc".
  t.truncate_value_bytes(3);
  EXPECT_EQ(t.as_str(), "abc");

  Term n = Term::with_type_and_field(Type::kU64, Field(1));
  // Setting a number twice must replace the eight bytes and not append eight more.
  n.set_u64(1);
  n.set_u64(2);
  EXPECT_EQ(n, Term::from_field_u64(Field(1), 2));
  Term f = Term::with_type_and_field(Type::kF64, Field(1));
  f.set_f64(3.0);
  EXPECT_EQ(f, Term::from_field_f64(Field(1), 3.0));
}

TEST(TermTest, DatesTruncateTowardZeroToWholeSeconds) {
  auto value = [](int64_t nanos) {
    return Term::from_field_date(Field(0), DateTime::from_timestamp_nanos(nanos));
  };
  EXPECT_EQ(value(1'999'999'999), value(1'000'000'000));
  EXPECT_NE(value(1'999'999'999), value(2'000'000'000));
  // Dropping the fraction of -1.5 s gives -1 s, whereas rounding down would give -2 s. The next
  // check has the same effect just below zero: -0.999999999 s becomes 0.
  EXPECT_EQ(value(-1'500'000'000), value(-1'000'000'000)) << "toward zero, not down";
  EXPECT_EQ(value(-999'999'999), value(0));
}

TEST(TermTest, InvalidTypeCodeStopsTheProgram) {
  // from_serialized accepts the bytes without checking the type code. The field can still be read,
  // and the program stops only when the type is asked for.
  const Term t = Term::from_serialized(Bytes{0, 0, 0, 0, 'x'});
  EXPECT_EQ(t.field(), Field(0));
  EXPECT_DEATH((void)t.value_type(), "The term has an invalid type code");
}

TEST(MonotonicMappingTest, I64MapsAroundTheMiddle) {
  // The mapping shifts the signed range up by 2^63: the minimum lands on 0, -1 just below the
  // middle, 0 on the middle and the maximum on UINT64_MAX.
  EXPECT_EQ(i64_to_u64(-1), (uint64_t(1) << 63) - 1);
  EXPECT_EQ(i64_to_u64(0), uint64_t(1) << 63);
  EXPECT_EQ(i64_to_u64(std::numeric_limits<int64_t>::min()), 0u);
  EXPECT_EQ(i64_to_u64(std::numeric_limits<int64_t>::max()), UINT64_MAX);
  for (int64_t v : {std::numeric_limits<int64_t>::min(), int64_t(-7), int64_t(0), int64_t(7),
                    std::numeric_limits<int64_t>::max()}) {
    EXPECT_EQ(u64_to_i64(i64_to_u64(v)), v);
  }
}

TEST(MonotonicMappingTest, F64OrderIsPreservedAndUndoneExactly) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // The list must stay strictly ascending under the mapping. The two zeros are equal as doubles
  // but map to neighbouring values, 0x7fff... for -0.0 and 0x8000... for +0.0.
  const double ordered[] = {-kInf,
                            -std::numeric_limits<double>::max(),
                            -1.5,
                            -std::numeric_limits<double>::denorm_min(),
                            -0.0,
                            +0.0,
                            std::numeric_limits<double>::denorm_min(),
                            1.5,
                            std::numeric_limits<double>::max(),
                            kInf};
  for (size_t i = 0; i < std::size(ordered); ++i) {
    SCOPED_TRACE(ordered[i]);
    const double back = u64_to_f64(f64_to_u64(ordered[i]));
    EXPECT_EQ(back, ordered[i]);
    // -0.0 == +0.0 holds, so the equality above cannot notice a lost sign on zero.
    EXPECT_EQ(std::signbit(back), std::signbit(ordered[i]));
    if (i > 0) {
      EXPECT_LT(f64_to_u64(ordered[i - 1]), f64_to_u64(ordered[i]));
      EXPECT_LT(Term::from_field_f64(Field(0), ordered[i - 1]),
                Term::from_field_f64(Field(0), ordered[i]))
          << "byte order of terms follows numeric order";
    }
  }
}

TEST(TermTest, TermsOfOneFieldSortByValue) {
  // 1 and 256 differ in different bytes; with the low byte first, 256 would sort before 1. The
  // negative values check that they come before zero.
  const int64_t values[] = {std::numeric_limits<int64_t>::min(), -300, -1, 0, 1, 256,
                            std::numeric_limits<int64_t>::max()};
  for (size_t i = 1; i < std::size(values); ++i) {
    EXPECT_LT(Term::from_field_i64(Field(1), values[i - 1]),
              Term::from_field_i64(Field(1), values[i]));
  }
  // The largest value of field 1 still sorts before the smallest of field 2, because the field id
  // leads the bytes.
  EXPECT_LT(Term::from_field_u64(Field(1), UINT64_MAX), Term::from_field_u64(Field(2), 0))
      << "field first";
}

}  // namespace
}  // namespace vorlane
