/*
 * Builds FSTs in memory from std::map contents and checks that lookups, ordinals and streams agree
 * with the map, which serves as the reference. Key generators feed with_ordinals() or a map of
 * arbitrary values, build() inserts the entries in map order, and Fst::open() reads the result.
 * The FstOracleTest cases share one large map and FST made once for the suite, and only read them.
 * Later tests damage the header, trailer or node bytes, or make nodes up, and ask for an error or
 * for reads that end, not for particular answers.
 */
#include "vorlane/termdict/fst.h"

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "vorlane/termdict/fst_builder.h"

#include "support/test_support.h"

namespace vorlane {
namespace {

using KeyMap = std::map<std::string, uint64_t>;

// FstBuilder accepts keys in rising byte order without duplicates. A std::map of std::string
// supplies just that, since std::string compares its characters as unsigned bytes, so "\xff" comes
// after "a".
Bytes build(const KeyMap& keys,
            FstBuilder::Sharing sharing = FstBuilder::Sharing::kSkipUniqueTails) {
  VecWriter out;
  FstBuilder builder(out, sharing);
  for (const auto& [key, value] : keys) {
    EXPECT_OK(builder.insert(as_bytes(key), value));
  }
  EXPECT_OK(builder.finish());
  return out.take();
}

// Keys with the values 0, 1, 2, ... in key order.
KeyMap with_ordinals(const std::vector<std::string>& keys) {
  // Numbering waits until all keys are in the map, because a later key can sort before an earlier
  // one. Duplicates collapse: {"b", "a", "b"} gives a = 0, b = 1.
  KeyMap map;
  for (const std::string& key : keys) {
    map.emplace(key, 0);
  }
  uint64_t ord = 0;
  for (auto& [key, value] : map) {
    value = ord++;
  }
  return map;
}

// The cast keeps the low 8 bits, so zero bytes and bytes above 0x7f occur and keys must be handled
// by length, not as C strings.
std::string random_bytes(std::mt19937_64& rng, size_t len) {
  std::string s(len, '\0');
  for (char& c : s) {
    c = char(rng());
  }
  return s;
}

// Tens of thousands of keys of 1 to 300 bytes over all byte values, built from shared
// stems and endings so that both prefixes and suffixes repeat, plus every one-byte key and
// prefixes of other keys.
std::vector<std::string> random_keys(uint64_t seed, size_t count) {
  // The draws use the generator directly with %, without a standard distribution, so a seed gives
  // the same keys with any standard library.
  std::mt19937_64 rng(seed);
  std::vector<std::string> stems, endings;
  for (int i = 0; i < 300; ++i) {
    // A stem has at least one byte, so no generated key is empty; tests rely on that when they
    // index into a key or call back(). An ending may be empty.
    stems.push_back(random_bytes(rng, 1 + rng() % 40));
    endings.push_back(random_bytes(rng, rng() % 30));
  }
  const std::string alphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::vector<std::string> keys;
  // These give the root 256 transitions, the widest node there can be. They are added whatever
  // count says, so a count below 256 still returns 256 keys.
  for (int b = 0; b < 256; ++b) {
    keys.emplace_back(1, char(b));
  }
  while (keys.size() < count) {
    std::string key = stems[rng() % stems.size()];
    // About a quarter of the keys get a middle of up to 249 bytes, the others at most 7, so short
    // shared paths and long single ones both occur.
    const size_t middle = rng() % 4 == 0 ? rng() % 250 : rng() % 8;
    for (size_t i = 0; i < middle; ++i) {
      key += rng() % 3 == 0 ? char(rng()) : alphabet[rng() % alphabet.size()];
    }
    key += endings[rng() % endings.size()];
    // The longest possible key is 40 + 249 + 29 = 318 bytes before this cut, so the limit of 300
    // does take effect.
    key.resize(std::min<size_t>(key.size(), 300));
    keys.push_back(key);
    // The prefix may be the whole key, and it can push the result one past count. Callers put the
    // keys into a map, which drops the duplicates.
    if (rng() % 8 == 0) keys.push_back(key.substr(0, 1 + rng() % key.size()));
  }
  return keys;
}

std::string to_string(ByteSpan b) {
  return std::string(as_string_view(b));
}

// Holds one map and the FST built from it for all tests of the suite, so the 30000 keys are
// inserted once. Tests must not change either, or the outcome would depend on their order.
class FstOracleTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    keys_ = new KeyMap(with_ordinals(random_keys(42, 30000)));
    auto fst = Fst::open(OwnedBytes::from_vector(build(*keys_)));
    ASSERT_OK(fst);
    fst_ = new Fst(std::move(fst).value());
  }
  static void TearDownTestSuite() {
    delete keys_;
    delete fst_;
  }

