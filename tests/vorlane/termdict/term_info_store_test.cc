/*
 * Writes term infos into the block-packed store format and reads them back by ordinal, comparing
 * both exact bytes and values. The layout is a 16-byte header, one 39-byte meta for each block of
 * up to 256 terms, then the bit-packed data. A meta holds its block's first entry in full, and the
 * data holds the remaining entries followed by the end of the last one. The tests that damage or
 * inspect bytes compute their offsets from this layout, so a change of format has to be carried
 * into them.
 */
#include "vorlane/termdict/term_info_store.h"

#include <functional>
#include <random>

#include "vorlane/core/bitpacker.h"

#include "support/test_support.h"

namespace vorlane {
namespace {

// Contiguous postings and positions, as a field serializer produces them.
std::vector<TermInfo> make_infos(size_t count, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<TermInfo> infos;
  uint64_t postings = 0;
  uint64_t positions = 0;
  for (size_t i = 0; i < count; ++i) {
    TermInfo info;
    // Every seventh entry may have a large doc_freq and every eleventh a long postings span, which
    // widens the packed fields for their whole block, while every third has an empty positions
    // span.
    info.doc_freq = uint32_t(1 + rng() % (i % 7 == 0 ? 100000 : 50));
    const uint64_t postings_len = rng() % (i % 11 == 0 ? 5000000 : 300);
    const uint64_t positions_len = i % 3 == 0 ? 0 : rng() % 1000;
    info.postings_span = {postings, postings + postings_len};
    info.positions_span = {positions, positions + positions_len};
    postings += postings_len;
    positions += positions_len;
    infos.push_back(info);
  }
  return infos;
}

// Overwrites eight bytes in place, lowest first; at + 8 must not pass the end.
void put_u64_le_at(Bytes& bytes, size_t at, uint64_t v) {
  for (int i = 0; i < 8; ++i) {
    bytes[at + i] = uint8_t(v >> (8 * i));
  }
}

Bytes write_store(const std::vector<TermInfo>& infos) {
  TermInfoStoreWriter writer;
  for (const TermInfo& info : infos) {
    writer.write_term_info(info);
  }
  Bytes out;
  writer.serialize(out);
  return out;
}

TEST(TermInfoStoreTest, GoldenBytesOfOneBlock) {
  // Each span starts where the one before it ends, because a packed entry stores only its starts.
  // Ordinal 1 reads 10, 4 and 2 from its own entry and its ends, 13 and 6, from the next one;
  // ordinal 2 takes its ends, 20 and 9, from the end pair.
  const std::vector<TermInfo> infos = {
      {5, {0, 10}, {0, 4}},
      {2, {10, 13}, {4, 6}},
      {7, {13, 20}, {6, 9}},
  };
  const Bytes expected = {39, 0, 0, 0, 0, 0, 0, 0,  // block meta length
                          3, 0, 0, 0, 0, 0, 0, 0,   // number of terms
                          0, 0, 0, 0, 0, 0, 0, 0,   // block 0 data offset
                          // reference: doc_freq 5, postings 0 + 10, positions 0 + 4
                          5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                          4, 0, 0, 0, 3, 5,
                          4,  // widths: doc_freq (max 7), postings (end 20), positions (end 9)
                          // 12-bit entries (postings 5, positions 4, doc_freq 3 bits), then the end
                          // pair: 10 | 4 << 5 | 2 << 9 | 13 << 12 | 6 << 17 | 7 << 21 | 20 << 24 |
                          // 9 << 29 = 0x1'34EC'D48A over 33 bits
                          0x8A, 0xD4, 0xEC, 0x34, 0x01};
  const Bytes bytes = write_store(infos);
  EXPECT_EQ(bytes, expected);

  ASSERT_OK_AND_ASSIGN(const TermInfoStore store,
                       TermInfoStore::open(OwnedBytes::from_vector(bytes)));
  ASSERT_EQ(store.num_terms(), 3u);
  for (size_t i = 0; i < infos.size(); ++i) {
    EXPECT_EQ(store.get(i), infos[i]) << "ordinal " << i;
  }
}

// Around the block size: the reference alone, a full block whose last entry comes from the
// bit-packed data, and a second block that holds only its reference.
TEST(TermInfoStoreTest, RoundTripsAroundBlockBoundaries) {
  for (const size_t count : {0, 1, 2, 255, 256, 257, 511, 512, 513, 2000}) {
    SCOPED_TRACE("count " + std::to_string(count));
    const std::vector<TermInfo> infos = make_infos(count, count);
    const Bytes bytes = write_store(infos);
    // Rounds up to whole blocks: 0 terms give 0 blocks, 256 give 1 and 257 give 2.
    const uint64_t blocks = (count + 255) / 256;
    ASSERT_EQ(decode_u64_le(bytes.data()), blocks * 39) << "one 39-byte meta per block";
    ASSERT_OK_AND_ASSIGN(const TermInfoStore store,
                         TermInfoStore::open(OwnedBytes::from_vector(bytes)));
    ASSERT_EQ(store.num_terms(), count);
    for (size_t i = 0; i < count; ++i) {
      ASSERT_EQ(store.get(i), infos[i]) << "ordinal " << i;
    }
    EXPECT_EQ(store.get(count), TermInfo{}) << "past the end reads as zero";
  }
}

TEST(TermInfoStoreTest, SecondBlockStartsWithItsReference) {
  const std::vector<TermInfo> infos = make_infos(257, 3);
  const Bytes bytes = write_store(infos);
  // Block 1's meta holds ordinal 256 in full; its data is only that entry's end pair.
  const size_t meta1 = 16 + 39;
  Bytes reference;
  infos[256].serialize(reference);
  // Within a meta, bytes 0 to 7 are the data offset, 8 to 35 the serialized reference and 36 to 38
  // the three bit widths.
  EXPECT_EQ(Bytes(bytes.begin() + meta1 + 8, bytes.begin() + meta1 + 36), reference);
  // Packed values are relative to the reference's starts, so the end of a lone entry is just its
  // span length, and that length decides the width.
  const uint8_t postings_width = bits_needed(infos[256].postings_span.len());
  const uint8_t positions_width = bits_needed(infos[256].positions_span.len());
  EXPECT_EQ(bytes[meta1 + 36], 0) << "no doc_freq is packed";
  EXPECT_EQ(bytes[meta1 + 37], postings_width);
  EXPECT_EQ(bytes[meta1 + 38], positions_width);
  const size_t data_start = 16 + 2 * 39;
  // The offset counts from the start of the data, after both metas. Block 1 comes last, so its
  // data fills the bytes up to the end: widths of 9 and 10 would make 19 bits, rounded up to 3
  // bytes.
  EXPECT_EQ(decode_u64_le(bytes.data() + meta1),
            bytes.size() - data_start - (postings_width + positions_width + 7) / 8);
}

TEST(TermInfoStoreTest, DamagedHeadersAreErrors) {
  const Bytes good = write_store(make_infos(300, 9));
  struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
    const char* error;
  };
  // The good store has 300 terms and so two metas. A count of 513 calls for three and 256 for one,
  // and both disagree with the stored meta length. For the all-ones count, adding 255 to round up
  // would wrap to 254 and give zero blocks. The width case changes the second block's postings
  // width.
  const Case cases[] = {
      {"short header", [](Bytes& b) { b.resize(15); }, "shorter than its 16-byte header"},
      {"meta past end", [](Bytes& b) { put_u64_le_at(b, 0, b.size()); }, "runs past"},
      {"term count too high", [](Bytes& b) { put_u64_le_at(b, 8, 513); }, "expected 3 x 39"},
      {"term count too low", [](Bytes& b) { put_u64_le_at(b, 8, 256); }, "expected 1 x 39"},
      {"huge term count", [](Bytes& b) { put_u64_le_at(b, 8, ~uint64_t(0)); }, "block meta"},
      {"block offset", [](Bytes& b) { put_u64_le_at(b, 16 + 39, 1 << 20); }, "starts at data"},
      {"width", [](Bytes& b) { b[16 + 39 + 37] = 57; }, "bit width 57"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bytes = good;
    c.damage(bytes);
    EXPECT_THAT(TermInfoStore::open(OwnedBytes::from_vector(bytes)), IsErrorWith(c.error));
  }
}

TEST(TermInfoStoreTest, RandomBytesNeverReadOutside) {
  std::mt19937_64 rng(11);
  for (int round = 0; round < 2000; ++round) {
    const uint64_t terms = rng() % 1000;
    const uint64_t blocks = (terms + 255) / 256;
    Bytes bytes;
    // The meta length and term count are kept consistent so that open succeeds and the random
    // contents reach get.
    put_u64_le(bytes, blocks * 39);
    put_u64_le(bytes, terms);
    const size_t body = blocks * 39 + rng() % 200;
    for (size_t i = 0; i < body; ++i) {
      bytes.push_back(uint8_t(rng()));
    }
    // Sound-looking metas with random contents: small offsets and widths.
    for (uint64_t b = 0; b < blocks; ++b) {
      // The offset can equal the data length, so a block may start at the very end with no data
      // behind it.
      put_u64_le_at(bytes, 16 + b * 39, rng() % (body - blocks * 39 + 1));
      for (int w = 0; w < 3; ++w) {
        // Widths stay between 0 and 56, which open accepts; 57 is refused.
        bytes[16 + b * 39 + 36 + w] = uint8_t(rng() % 57);
      }
    }
    auto store = TermInfoStore::open(OwnedBytes::from_vector(bytes));
    ASSERT_OK(store);
    // Runs one ordinal past the last. The values are meaningless, so only the reading itself is
    // exercised.
    for (uint64_t ord = 0; ord <= terms; ++ord) {
      (void)store->get(ord);
    }
  }
}

}  // namespace
}  // namespace vorlane
