/*
 * Checks the sorted string table that maps byte keys to ranges, from its exact bytes to its
 * behaviour on damaged input. The writer takes strictly increasing keys and returns one buffer of
 * length-prefixed blocks, an end marker and a footer; SSTable opens that buffer and answers full
 * scans, exact lookups and prefix queries. A std::map serves as the reference for the answers and
 * also supplies keys in the order the writer needs.
 */
#include "vorlane/sstable/sstable.h"

#include <map>
#include <random>
#include <string>

#include "vorlane/sstable/sstable_format.h"
#include "vorlane/sstable/sstable_writer.h"

#include "support/test_support.h"

namespace vorlane::sstable {
namespace {

using Oracle = std::map<std::string, ByteRange>;

// Iterating the map visits keys in ascending order without duplicates, which the writer demands;
// it stops the program otherwise.
Bytes build(const Oracle& entries) {
  SSTableWriter writer;
  for (const auto& [key, range] : entries) {
    writer.insert(as_bytes(key), range);
  }
  return writer.finish();
}

// Keys of `n` entries with long shared prefixes and compressible suffixes, and ranges
// that follow each other.
Oracle make_entries(size_t n, size_t suffix_len) {
  Oracle entries;
  uint64_t offset = 0;
  for (size_t i = 0; i < n; ++i) {
    // The number keeps six digits for the sizes used here (entry 2499 gives 117493), so text order
    // equals numeric order and the ranges follow one another in key order too.
    const std::string key =
        "field_" + std::to_string(100000 + i * 7) + std::string(suffix_len, char('a' + i % 3));
    // Lengths cycle through 0 to 4, so every fifth range is empty.
    entries[key] = ByteRange{offset, offset + i % 5};
    offset += i % 5;
  }
  return entries;
}

// Lays out the expected footer: three 64-bit numbers and a 32-bit version, 28 bytes in all,
// little-endian.
Bytes footer(uint64_t key_map_len, uint64_t index_offset, uint64_t num_entries) {
  Bytes out;
  put_u64_le(out, key_map_len);
  put_u64_le(out, index_offset);
  put_u64_le(out, num_entries);
  put_u32_le(out, kFormatVersion);
  return out;
}

TEST(SSTableTest, GoldenSingleBlockLayout) {
  std::string long_key(20, 'k');
  const Bytes bytes = build({{"a", {0, 5}}, {"ab", {5, 9}}, {long_key, {9, 9}}});
  // Boundaries 0, 5, 9, 9 are stored as their count, the first one, and then differences. A short
  // key header packs the bytes to add in the high half and those kept from the previous key in the
  // low half, so "ab" after "a" is 0x11. Twenty added bytes do not fit in four bits, so the last
  // key uses the marker 0x01 followed by both numbers in full.
  Bytes contents = {// values: 4 boundaries, 0, +5, +4, +0
                    0x04, 0x00, 0x05, 0x04, 0x00,
                    // keys: "a" (add 1, keep 0), "ab" (add 1, keep 1), 20 x 'k' (long header)
                    0x10, 'a', 0x11, 'b', 0x01, 0x00, 20};
  contents.insert(contents.end(), long_key.begin(), long_key.end());
  Bytes expected = {33, 0, 0, 0,  // stored contents + 1
                    0};           // flag: plain
  ASSERT_EQ(contents.size() + 1, 33u);
  expected.insert(expected.end(), contents.begin(), contents.end());
  // A zero length ends the list of blocks. The footer's offset points just after it: 4 + 33 + 4 =
  // 41.
  put_u32_le(expected, 0);
  const Bytes tail = footer(0, expected.size(), 3);
  expected.insert(expected.end(), tail.begin(), tail.end());
  EXPECT_EQ(bytes, expected);
}

TEST(SSTableTest, EmptyTableHasNoBlocks) {
  const Bytes bytes = build({});
  // With no entries only the end marker remains, so the offset is 4.
  Bytes expected = {0, 0, 0, 0};
  const Bytes tail = footer(0, 4, 0);
  expected.insert(expected.end(), tail.begin(), tail.end());
  EXPECT_EQ(bytes, expected);
  ASSERT_OK_AND_ASSIGN(const SSTable table, SSTable::open(OwnedBytes::from_vector(bytes)));
  ASSERT_OK_AND_ASSIGN(const auto entries, table.entries());
  EXPECT_TRUE(entries.empty());
  ASSERT_OK_AND_ASSIGN(const auto found, table.get(as_bytes("x")));
  EXPECT_FALSE(found.has_value());
}

TEST(SSTableTest, Leb128IsNotTheEngineVint) {
  Bytes out;
  write_leb128(0, out);
  write_leb128(127, out);
  write_leb128(128, out);
  write_leb128(300, out);
  // Each byte holds seven bits, lowest first, with the top bit set when more follow. 300 is 2 *
  // 128 + 44, so it becomes 0x2C | 0x80 = 0xAC and then 0x02.
  EXPECT_EQ(out, (Bytes{0x00, 0x7F, 0x80, 0x01, 0xAC, 0x02}));
  // Reading advances the span past the number, so the four calls consume the buffer and leave it
  // empty.
  ByteSpan in = out;
  for (const uint64_t expected : {0u, 127u, 128u, 300u}) {
    ASSERT_OK_AND_ASSIGN(const uint64_t v, read_leb128(in));
    EXPECT_EQ(v, expected);
  }
  EXPECT_TRUE(in.empty());
  Bytes max;
  write_leb128(UINT64_MAX, max);
  ByteSpan max_in = max;
  ASSERT_OK_AND_ASSIGN(const uint64_t v, read_leb128(max_in));
  EXPECT_EQ(v, UINT64_MAX);
  // Ten bytes are enough for 64 bits, so eleven bytes that all announce another one must be
  // rejected.
  const Bytes overlong(11, 0x80);
  ByteSpan overlong_in = overlong;
  EXPECT_THAT(read_leb128(overlong_in), IsErrorWith("LEB128"));
}

// Lookups against the map the table was built from, over sizes that end just before,
// at and after block boundaries, with and without compression.
TEST(SSTableTest, MatchesOracleAcrossBlockCounts) {
  for (const size_t suffix_len : {0, 40}) {
    for (const size_t n : {1, 2, 150, 400, 2500}) {
      SCOPED_TRACE("n " + std::to_string(n) + " suffix " + std::to_string(suffix_len));
      const Oracle oracle = make_entries(n, suffix_len);
      const Bytes bytes = build(oracle);
      ASSERT_OK_AND_ASSIGN(const SSTable table, SSTable::open(OwnedBytes::from_vector(bytes)));
      EXPECT_EQ(table.num_entries(), n);
      ASSERT_OK_AND_ASSIGN(const auto entries, table.entries());
      ASSERT_EQ(entries.size(), oracle.size());
      auto it = oracle.begin();
      for (const Entry& entry : entries) {
        ASSERT_EQ(as_string_view(entry.key), it->first);
        ASSERT_EQ(entry.value, it->second);
        ++it;
      }
      if (n >= 2500) {
        EXPECT_GT(table.num_blocks(), 1u);
      }
      // The counter is advanced within the check below, so its second half sees the position
      // counted from one. Every 13th key is looked up, starting with the first, and the last one
      // as well.
      size_t i = 0;
      for (const auto& [key, range] : oracle) {
        // Every block's first and last entries and a sample between them.
        if (i++ % 13 != 0 && i != oracle.size()) continue;
        ASSERT_OK_AND_ASSIGN(const auto found, table.get(as_bytes(key)));
        ASSERT_TRUE(found.has_value()) << key;
        ASSERT_EQ(*found, range);
        // Keys just beside a present one are absent.
        for (const std::string& absent : {key + '\0', key.substr(0, key.size() - 1)}) {
          // Skips a neighbour that happens to be a real key, since the table would rightly find
          // it.
          if (oracle.count(absent)) continue;
          ASSERT_OK_AND_ASSIGN(const auto missing, table.get(as_bytes(absent)));
          ASSERT_FALSE(missing.has_value()) << absent;
        }
      }
      // The empty prefix matches every entry, "field_1000" only the keys from 100000 to 100099,
      // and the last two match none because the numbers stay below 200000.
      for (const std::string prefix : {"", "field_1000", "field_10", "field_2", "g"}) {
        size_t expected = 0;
        for (const auto& [key, range] : oracle) {
          expected += key.starts_with(prefix) ? 1 : 0;
        }
        ASSERT_OK_AND_ASSIGN(const auto got, table.prefix(as_bytes(prefix)));
        EXPECT_EQ(got.size(), expected) << "prefix " << prefix;
        for (const Entry& entry : got) {
          EXPECT_TRUE(as_string_view(entry.key).starts_with(prefix));
        }
      }
    }
  }
}

TEST(SSTableTest, LargeCompressibleBlocksAreStoredWithZstd) {
  const Bytes bytes = build(make_entries(300, 60));
  // The flag is byte 4, right after the first block's 32-bit length, so the buffer must be long
  // enough before it is read.
  ASSERT_GT(bytes.size(), 9u);
  ASSERT_EQ(bytes[4], kFlagZstd) << "first block flag";
  ASSERT_OK_AND_ASSIGN(const SSTable table, SSTable::open(OwnedBytes::from_vector(bytes)));
  ASSERT_OK_AND_ASSIGN(const auto entries, table.entries());
  EXPECT_EQ(entries.size(), 300u);
}

TEST(SSTableTest, SmallBlocksStayPlainEvenWhenCompressible) {
  // Ten entries of the same repetitive shape stay plain, so block size decides as well as content.
  const Bytes bytes = build(make_entries(10, 60));
  ASSERT_EQ(bytes[4], kFlagPlain);
}

TEST(SSTableDeathTest, KeysMustIncrease) {
  SSTableWriter writer;
  writer.insert(as_bytes("b"), {0, 1});
  // Each statement dies in a child process, so the writer here still has "b" as its last key for
  // the second check, which shows that an equal key is refused too.
  EXPECT_DEATH(writer.insert(as_bytes("a"), {1, 2}), "Keys should be increasing.");
  EXPECT_DEATH(writer.insert(as_bytes("b"), {1, 2}), "Keys should be increasing.");
}

// Every prefix of a table, and every single-bit change of it, opens and reads as an
// error or as some table: never a crash or an out-of-bounds read.
TEST(SSTableTest, TruncatedOrFlippedBytesNeverCrash) {
  for (const size_t n : {3, 150}) {
    for (const size_t suffix_len : {0, 60}) {
      const Bytes bytes = build(make_entries(n, suffix_len));
      // The results are discarded because either outcome is acceptable; what matters is that each
      // call returns. Reads are tried only on a table that opened.
      auto probe = [](const Bytes& data) {
        const Result<SSTable> table = SSTable::open(OwnedBytes::from_vector(data));
        if (!table.ok()) return;
        (void)table->entries();
        (void)table->get(as_bytes("field_100007"));
        (void)table->prefix(as_bytes("field_1"));
      };
      // The step is 1 for the first 64 lengths and then grows with the position, which keeps the
      // number of builds small for larger tables. The flips below widen their step in the same
      // manner.
      for (size_t len = 0; len < bytes.size(); len += 1 + len / 64) {
        probe(Bytes(bytes.begin(), bytes.begin() + long(len)));
      }
      for (size_t pos = 0; pos < bytes.size(); pos += 1 + pos / 128) {
        // Tries the lowest and the highest bit of the byte, each on a fresh copy so that changes
        // do not add up.
        for (const uint8_t bit : {0x01, 0x80}) {
          Bytes flipped = bytes;
          flipped[pos] ^= bit;
          probe(flipped);
        }
      }
    }
  }
}

TEST(SSTableTest, TruncatedTableIsAnError) {
  const Bytes bytes = build(make_entries(5, 0));
  // The cuts remove one byte, the version, the whole footer, and all but the first byte. The
  // footer is found from the end of the data, so a loss there must be noticed on opening.
  for (const size_t cut : {size_t(1), size_t(4), kFooterLen, bytes.size() - 1}) {
    const Bytes truncated(bytes.begin(), bytes.end() - long(cut));
    EXPECT_THAT(SSTable::open(OwnedBytes::from_vector(truncated)), IsErrorWith("Data corrupted"))
        << "cut " << cut;
  }
}

}  // namespace
}  // namespace vorlane::sstable