  // What a range over the map yields.
  static std::vector<std::pair<std::string, uint64_t>> expected_range(const KeyBound& lower,
                                                                      const KeyBound& upper) {
    auto it = keys_->begin();
    const std::string lo(as_string_view(lower.key));
    if (lower.kind == KeyBound::Kind::kIncluded) it = keys_->lower_bound(lo);
    if (lower.kind == KeyBound::Kind::kExcluded) it = keys_->upper_bound(lo);
    auto end = keys_->end();
    const std::string hi(as_string_view(upper.key));
    // The two map searches swap roles on this side, because end is the first key not reported.
    // With keys a, ab and b, an included "ab" ends at b and an excluded "ab" ends at ab itself.
    if (upper.kind == KeyBound::Kind::kIncluded) end = keys_->upper_bound(hi);
    if (upper.kind == KeyBound::Kind::kExcluded) end = keys_->lower_bound(hi);
    std::vector<std::pair<std::string, uint64_t>> out;
    // When the bounds cross, it starts behind end and would never meet it. With keys a, ab and b,
    // the range from "b" to "a" starts at b and ends at ab; the key comparison makes it empty.
    for (; it != keys_->end() && it != end && (end == keys_->end() || it->first < end->first);
         ++it) {
      out.emplace_back(*it);
    }
    return out;
  }

  static std::vector<std::pair<std::string, uint64_t>> actual_range(const KeyBound& lower,
                                                                    const KeyBound& upper) {
    std::vector<std::pair<std::string, uint64_t>> out;
    FstStream stream = fst_->stream(lower, upper);
    while (stream.advance()) {
      out.emplace_back(to_string(stream.key()), stream.value());
    }
    // advance() also returns false when the stream stops on an error, so a short result is told
    // from a complete one by the status.
    EXPECT_OK(stream.status());
    return out;
  }

  // Null until SetUpTestSuite() fills them; TearDownTestSuite() frees both.
  static KeyMap* keys_;
  static Fst* fst_;
};

KeyMap* FstOracleTest::keys_ = nullptr;
Fst* FstOracleTest::fst_ = nullptr;

TEST_F(FstOracleTest, EveryKeyMapsToItsOrdinalAndBack) {
  ASSERT_EQ(fst_->num_keys(), keys_->size());
  Bytes key;
  for (const auto& [k, ord] : *keys_) {
    ASSERT_EQ(fst_->get(as_bytes(k)), std::optional<uint64_t>(ord)) << "key of " << k.size();
    // The same buffer is passed for keys of varying length, so bytes left over from the previous
    // key would show up in the comparison.
    ASSERT_TRUE(fst_->ord_to_key(ord, key)) << ord;
    ASSERT_EQ(to_string(key), k) << ord;
  }
  // Ordinals run from 0 to size - 1, so the size itself is the first one without a key.
  EXPECT_FALSE(fst_->ord_to_key(keys_->size(), key));
}

