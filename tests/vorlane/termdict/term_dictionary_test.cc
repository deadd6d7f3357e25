/*
 * Builds term dictionaries in memory and checks that their bytes, once reopened, answer lookups by
 * key, by ordinal and by ordered stream. Most tests chain the same helpers: one makes sorted
 * terms, one writes them through the builder, and one opens the resulting bytes. A term's index in
 * its vector is the ordinal expected back, so the vectors must be in key order. The later tests
 * damage good bytes to check the errors from opening, and that a dictionary which still opens
 * yields no more terms than it reports.
 */
#include "vorlane/termdict/term_dictionary.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace vorlane {
namespace {

struct Term {
  std::string key;
  TermInfo info;
};

// Sorted keys with contiguous postings and positions, as the postings serializer writes.
std::vector<Term> make_terms(size_t count, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<std::string> keys;
  // With a count of 0 the body does not run, so the modulo by count * 10 is never evaluated with a
  // zero divisor.
  for (size_t i = 0; i < count; ++i) {
    keys.push_back("term" + std::to_string(rng() % (count * 10)) + std::to_string(i));
  }
  // The order is by bytes, not by number: "term100" comes before "term99". Positions in this order
  // become the expected ordinals.
  std::sort(keys.begin(), keys.end());
  std::vector<Term> terms;
  uint64_t postings = 0, positions = 0;
  for (const std::string& key : keys) {
    // Postings take at least one byte, while a positions length of 0 gives an empty span whose
    // start equals its end. Postings lengths 5 and 7 would give the spans {0, 5} and {5, 12}.
    const uint64_t postings_len = 1 + rng() % 500;
    const uint64_t positions_len = rng() % 300;
    terms.push_back({key,
                     {uint32_t(1 + rng() % 1000),
                      {postings, postings + postings_len},
                      {positions, positions + positions_len}}});
    postings += postings_len;
    positions += positions_len;
  }
  return terms;
}

// Writes the terms in the given order, each key before its value, since a value without a pending
// key stops the program.
Bytes build(const std::vector<Term>& terms) {
  VecWriter out;
  auto builder = TermDictionaryBuilder::create(out);
  for (const Term& t : terms) {
    EXPECT_OK(builder.insert_key(t.key));
    builder.insert_value(t.info);
  }
  auto finished = builder.finish();
  EXPECT_OK(finished);
  // The builder only borrows the local writer here, so finish has no writer to hand back and
  // returns null; the bytes are taken from the local writer afterwards.
  EXPECT_EQ(finished->get(), nullptr);
  return out.take();
}

// A failed open is recorded as a test failure and replaced by the empty dictionary, so callers can
// go on without reading a value from an error result.
TermDictionary open_dict(const Bytes& bytes) {
  auto dict = TermDictionary::open(OwnedBytes::from_vector(bytes));
  EXPECT_OK(dict);
  return dict.ok() ? std::move(dict).value() : TermDictionary::empty();
}

TEST(TermDictionaryTest, SectionLayoutIsFstStoreLengthAndType) {
  const std::vector<Term> terms = {{"a", {3, {0, 10}, {}}}};
  const Bytes bytes = build(terms);
  // The last 12 bytes are a trailer, little-endian: the store length in 8 bytes, then the
  // dictionary type in 4. The FST begins at byte 0 and fills what is left after subtracting the
  // trailer and the store, here 16 + 3 + 16 = 35 bytes.
  ASSERT_EQ(decode_u32_le(bytes.data() + bytes.size() - 4), 1u);
  const uint64_t store_len = decode_u64_le(bytes.data() + bytes.size() - 12);
  // A single one-byte key: the FST is its header, one 3-byte node and its trailer.
  EXPECT_EQ(bytes.size() - 12 - store_len, 35u);
  // Store of one term: header, one block meta, and the end pair (10 in 4 bits).
  EXPECT_EQ(store_len, 16u + 39 + 1);
}

// Every ordinal of 0, 1, 255, 256, 257, ... terms: the one-term field, a full block whose
// last ordinal comes from the packed data, and a second block that is only a reference.
TEST(TermDictionaryTest, LooksUpEveryTermAtBlockBoundaries) {
  for (const size_t count : {0, 1, 255, 256, 257, 1000}) {
    SCOPED_TRACE("terms " + std::to_string(count));
    const std::vector<Term> terms = make_terms(count, count);
    const TermDictionary dict = open_dict(build(terms));
    ASSERT_EQ(dict.num_terms(), count);
    Bytes key;
    for (size_t ord = 0; ord < count; ++ord) {
      const Term& t = terms[ord];
      // The same term is reached by key and by ordinal, and ord_to_term goes back from ordinal to
      // key, so the FST and the store must agree on the numbering.
      ASSERT_EQ(dict.get(t.key), std::optional<TermOrdinal>(ord));
      ASSERT_EQ(dict.term_info_from_ord(ord), t.info) << ord;
      ASSERT_EQ(dict.get_term_info(t.key), std::optional<TermInfo>(t.info));
      ASSERT_TRUE(dict.ord_to_term(ord, key));
      ASSERT_EQ(std::string(as_string_view(key)), t.key);
    }
    // "term" is a proper prefix of each generated key, so a lookup that stopped partway through a
    // key and still reported a match would fail here. "zzz" sorts after all of them, and count is
    // one past the last ordinal.
    EXPECT_EQ(dict.get("term"), std::nullopt);
    EXPECT_EQ(dict.get_term_info("zzz"), std::nullopt);
    EXPECT_FALSE(dict.ord_to_term(count, key));

    TermStreamer stream = dict.stream();
    for (size_t ord = 0; ord < count; ++ord) {
      ASSERT_TRUE(stream.advance());
      ASSERT_EQ(std::string(as_string_view(stream.key())), terms[ord].key);
      ASSERT_EQ(stream.term_ord(), ord);
      ASSERT_EQ(stream.value(), terms[ord].info);
    }
    // The stream has to end after exactly count terms, and its status has to show that it ended
    // without an error.
    EXPECT_FALSE(stream.advance());
    EXPECT_OK(stream.status());
  }
}

TEST(TermDictionaryTest, RangeBuilderAppliesEachBound) {
  std::vector<Term> terms;
  for (const char* key : {"apple", "banana", "cherry", "date", "elder"}) {
    terms.push_back({key, {}});
  }
  const TermDictionary dict = open_dict(build(terms));
  // Takes the stream by value and drains it, copying the keys into strings so that the result
  // outlives the stream.
  auto keys_of = [](TermStreamer stream) {
    std::vector<std::string> keys;
    while (stream.advance()) {
      keys.emplace_back(as_string_view(stream.key()));
    }
    return keys;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(keys_of(dict.range().ge("banana").le("date").into_stream()),
            (V{"banana", "cherry", "date"}));
  EXPECT_EQ(keys_of(dict.range().gt("banana").lt("date").into_stream()), (V{"cherry"}));
  // Bounds need not be keys themselves. "banana" sorts after "b" and is kept, while "date" sorts
  // after "d" and is cut off.
  EXPECT_EQ(keys_of(dict.range().ge("b").lt("d").into_stream()), (V{"banana", "cherry"}));
  EXPECT_EQ(keys_of(dict.range().gt("cherry").into_stream()), (V{"date", "elder"}));
  EXPECT_EQ(keys_of(dict.range().le("apple").into_stream()), (V{"apple"}));
  EXPECT_EQ(keys_of(dict.range().ge("a").ge("d").into_stream()), (V{"date", "elder"}))
      << "a later bound replaces an earlier one";
}

// Big-endian bytes sort in the same order as the numbers: 255 ends in 00 FF and 256 in 01 00. In
// little-endian form 256 would begin with 00 and sort before 255. The values are listed in
// ascending order because they are inserted in that order.
TEST(TermDictionaryTest, NumericKeysStreamInNumericOrder) {
  std::vector<uint64_t> values = {0, 1, 255, 256, 65535, 1ull << 40, ~uint64_t(0)};
  std::vector<Term> terms;
  for (const uint64_t v : values) {
    Bytes key;
    put_u64_be(key, v);
    terms.push_back({std::string(as_string_view(key)), {}});
  }
  const TermDictionary dict = open_dict(build(terms));
  Bytes low, high;
  put_u64_be(low, 255);
  put_u64_be(high, 1ull << 40);
  // The lower bound leaves out 255 itself and the upper one includes 2^40, so three of the seven
  // values remain.
  TermStreamer stream = dict.range().gt(low).le(high).into_stream();
  std::vector<uint64_t> got;
  while (stream.advance()) {
    got.push_back(decode_u64_be(stream.key().data()));
  }
  EXPECT_EQ(got, (std::vector<uint64_t>{256, 65535, 1ull << 40}));
}

// A builder that was given ownership of its writer returns that writer from finish, unlike one
// that borrows it.
TEST(TermDictionaryTest, OwnedWriterComesBackFromFinish) {
  auto builder = TermDictionaryBuilder::create(std::make_unique<VecWriter>());
  ASSERT_OK(builder.insert(as_bytes("k"), TermInfo{1, {0, 5}, {}}));
  ASSERT_OK_AND_ASSIGN(WritePtr writer, builder.finish());
  ASSERT_NE(writer, nullptr);
  // The cast holds because the returned writer is the VecWriter passed to create. It must stay
  // alive while its bytes are read.
  const auto& vec = static_cast<VecWriter&>(*writer);
  const TermDictionary dict = open_dict(vec.bytes());
  EXPECT_EQ(dict.get_term_info("k"), std::optional<TermInfo>(TermInfo{1, {0, 5}, {}}));
}

TEST(TermDictionaryTest, EmptyDictionaryHasNoTerms) {
  const TermDictionary dict = TermDictionary::empty();
  EXPECT_EQ(dict.num_terms(), 0u);
  EXPECT_EQ(dict.get(""), std::nullopt);
  EXPECT_FALSE(dict.stream().advance());
}

// Overwrites n bytes in place, lowest byte first, so at + n must not pass the end and n must be at
// most 8. The value 299 is 0x012B and is written as 2B 01, then zeros.
void put_at(Bytes& bytes, size_t at, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) {
    bytes[at + i] = uint8_t(v >> (8 * i));
  }
}

TEST(TermDictionaryTest, DamagedSectionsFailToOpen) {
  const Bytes good = build(make_terms(300, 1));
  const size_t store_len = decode_u64_le(good.data() + good.size() - 12);
  const size_t fst_len = good.size() - 12 - store_len;
  struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
    const char* error;
  };
  // Each case damages one spot. The trailer fields are found from the end of the bytes, the FST
  // version and type from the start, the FST's key count 16 bytes before the FST ends, and the
  // store header right after it. The short case keeps 11 bytes, one fewer than the trailer needs.
  const Case cases[] = {
      {"type", [](Bytes& b) { put_at(b, b.size() - 4, 2, 4); },
       "Data corrupted: 'Unsuported dictionary type, expected 1, found 2'"},
      {"too short", [](Bytes& b) { b.erase(b.begin(), b.end() - 11); }, "12-byte trailer"},
      {"store length", [](Bytes& b) { put_at(b, b.size() - 12, b.size(), 8); },
       "does not fit the term dictionary"},
      {"fst version", [](Bytes& b) { put_at(b, 0, 9, 8); },
       "Fst data is corrupted: Error opening FST: expected API version"},
      {"fst type", [](Bytes& b) { put_at(b, 8, 1, 8); },
       "Fst data is corrupted: Error opening FST: expected type"},
      {"fst key count", [&](Bytes& b) { put_at(b, fst_len - 16, 299, 8); },
       "FST holds 299 keys but its store 300"},
      {"store header", [&](Bytes& b) { put_at(b, fst_len, 7, 8); }, "block meta"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh copy, so the damage does not add up from case to case.
    Bytes bytes = good;
    c.damage(bytes);
    EXPECT_THAT(TermDictionary::open(OwnedBytes::from_vector(bytes)), IsErrorWith(c.error));
  }
}

// Truncated and bit-flipped sections either fail to open or answer without crashing, and
// every stream ends.
TEST(TermDictionaryTest, HostileSectionsAreSafe) {
  const std::vector<Term> terms = make_terms(600, 2);
  const Bytes good = build(terms);
  auto exercise = [&](const Bytes& bytes) {
    auto dict = TermDictionary::open(OwnedBytes::from_vector(bytes));
    // A refused open is an accepted outcome; only bytes that still open are queried further.
    if (!dict.ok()) return;
    Bytes key;
    for (size_t i = 0; i < terms.size(); i += 7) {
      if (auto ord = dict->get(terms[i].key)) (void)dict->term_info_from_ord(*ord);
      (void)dict->ord_to_term(i, key);
    }
    TermStreamer stream = dict->range().ge(terms[100].key).into_stream();
    uint64_t n = 0;
    while (stream.advance()) {
      // The bound turns a stream that would not end into a test failure instead of a hang.
      ASSERT_LE(++n, dict->num_terms());
      (void)stream.value();
    }
  };
  // The step grows with the length: 1 up to length 49, 2 from 50, 101 at 5000. Short cuts are
  // covered densely without trying each length of a long input.
  for (size_t len = 0; len < good.size(); len += 1 + len / 50) {
    exercise(Bytes(good.begin(), good.begin() + len));
    // Cutting the front keeps the trailer intact, so its store length now describes sections that
    // have lost bytes.
    exercise(Bytes(good.begin() + len, good.end()));
  }
  std::mt19937_64 rng(4);
  for (int round = 0; round < 300; ++round) {
    Bytes bytes = good;
    for (int flips = 1 + int(rng() % 3); flips > 0; --flips) {
      // The mask lies between 1 and 255, so each hit changes its byte, though two hits on the same
      // byte can cancel out.
      bytes[rng() % bytes.size()] ^= uint8_t(1 + rng() % 255);
    }
    exercise(bytes);
  }
}

// insert_value returns no status to check, so calling it without a key ends the process.
// EXPECT_DEATH runs the call in a child process.
TEST(TermDictionaryDeathTest, ValueWithoutKeyStops) {
  VecWriter out;
  auto builder = TermDictionaryBuilder::create(out);
  EXPECT_DEATH(builder.insert_value(TermInfo{}), "insert_value without a key");
}

}  // namespace
}  // namespace vorlane
