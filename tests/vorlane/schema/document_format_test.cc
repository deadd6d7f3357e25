/*
 * Pins the byte format of stored documents and the behaviour of its reader on damaged input. A
 * document is a count of stored pairs, then for each pair a 4-byte little-endian field id, a
 * one-byte type code and the payload. Counts and lengths are vints whose last byte carries the
 * 0x80 bit, so 0x82 means 2. The table from value_cases() feeds the golden-byte, size and
 * corruption tests, so a value added there is covered by all three. Expected bytes are written out
 * by hand because already stored data must stay readable.
 */
#include "vorlane/schema/document_format.h"

#include <random>

#include <gtest/gtest.h>

#include "vorlane/core/vint.h"

#include "support/test_support.h"

namespace vorlane {
namespace {

// Joins byte runs in argument order, for rows that mix literal codes with text or computed
// lengths.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes text_bytes(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

Bytes vint(uint64_t v) {
  Bytes out;
  write_vint(v, out);
  return out;
}

// One value with its exact encoding: the type code and payload, without the document's count and
// field id.
struct ValueCase {
  const char* label;
  OwnedValue value;
  Bytes bytes;
};

std::vector<ValueCase> value_cases() {
  ValueObject object;
  object.emplace("k", OwnedValue(true));
  PreTokenizedString pre{"hi", {{0, 2, 0, "hi", 1}}};
  // Key order and the lack of spaces matter here, since this text is compared byte for byte with
  // what the serializer writes.
  const std::string pre_json =
      R"({"text":"hi","tokens":[{"offset_from":0,"offset_to":2,"position":0,"text":"hi",)"
      R"("position_length":1}]})";
  // Integers are little-endian. Dates are stored as microseconds: 1500 ms is 1'500'000, or
  // 0x16e360, hence 60 e3 16. For 1.5 the sign bit is flipped before writing, turning the top byte
  // 0x3f into 0xbf. An IPv4 address is widened to its IPv4-mapped IPv6 form and written lowest
  // byte first. Object keys are full string values with their own code 0, and the facet row shows
  // that a zero byte inside a text survives.
  return {
      {"string", OwnedValue("ab"), {0, 0x82, 'a', 'b'}},
      {"u64", OwnedValue(uint64_t(1)), {1, 1, 0, 0, 0, 0, 0, 0, 0}},
      {"i64", OwnedValue(int64_t(-2)), {2, 0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}},
      {"facet", OwnedValue(Facet{std::string("a\0b", 3)}), {3, 0x83, 'a', 0, 'b'}},
      {"bytes", OwnedValue(Bytes{1, 2}), {4, 0x82, 1, 2}},
      {"date",
       OwnedValue(DateTime::from_timestamp_millis(1500)),
       {5, 0x60, 0xe3, 0x16, 0, 0, 0, 0, 0}},
      {"negative date",
       OwnedValue(DateTime::from_timestamp_micros(-1)),
       {5, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}},
      {"f64", OwnedValue(1.5), {6, 0, 0, 0, 0, 0, 0, 0xf8, 0xbf}},
      {"pre-tokenized", OwnedValue(pre),
       cat({{7, 0}, vint(pre_json.size()), text_bytes(pre_json)})},
      {"bool", OwnedValue(true), {9, 1}},
      {"ip",
       OwnedValue(IpAddr::from_ipv4(10, 0, 0, 1)),
       {10, 1, 0, 0, 10, 0xff, 0xff, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"null", OwnedValue(), {11}},
      {"array",
       OwnedValue(ValueArray{OwnedValue(uint64_t(1)), OwnedValue()}),
       {12, 0x82, 1, 1, 0, 0, 0, 0, 0, 0, 0, 11}},
      {"object", OwnedValue(object), {13, 0x81, 0, 0x81, 'k', 9, 1}},
  };
}

TEST(DocumentFormatTest, EveryValueCodeHasGoldenBytesAndRoundTrips) {
  for (const ValueCase& c : value_cases()) {
    SCOPED_TRACE(c.label);
    Bytes out;
    serialize_value(c.value, out);
    EXPECT_EQ(out, c.bytes);
    // Reads the golden bytes and not `out`, so a matching mistake in writer and reader cannot
    // hide.
    ByteReader in(c.bytes);
    ASSERT_OK_AND_ASSIGN(const OwnedValue back, deserialize_value(in));
    EXPECT_EQ(back, c.value);
    // Values follow one another with no separator, so a reader that leaves or takes a byte too
    // many would misread the next pair.
    EXPECT_TRUE(in.empty());
  }
}

TEST(DocumentFormatTest, OldJsonObjectFormIsRead) {
  const std::string json = R"({"b":[1,-2,0.5,"x",null],"a":{"t":true}})";
  // Setting the stop bit on the size makes a one-byte vint, which works only while the JSON is
  // shorter than 128 bytes; it is 40 here, giving 0xa8.
  const Bytes bytes = cat({{8, uint8_t(0x80 | json.size())}, text_bytes(json)});
  ByteReader in(bytes);
  ASSERT_OK_AND_ASSIGN(const OwnedValue v, deserialize_value(in));
  ValueObject inner;
  inner.emplace("t", OwnedValue(true));
  ValueObject expected;
  expected.emplace("a", OwnedValue(inner));
  // JSON numbers get the narrowest matching type: 1 becomes u64, -2 becomes i64 and 0.5 becomes
  // f64.
  expected.emplace("b", OwnedValue(ValueArray{OwnedValue(uint64_t(1)), OwnedValue(int64_t(-2)),
                                              OwnedValue(0.5), OwnedValue("x"), OwnedValue()}));
  EXPECT_EQ(v, OwnedValue(expected));
}

// Field ids follow the order of the add calls: id is 0, hidden is 1 and body is 2. The tests use
// these numbers directly, so reordering the calls breaks them.
Schema stored_and_unstored() {
  SchemaBuilder b;
  b.add_u64_field("id", NumericOptions{.indexed = true, .stored = true});
  b.add_text_field("hidden", full_text());
  b.add_text_field("body", full_text() | stored_text());
  return std::move(b).build();
}

TEST(DocumentFormatTest, DocumentKeepsStoredPairsInOrder) {
  const Schema schema = stored_and_unstored();
  VorlaneDocument doc;
  doc.add_text(Field(2), "x");
  doc.add_text(Field(1), "never stored");
  doc.add_u64(Field(0), 5);
  doc.add_text(Field(2), "y");
  Bytes out;
  serialize_document(doc, schema, out);
  const Bytes expected = {0x83,                                           // three stored pairs
                          2,    0, 0, 0, 0, 0x81, 'x',                    // body "x"
                          0,    0, 0, 0, 1, 5,    0,   0, 0, 0, 0, 0, 0,  // id 5
                          2,    0, 0, 0, 0, 0x81, 'y'};                   // body "y"
  // The unstored field is missing from the count as well as from the pairs, and the two body
  // values stay on either side of the id instead of being grouped.
  EXPECT_EQ(out, expected);

  ASSERT_OK_AND_ASSIGN(const VorlaneDocument back, deserialize_document(out));
  VorlaneDocument stored;
  stored.add_text(Field(2), "x");
  stored.add_u64(Field(0), 5);
  stored.add_text(Field(2), "y");
  EXPECT_EQ(back, stored);
}

TEST(DocumentFormatTest, SerializedSizeIsTheNumberOfBytesWritten) {
  const Schema schema = stored_and_unstored();
  // Gathers the values of all rows plus one unstored text, to be measured again as a single large
  // document below.
  VorlaneDocument all;
  all.add_text(Field(1), "never stored");
  for (const ValueCase& c : value_cases()) {
    SCOPED_TRACE(c.label);
    VorlaneDocument doc;
    doc.add_field_value(Field(2), c.value);
    doc.add_text(Field(1), "never stored");
    all.add_field_value(Field(2), c.value);
    Bytes out;
    serialize_document(doc, schema, out);
    // A pre-tokenized string is written as JSON, so its size is only estimated; the estimate may
    // be too large but must not be too small.
    if (c.value.as_pre_tokenized() != nullptr) {
      EXPECT_GE(serialized_size(doc, schema), out.size()) << "an estimate, never short";
    } else {
      EXPECT_EQ(serialized_size(doc, schema), out.size());
    }
  }
  // Lengths on both sides of each extra byte of a length's vint, and a count of 128 pairs.
  for (const size_t len :
       {size_t(127), size_t(128), size_t(16383), size_t(16384), size_t(1) << 21}) {
    SCOPED_TRACE(len);
    VorlaneDocument doc;
    doc.add_text(Field(2), std::string(len, 'x'));
    doc.add_field_value(Field(2), OwnedValue(Bytes(len, 1)));
    Bytes out;
    serialize_document(doc, schema, out);
    EXPECT_EQ(serialized_size(doc, schema), out.size());
  }
  // The 14 values and the unstored text make 15 pairs, and the loop fills up to 140. That leaves
  // 139 stored ones, enough for the count to need a second vint byte.
  while (all.len() < 140)
    all.add_u64(Field(0), all.len());
  Bytes out;
  serialize_document(all, schema, out);
  EXPECT_GE(serialized_size(all, schema), out.size());
  EXPECT_LE(serialized_size(all, schema), out.size() + 200) << "only the pre-tokenized string";
}

TEST(DocumentFormatTest, AllUnstoredDocumentIsOneByte) {
  VorlaneDocument doc;
  doc.add_text(Field(1), "a");
  doc.add_text(Field(1), "b");
  Bytes out;
  serialize_document(doc, stored_and_unstored(), out);
  // Just the count: zero with the stop bit set.
  EXPECT_EQ(out, Bytes{0x80});
  ASSERT_OK_AND_ASSIGN(const VorlaneDocument back, deserialize_document(out));
  EXPECT_TRUE(back.empty());
}

TEST(DocumentFormatTest, DateLosesSubMicrosecondDigits) {
  const struct {
    int64_t nanos;
    // Digits below a microsecond are cut toward zero, so -1'234'567'891 reads back as
    // -1'234'567'000 and 999 as 0.
    int64_t read_back;
  } cases[] = {{1'234'567'891, 1'234'567'000}, {-1'234'567'891, -1'234'567'000}, {999, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nanos);
    Bytes out;
    serialize_value(OwnedValue(DateTime::from_timestamp_nanos(c.nanos)), out);
    ByteReader in(out);
    ASSERT_OK_AND_ASSIGN(const OwnedValue back, deserialize_value(in));
    EXPECT_EQ(back, OwnedValue(DateTime::from_timestamp_nanos(c.read_back)));
  }
}

struct BadCase {
  const char* label;
  Bytes bytes;
  const char* error;
};

TEST(DocumentFormatTest, BadBytesGiveDeserializeErrors) {
  // Most rows start with 0x81, 0, 0, 0, 0, meaning one pair for field 0, and then break a single
  // thing. The huge lengths and counts must fail as a short buffer, not by way of an overflowing
  // bounds check or a giant allocation. The date row holds 2^62 microseconds, which do not fit in
  // nanoseconds; the reader reports that instead of saturating.
  const BadCase cases[] = {
      {"empty", {}, "Reach end of buffer while reading VInt"},
      {"count without stop bit", {0x01}, "Reach end of buffer while reading VInt"},
      {"short field", {0x81, 0, 0}, "failed to fill whole buffer"},
      {"no value", {0x81, 0, 0, 0, 0}, "failed to fill whole buffer"},
      {"unknown code", {0x81, 0, 0, 0, 0, 14}, "No field type is associated with code 14"},
      {"unknown extended code",
       {0x81, 0, 0, 0, 0, 7, 3},
       "No extended field type is associated with code 3"},
      {"short u64", {0x81, 0, 0, 0, 0, 1, 1, 2, 3}, "failed to fill whole buffer"},
      {"string longer than data", {0x81, 0, 0, 0, 0, 0, 0x85, 'a'}, "failed to fill whole buffer"},
      {"huge string length",
       {0x81, 0, 0, 0, 0, 0, 0x7f, 0x7f, 0x7f, 0x7f, 0x7f, 0x7f, 0x7f, 0x7f, 0x7f, 0x81},
       "failed to fill whole buffer"},
      {"string length cut", {0x81, 0, 0, 0, 0, 0, 0x7f}, "Reach end of buffer while reading VInt"},
      {"invalid UTF-8",
       {0x81, 0, 0, 0, 0, 0, 0x82, 0xc3, 0x28},
       "stream did not contain valid UTF-8"},
      {"second value missing", {0x82, 0, 0, 0, 0, 11}, "failed to fill whole buffer"},
      {"array count too big",
       {0x81, 0, 0, 0, 0, 12, 0x7f, 0x7f, 0x7f, 0x81, 11},
       "failed to fill whole buffer"},
      {"object key not a string", {0x81, 0, 0, 0, 0, 13, 0x81, 1}, "object key is not a string"},
      {"bool out of range", {0x81, 0, 0, 0, 0, 9, 2}, "invalid bool value"},
      {"short ip", {0x81, 0, 0, 0, 0, 10, 1, 2, 3}, "failed to fill whole buffer"},
      {"date overflows nanoseconds",
       {0x81, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0x40},
       "out of range"},
      {"pre-tokenized not JSON", {0x81, 0, 0, 0, 0, 7, 0, 0x81, '{'}, "invalid JSON"},
      {"pre-tokenized without tokens",
       cat({{0x81, 0, 0, 0, 0, 7, 0, 0x8c}, text_bytes(R"({"text":"a"})")}),
       "missing field `tokens`"},
      {"old json not an object", {0x81, 0, 0, 0, 0, 8, 0x81, '1'}, "expected a JSON object"},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.label);
    const Result<VorlaneDocument> r = deserialize_document(c.bytes);
    EXPECT_THAT(r, IsErrorWith(c.error));
    if (!r.ok()) {
      // Failures from the UTF-8 and JSON steps must surface under the same kind as a short buffer.
      EXPECT_EQ(r.error().kind(), ErrorKind::kDeserialize);
    }
  }
}

TEST(DocumentFormatTest, NestingIsLimited) {
  // Builds one pair whose value is `depth` arrays of one element each around a null.
  auto nested = [](int depth) {
    Bytes b = {0x81, 0, 0, 0, 0};
    for (int i = 0; i < depth; ++i) {
      b.push_back(value_code::kArray);
      b.push_back(0x81);
    }
    b.push_back(value_code::kNull);
    return b;
  };
  EXPECT_OK(deserialize_document(nested(kMaxValueNesting)));
  EXPECT_THAT(deserialize_document(nested(kMaxValueNesting + 1)), IsErrorWith("nested deeper"));
  // The depth has to be checked on the way down. A reader that recursed first would run out of
  // stack on this input.
  EXPECT_THAT(deserialize_document(nested(100000)), IsErrorWith("nested deeper"));

  // The old JSON form goes through a JSON parser, so it needs a depth limit of its own. The text
  // is 10'006 bytes long, hence write_vint in place of a single length byte.
  const std::string deep_json = std::string(5000, '[') + std::string(5000, ']');
  const std::string json = "{\"a\":" + deep_json + "}";
  Bytes old = {0x81, 0, 0, 0, 0, 8};
  write_vint(json.size(), old);
  old.insert(old.end(), json.begin(), json.end());
  EXPECT_THAT(deserialize_document(old), IsErrorWith("nested deeper"));
}

// Every truncation and many random corruptions of a rich document must give an error
// or a document, never a crash or an out-of-bounds read (ASan watches).
TEST(DocumentFormatTest, CorruptedDocumentsNeverCrash) {
  SchemaBuilder b;
  JsonObjectOptions stored;
  stored.stored = true;
  // A stored JSON field carries the whole table, so each type code appears in the bytes that get
  // damaged.
  b.add_field(FieldEntry("any", FieldType::json_object(stored)));
  const Schema schema = std::move(b).build();
  VorlaneDocument doc;
  for (const ValueCase& c : value_cases())
    doc.add_field_value(Field(0), c.value);
  Bytes good;
  serialize_document(doc, schema, good);
  ASSERT_OK_AND_ASSIGN(const VorlaneDocument back, deserialize_document(good));
  EXPECT_EQ(back, doc);

  for (size_t len = 0; len < good.size(); ++len) {
    SCOPED_TRACE(len);
    const Bytes cut(good.begin(), good.begin() + std::ptrdiff_t(len));
    // The leading count promises 14 pairs, so any shorter prefix lacks part of one and cannot
    // decode.
    EXPECT_FALSE(deserialize_document(cut).ok());
  }
  // The fixed seed repeats the same damage in each run, so a crash can be reproduced.
  std::mt19937 rng(7);
  for (int round = 0; round < 2000; ++round) {
    Bytes bad = good;
    // One to three bit flips per round. The result is ignored because a flipped payload bit, such
    // as one inside an integer, can still give a valid document.
    const int flips = 1 + int(rng() % 3);
    for (int i = 0; i < flips; ++i)
      bad[rng() % bad.size()] ^= uint8_t(1u << (rng() % 8));
    (void)deserialize_document(bad);
  }
}

}  // namespace
}  // namespace vorlane