TEST_F(FstOracleTest, NonKeysAreMisses) {
  std::mt19937_64 rng(5);
  // No generated key is longer than 300 bytes, so the two long probes must miss however far their
  // first bytes match.
  std::vector<std::string> probes = {"", std::string(301, 'a'), std::string(1000, '\xff')};
  for (const auto& [k, ord] : *keys_) {
    if (rng() % 4 != 0) continue;
    probes.push_back(k + char(rng()));            // extension
    probes.push_back(k.substr(0, k.size() - 1));  // prefix
    std::string changed = k;
    // The new byte can equal the old one, and an extension or prefix can be a key too. The
    // expected answer is therefore looked up in the map, not assumed to be a miss.
    changed[rng() % changed.size()] = char(rng());
    probes.push_back(changed);  // one byte changed
  }
  for (const std::string& probe : probes) {
    const auto it = keys_->find(probe);
    const std::optional<uint64_t> expected =
        it == keys_->end() ? std::nullopt : std::optional<uint64_t>(it->second);
    ASSERT_EQ(fst_->get(as_bytes(probe)), expected) << "probe of " << probe.size();
  }
}

TEST_F(FstOracleTest, FullStreamIsTheMapInOrder) {
  // A default KeyBound leaves its side open, so this walks the whole set.
  EXPECT_EQ(actual_range({}, {}), expected_range({}, {}));
}

TEST_F(FstOracleTest, BoundedRangesAgreeWithTheMap) {
  std::mt19937_64 rng(9);
  std::vector<std::string> sorted;
  for (const auto& [k, ord] : *keys_) {
    sorted.push_back(k);
  }
  // A bound is a key, possibly changed at its end; one side may stay open near the ends of
  // the key set (an open side far from them would only make the test slow).
  auto random_bound = [&](size_t index, bool may_be_open) {
    if (may_be_open && rng() % 2 == 0) return KeyBound::unbounded();
    // The caller's index can run up to 299 past the last key; it is held at the last one.
    std::string key = sorted[std::min(index, sorted.size() - 1)];
    if (rng() % 3 == 0) key.back() = char(rng());
    if (rng() % 4 == 0) key += char(rng());
    return rng() % 2 == 0 ? KeyBound::included(as_bytes(key)) : KeyBound::excluded(as_bytes(key));
  };
  for (int round = 0; round < 300; ++round) {
    const int where = int(rng() % 3);  // near the start, near the end, anywhere
    const size_t start = where == 0   ? rng() % 300
                         : where == 1 ? sorted.size() - 1 - rng() % 300
                                      : rng() % sorted.size();
    // Both bounds start from keys fewer than 300 apart. An open side is allowed within 300 of its
    // end, so a range covers about 600 keys at most before the bounds are altered. The alterations
    // can also make the bounds cross.
    const size_t stop = start + rng() % 300;
    const KeyBound lower = random_bound(start, start < 300);
    const KeyBound upper = random_bound(stop, stop + 300 >= sorted.size());
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_EQ(actual_range(lower, upper), expected_range(lower, upper));
  }
}

TEST(FstRangeTest, BoundKindsOnATinySet) {
  const KeyMap keys = with_ordinals({"a", "ab", "abc", "b", "ba", "c"});
  ASSERT_OK_AND_ASSIGN(const Fst fst, Fst::open(OwnedBytes::from_vector(build(keys))));
  struct Case {
    KeyBound lower, upper;
    std::vector<std::string> expected;
  };
  auto in = [](const char* k) { return KeyBound::included(as_bytes(k)); };
  auto ex = [](const char* k) { return KeyBound::excluded(as_bytes(k)); };
  // Some bounds are keys and some fall between them: "aa" lies between a and ab, "bb" between ba
  // and c, and "c\x01" after the last key. In the last row the lower bound is above the upper one,
  // which has to yield nothing.
  const Case cases[] = {
      {in("ab"), in("b"), {"ab", "abc", "b"}},
      {ex("ab"), ex("b"), {"abc"}},
      {in("aa"), ex("ba"), {"ab", "abc", "b"}},
      {ex("a"), {}, {"ab", "abc", "b", "ba", "c"}},
      {{}, in("a"), {"a"}},
      {{}, ex("a"), {}},
      {in(""), ex(""), {}},
      {in("bb"), {}, {"c"}},
      {in("c\x01"), {}, {}},
      {in("b"), in("a"), {}},
  };
  for (const Case& c : cases) {
    FstStream stream = fst.stream(c.lower, c.upper);
    std::vector<std::string> got;
    while (stream.advance()) {
      got.push_back(to_string(stream.key()));
      EXPECT_EQ(stream.value(), keys.at(got.back()));
    }
    EXPECT_EQ(got, c.expected);
  }
}

TEST(FstTest, EmptyKeyAndEmptyFst) {
  // An FST without keys has the same node bytes and root address as one holding just the empty
  // key; the key count alone differs. Looking up "" must still miss here.
  ASSERT_OK_AND_ASSIGN(const Fst empty, Fst::open(OwnedBytes::from_vector(build({}))));
  EXPECT_EQ(empty.num_keys(), 0u);
  EXPECT_EQ(empty.get(as_bytes("")), std::nullopt);
  EXPECT_FALSE(empty.stream().advance());

  const KeyMap keys = with_ordinals({"", "a", "b"});
  ASSERT_OK_AND_ASSIGN(const Fst fst, Fst::open(OwnedBytes::from_vector(build(keys))));
  EXPECT_EQ(fst.get(as_bytes("")), std::optional<uint64_t>(0));
  EXPECT_EQ(fst.get(as_bytes("b")), std::optional<uint64_t>(2));
  // Starts out filled to show that ord_to_key() replaces the contents and does not append to them.
  Bytes key = {1, 2};
  ASSERT_TRUE(fst.ord_to_key(0, key));
  EXPECT_TRUE(key.empty());
  FstStream stream = fst.stream();
  ASSERT_TRUE(stream.advance());
  EXPECT_TRUE(stream.key().empty());
}

// Values that are not ordinals exercise output pushing: each key keeps its own sum.
TEST(FstTest, ArbitraryValuesSurviveOutputPushing) {
  std::mt19937_64 rng(3);
  KeyMap keys;
  for (const std::string& key : random_keys(8, 3000)) {
    // The shift of 0 to 63 spreads the values over all widths from a few bits to 64, so outputs of
    // different byte sizes occur. A repeated key keeps its last value.
    keys[key] = rng() >> (rng() % 64);
  }
  ASSERT_OK_AND_ASSIGN(const Fst fst, Fst::open(OwnedBytes::from_vector(build(keys))));
  for (const auto& [key, value] : keys) {
    ASSERT_EQ(fst.get(as_bytes(key)), std::optional<uint64_t>(value));
  }
  FstStream stream = fst.stream();
  for (const auto& [key, value] : keys) {
    ASSERT_TRUE(stream.advance());
    ASSERT_EQ(to_string(stream.key()), key);
    ASSERT_EQ(stream.value(), value);
  }
  EXPECT_FALSE(stream.advance());
}

// Record-shaped keys: a shared prefix, an increasing number, then a long tail that is unique
// except for endings repeated across keys, so both the cached and the skipped paths occur.
std::vector<std::string> record_keys(uint64_t seed, size_t count) {
  std::mt19937_64 rng(seed);
  std::vector<std::string> endings;
  for (int i = 0; i < 20; ++i) {
    endings.push_back(random_bytes(rng, rng() % 200));
  }
  std::vector<std::string> keys;
  for (size_t i = 0; i < count; ++i) {
    // The numbers grow from four digits to five, so the keys do not come out in byte order:
    // "10002" sorts before "1007". They need sorting before a builder sees them.
    std::string key = "{\"id\":\"https://m.example/statuses/" + std::to_string(1000 + i * 7) + "\"";
    // Some tails are identical after the number, so the node cache can share them.
    if (rng() % 4 == 0) {
      key += endings[rng() % endings.size()];
    } else {
      // At least 300 random bytes make the path after the number unique, while the ending can
      // repeat one that other keys have.
      key += random_bytes(rng, 300 + rng() % 500) + endings[rng() % endings.size()];
    }
    keys.push_back(key);
  }
  return keys;
}

// Skipping the cache for unique tails changes which nodes are shared, never what is read:
// both builds give every key with its value, in order, to a stream and to lookups.
TEST(FstTest, SkippingUniqueTailsReadsTheSameKeysAndOutputs) {
  std::mt19937_64 rng(11);
  KeyMap arbitrary;
  for (const std::string& key : random_keys(9, 5000)) {
    arbitrary[key] = rng() >> (rng() % 64);
  }
  // The 5000-byte key is a single chain without a branch. In the prefix case all keys but the
  // longest end at a node that also goes on.
  const std::vector<std::pair<std::string, KeyMap>> cases = {
      {"random keys, ordinals", with_ordinals(random_keys(5, 20000))},
      {"random keys, arbitrary values", arbitrary},
      {"record keys, ordinals", with_ordinals(record_keys(6, 3000))},
      {"one long key", with_ordinals({std::string(5000, 'x')})},
      {"prefixes of one key", with_ordinals({"a", "ab", "abc", "abcd", "abcde"})},
  };
  for (const auto& [name, keys] : cases) {
    SCOPED_TRACE(name);
    const Bytes every = build(keys, FstBuilder::Sharing::kEveryNode);
    const Bytes skip = build(keys, FstBuilder::Sharing::kSkipUniqueTails);
    // The two byte strings are not compared with each other, since they may share different nodes;
    // each is checked against the map instead.
    for (const Bytes& bytes : {every, skip}) {
      ASSERT_OK_AND_ASSIGN(const Fst fst, Fst::open(OwnedBytes::from_vector(bytes)));
      ASSERT_EQ(fst.num_keys(), keys.size());
      FstStream stream = fst.stream();
      for (const auto& [key, value] : keys) {
        ASSERT_TRUE(stream.advance());
        ASSERT_EQ(to_string(stream.key()), key);
        ASSERT_EQ(stream.value(), value);
        ASSERT_EQ(fst.get(as_bytes(key)), std::optional<uint64_t>(value));
      }
      EXPECT_FALSE(stream.advance());
      EXPECT_OK(stream.status());
    }
  }
}

TEST(FstTest, NumericKeysSortInNumericOrder) {
  std::mt19937_64 rng(4);
  std::map<uint64_t, int> values;
  for (int i = 0; i < 5000; ++i) {
    values[rng() >> (rng() % 64)] = 0;
  }
  values[0] = 0;
  values[~uint64_t(0)] = 0;
  KeyMap keys;
  for (const auto& [v, unused] : values) {
    Bytes be;
    // Big-endian puts the most significant byte first, so byte order equals numeric order: 255
    // ends in 00 FF and 256 in 01 00. Little-endian would start them with FF 00 and 00 01 and
    // reverse the two.
    put_u64_be(be, v);
    keys[to_string(be)] = 0;
  }
  keys = with_ordinals([&] {
    std::vector<std::string> k;
    for (const auto& [key, unused] : keys)
      k.push_back(key);
    return k;
  }());
  ASSERT_OK_AND_ASSIGN(const Fst fst, Fst::open(OwnedBytes::from_vector(build(keys))));
  FstStream stream = fst.stream();
  uint64_t ord = 0;
  for (const auto& [v, unused] : values) {
    ASSERT_TRUE(stream.advance());
    ASSERT_EQ(stream.key().size(), 8u);
    EXPECT_EQ(decode_u64_be(stream.key().data()), v);
    EXPECT_EQ(stream.value(), ord++);
  }
}

// Overwrites eight bytes in place, lowest first. The vector is not grown, so at + 8 must not
// exceed its size.
void put_u64_le_at(Bytes& bytes, size_t at, uint64_t v) {
  for (int i = 0; i < 8; ++i) {
    bytes[at + i] = uint8_t(v >> (8 * i));
  }
}

TEST(FstTest, OpenRejectsBadHeadersAndTrailers) {
  const Bytes good = build(with_ordinals({"abc", "abd", "x"}));
  struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
    const char* error;
  };
  // Version and type fill bytes 0 to 15, key count and root address the last 16, so 32 bytes are
  // the minimum and 31 is too short. Valid roots lie between: 15 is the last header byte and size
  // - 16 the first trailer byte, the nearest wrong address on each side. Root 0 is wrong here
  // because the set has keys.
  const Case cases[] = {
      {"too short", [](Bytes& b) { b.resize(31); }, "Error opening FST: the data is 31 bytes"},
      {"version 0", [](Bytes& b) { put_u64_le_at(b, 0, 0); }, "expected API version 1 or 2, got 0"},
      {"version 3", [](Bytes& b) { put_u64_le_at(b, 0, 3); }, "expected API version 1 or 2, got 3"},
      {"type", [](Bytes& b) { put_u64_le_at(b, 8, 1); },
       "Error opening FST: expected type 0, got 1"},
      {"root 0", [](Bytes& b) { put_u64_le_at(b, b.size() - 8, 0); }, "root address 0"},
      {"root in header", [](Bytes& b) { put_u64_le_at(b, b.size() - 8, 15); }, "address 15 lies"},
      {"root in trailer", [](Bytes& b) { put_u64_le_at(b, b.size() - 8, b.size() - 16); },
       "lies outside the nodes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bytes = good;
    c.damage(bytes);
    EXPECT_THAT(Fst::open(OwnedBytes::from_vector(bytes)), IsErrorWith(c.error));
  }
  Bytes v1 = good;
  put_u64_le_at(v1, 0, 1);
  ASSERT_OK_AND_ASSIGN(const Fst fst, Fst::open(OwnedBytes::from_vector(v1)));
  EXPECT_EQ(fst.get(as_bytes("abd")), std::optional<uint64_t>(1)) << "version 1 reads the same";
}

// Runs every read operation; none may crash, read outside the bytes or fail to end.
void exercise(const Fst& fst, const std::vector<std::string>& probes) {
  // Answers are ignored, since damaged bytes may decode to anything. At least two probes are
  // needed, as the first two also serve as stream bounds.
  Bytes key;
  for (const std::string& probe : probes) {
    (void)fst.get(as_bytes(probe));
  }
  for (uint64_t ord = 0; ord < 64; ++ord) {
    (void)fst.ord_to_key(ord, key);
  }
  for (const KeyBound& lower : {KeyBound::unbounded(), KeyBound::included(as_bytes(probes[0])),
                                KeyBound::excluded(as_bytes(probes[1]))}) {
    FstStream stream = fst.stream(lower, {});
    uint64_t n = 0;
    while (stream.advance()) {
      // Damaged nodes can be reached along very many paths, so the stored key count is what keeps
      // a stream from running on almost without end.
      ASSERT_LE(++n, fst.num_keys()) << "a stream reports at most the stored key count";
    }
  }
}

TEST(FstHostileTest, TruncatedAndFlippedFstsAreSafe) {
  const std::vector<std::string> keys = random_keys(6, 300);
  const KeyMap map = with_ordinals(keys);
  const Bytes good = build(map);
  // The generator puts the one-byte keys first, so these 50 probes are the bytes 0x00 to 0x31.
  std::vector<std::string> probes(keys.begin(), keys.begin() + 50);
  // Every length up to 64 is tried, then the step grows with the length: at 640 it is 11. That
  // keeps the number of rounds small for a large FST.
  for (size_t len = 0; len < good.size(); len += 1 + len / 64) {
    Bytes bytes(good.begin(), good.begin() + len);
    auto fst = Fst::open(OwnedBytes::from_vector(bytes));
    if (fst.ok()) exercise(*fst, probes);
  }
  std::mt19937_64 rng(2);
  for (int round = 0; round < 150; ++round) {
    Bytes bytes = good;
    for (int flips = 1 + int(rng() % 4); flips > 0; --flips) {
      // The index stays between 16 and size - 17, inside the nodes, and XOR with 1 to 255 changes
      // the byte it hits. Header and trailer stay intact, so open() must succeed and the damage
      // first shows up while reading.
      bytes[16 + rng() % (bytes.size() - 32)] ^= uint8_t(1 + rng() % 255);
    }
    auto fst = Fst::open(OwnedBytes::from_vector(bytes));
    ASSERT_OK(fst);
    exercise(*fst, probes);
  }
}

// A node whose transitions do not rise would hand a merge its keys out of order; a stream
// must stop there with an error.
TEST(FstHostileTest, StreamStopsAtTransitionsOutOfOrder) {
  const KeyMap map = with_ordinals({"\x01", "\x02", "\x03"});
  const Bytes good = build(map);
  // The root's inputs are stored last transition first.
  const Bytes stored = {0x03, 0x02, 0x01};
  // The position found in good holds for the copies below too, as they have the same length.
  const auto at = std::search(good.begin(), good.end(), stored.begin(), stored.end());
  ASSERT_NE(at, good.end());
  // Inputs are stored backwards, so the rows read as 3, 2, 1, then 1, 1, 3, then 1, 3, 2. The
  // error thus has to be noticed at the first step, on an equal byte and at the last step.
  const struct {
    const char* name;
    Bytes inputs;
  } cases[] = {
      {"falling", {0x01, 0x02, 0x03}},
      {"repeated", {0x03, 0x01, 0x01}},
      {"last two swapped", {0x02, 0x03, 0x01}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bytes = good;
    std::copy(c.inputs.begin(), c.inputs.end(), bytes.begin() + (at - good.begin()));
    ASSERT_OK_AND_ASSIGN(const Fst fst, Fst::open(OwnedBytes::from_vector(bytes)));
    FstStream stream = fst.stream();
    std::vector<Bytes> keys;
    while (stream.advance()) {
      keys.emplace_back(stream.key().begin(), stream.key().end());
    }
    // Keys reported before the stop must rise strictly: sorted, with no two neighbours equal.
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()) &&
                std::adjacent_find(keys.begin(), keys.end()) == keys.end());
    EXPECT_THAT(stream.status(), IsErrorWith("transitions out of order"));
  }
}

TEST(FstHostileTest, RandomNodeBytesAreSafe) {
  std::mt19937_64 rng(1);
  const std::vector<std::string> probes = {"a", "\x01", "te", std::string(20, 'x'), ""};
  for (int round = 0; round < 3000; ++round) {
    const size_t nodes = 1 + rng() % 600;
    Bytes bytes;
    put_u64_le(bytes, 2);
    put_u64_le(bytes, 0);
    for (size_t i = 0; i < nodes; ++i) {
      // Small numbers make plausible sizes and deltas more often than uniform bytes.
      bytes.push_back(uint8_t(rng() % 2 == 0 ? rng() % 8 : rng()));
    }
    put_u64_le(bytes, 1 + rng() % 5000);
    // The root always falls inside the random nodes and the key count is at least 1, so open()
    // accepts the data and the node reading code gets to see it.
    put_u64_le(bytes, 16 + rng() % nodes);
    ASSERT_OK_AND_ASSIGN(const Fst fst, Fst::open(OwnedBytes::from_vector(bytes)));
    exercise(fst, probes);
  }
}

}  // namespace
}  // namespace vorlane
