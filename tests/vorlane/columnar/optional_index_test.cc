/*
 * Checks that a sorted list of documents with values survives being turned into bytes and read
 * back as an index. The local serialize() makes the bytes, which are compared with literal layouts
 * or opened through OwnedBytes; expect_matches_set() then holds the answers of the opened index
 * against the source list. Layout tests pin down sparse blocks, dense blocks and the switch
 * between them, and round trips cover block edges and mixed densities. The last test hands cut and
 * bit-flipped bytes to open() and queries whatever still opens.
 */
#include "vorlane/columnar/optional_index.h"

#include <random>
#include <set>

#include "vorlane/columnar/optional_index_format.h"

#include "support/test_support.h"

namespace vorlane {
namespace {

using optional_index::kDenseBlockLen;
using optional_index::kDenseThreshold;
using optional_index::kElementsPerBlock;

Bytes serialize(const std::vector<DocId>& docs, uint32_t num_rows) {
  Bytes out;
  OptionalIndex::serialize(docs, num_rows, out);
  return out;
}

// Checks rank, rank_if_exists, contains and select of every document against the set.
void expect_matches_set(const OptionalIndex& index, const std::vector<DocId>& docs,
                        uint32_t num_rows) {
  // A failed ASSERT leaves only this helper, so a caller that loops over cases goes on with its
  // next one.
  ASSERT_EQ(index.num_rows(), num_rows);
  ASSERT_EQ(index.num_non_nulls(), docs.size());
  // Needs docs in ascending order without duplicates: next moves on only at a hit, so it equals
  // the number of members below doc. For docs {1, 2} and 3 rows the expected ranks are 0, 0, 1.
  size_t next = 0;
  for (DocId doc = 0; doc < num_rows; ++doc) {
    const bool member = next < docs.size() && docs[next] == doc;
    ASSERT_EQ(index.rank(doc), next) << "doc " << doc;
    ASSERT_EQ(index.contains(doc), member) << "doc " << doc;
    ASSERT_EQ(index.rank_if_exists(doc), member ? std::optional<RowId>(RowId(next)) : std::nullopt);
    if (member) ++next;
  }
  // One past the last row is still a legal argument: rank gives the full member count there, while
  // rank_if_exists finds no member.
  EXPECT_EQ(index.rank(num_rows), docs.size());
  EXPECT_FALSE(index.rank_if_exists(num_rows).has_value());
  // Selecting ranks 0 to n - 1 in one batch must give back the whole list, which shows that select
  // inverts rank.
  std::vector<RowId> ranks(docs.size());
  for (size_t i = 0; i < docs.size(); ++i) {
    ranks[i] = RowId(i);
  }
  std::vector<DocId> selected;
  index.select_batch(ranks, selected);
  EXPECT_EQ(selected, docs);
}

TEST(OptionalIndexTest, GoldenSparseLayout) {
  // Documents 1 and 2 of 3: the first document lacks a value.
  const Bytes bytes = serialize({1, 2}, 3);
  EXPECT_EQ(bytes, (Bytes{0x83,           // vint 3 rows
                          0x01, 0x00,     // offset 1
                          0x02, 0x00,     // offset 2
                          0x00, 0x00,     // block 0
                          0x01, 0x00,     // 2 members - 1
                          0x01, 0x00}));  // one block
}

// With no members there is no block data and no block entry, just the vint for 10 rows and a
// two-byte block count of 0.
TEST(OptionalIndexTest, NoMembersIsJustTheRowCount) {
  EXPECT_EQ(serialize({}, 10), (Bytes{0x8A, 0x00, 0x00}));
  ASSERT_OK_AND_ASSIGN(const OptionalIndex index,
                       OptionalIndex::open(OwnedBytes::from_vector(serialize({}, 10))));
  expect_matches_set(index, {}, 10);
}

TEST(OptionalIndexTest, DenseFromFiveThousandOneHundredTwentyMembers) {
  // One member below the threshold a block still stores two bytes per member, 2 * 5119 = 10238;
  // from 5120 members on it has the fixed dense size of 10240.
  for (const uint32_t members : {kDenseThreshold - 1, kDenseThreshold}) {
    SCOPED_TRACE(members);
    std::vector<DocId> docs(members);
    for (uint32_t i = 0; i < members; ++i) {
      // The largest offset is 5119 * 12 = 61428, so all members stay inside the first block of
      // 65536 rows.
      docs[i] = i * 12;  // spread over the whole block
    }
    const Bytes bytes = serialize(docs, kElementsPerBlock);
    // What remains after the row count, the four-byte entry of the single block and the two-byte
    // block count is the block data itself.
    const size_t block_len = bytes.size() - 3 /* vint 65536 */ - 4 - 2;
    EXPECT_EQ(block_len, members >= kDenseThreshold ? kDenseBlockLen : 2 * members);
    EXPECT_EQ(block_len, members >= kDenseThreshold ? 10240u : 10238u);
    ASSERT_OK_AND_ASSIGN(const OptionalIndex index,
                         OptionalIndex::open(OwnedBytes::from_vector(bytes)));
    expect_matches_set(index, docs, kElementsPerBlock);
  }
}

TEST(OptionalIndexTest, DenseMiniBlocksCountEarlierMembers) {
  // 6000 members exceed the dense threshold, so the block is stored as mini blocks of ten bytes: a
  // 64-bit set followed by a 16-bit count of the members before it.
  std::vector<DocId> docs;
  for (DocId d = 0; d < 6000; ++d) {
    docs.push_back(d);
  }
  const Bytes bytes = serialize(docs, 7000);
  // Mini block 1: all 64 bits set, 64 members before it.
  const uint8_t* mini1 = bytes.data() + 2 /* vint 7000 */ + 10;
  EXPECT_EQ(decode_u64_le(mini1), UINT64_MAX);
  EXPECT_EQ(decode_u16_le(mini1 + 8), 64);
}

// Member sets around block edges and the dense/sparse threshold, in several blocks.
TEST(OptionalIndexTest, RoundTripsAcrossBlocksAndDensities) {
  // A fixed seed keeps the drawn member sets the same from run to run.
  std::mt19937 rng(5);
  struct Case {
    std::string name;
    std::vector<DocId> docs;
    uint32_t num_rows;
  };
  std::vector<Case> cases;
  cases.push_back({"first_only", {0}, 1});
  cases.push_back({"last_of_block", {kElementsPerBlock - 1}, kElementsPerBlock});
  cases.push_back({"first_of_second_block", {kElementsPerBlock}, kElementsPerBlock + 1});
  // Block 2 has no member here, so ranks must carry over a gap between blocks 1 and 3.
  cases.push_back({"edges",
                   {0, kElementsPerBlock - 1, kElementsPerBlock, 3 * kElementsPerBlock + 5},
                   3 * kElementsPerBlock + 6});
  std::vector<DocId> mixed;  // dense, empty, sparse, dense up to the last row
  for (DocId d = 0; d < 4 * kElementsPerBlock + 100; ++d) {
    // Block 0 keeps about three quarters of its rows and block 2 about one in twenty, roughly 3300
    // members and so below the threshold. Block 4 has only 100 rows, which makes it sparse at any
    // fill.
    const uint32_t block = d / kElementsPerBlock;
    if ((block == 0 && rng() % 4 != 0) || (block == 2 && rng() % 20 == 0) ||
        (block >= 3 && rng() % 3 != 0)) {
      mixed.push_back(d);
    }
  }
  cases.push_back({"mixed", mixed, 4 * kElementsPerBlock + 100});
  // Block 0 is completely full: its 65536 members fit the 16-bit field only because the count is
  // stored minus one. Block 1 holds a single member, stored as 0.
  std::vector<DocId> all(kElementsPerBlock + 1);
  for (DocId d = 0; d < all.size(); ++d) {
    all[d] = d;
  }
  cases.push_back({"full_blocks", all, uint32_t(all.size())});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_OK_AND_ASSIGN(
        const OptionalIndex index,
        OptionalIndex::open(OwnedBytes::from_vector(serialize(c.docs, c.num_rows))));
    expect_matches_set(index, c.docs, c.num_rows);
  }
}

TEST(OptionalIndexTest, CorruptedBytesGiveErrorsNeverCrashes) {
  std::vector<DocId> docs;
  // Every second row gives block 0 32768 members, a dense block; steps of 900 give block 1 only
  // 73, a sparse one. Damage can therefore hit both encodings.
  for (DocId d = 0; d < 2 * kElementsPerBlock; d += (d < kElementsPerBlock ? 2 : 900)) {
    docs.push_back(d);
  }
  const Bytes bytes = serialize(docs, 2 * kElementsPerBlock);
  auto probe = [](const Bytes& data) {
    const Result<OptionalIndex> index = OptionalIndex::open(OwnedBytes::from_vector(data));
    // A flipped bit may still leave a readable index, for example with another member set, so
    // success is allowed; the queries must then stay in bounds.
    if (!index.ok()) return;
    for (DocId d = 0; d < index->num_rows(); d += 97) {
      (void)index->rank(d);
      (void)index->rank_if_exists(d);
    }
    for (RowId r = 0; r < index->num_non_nulls(); r += 31) {
      EXPECT_LT(index->select(r), index->num_rows());
    }
  };
  // The step grows with len, so short prefixes are tried densely and long ones in strides that
  // keep the run short.
  for (size_t len = 0; len < bytes.size(); len += 1 + len / 8) {
    EXPECT_FALSE(OptionalIndex::open(
                     OwnedBytes::from_vector(Bytes(bytes.begin(), bytes.begin() + long(len))))
                     .ok())
        << "truncated to " << len;
  }
  std::mt19937 rng(9);
  for (int trial = 0; trial < 300; ++trial) {
    Bytes flipped = bytes;
    // The first 40 trials walk backwards from the last byte, through the block count, the two
    // block entries and the end of the sparse data; random positions alone would rarely hit these
    // few bytes among some 10000.
    const size_t pos = trial < 40 ? bytes.size() - 1 - trial : rng() % bytes.size();
    flipped[pos] ^= uint8_t(1 << (rng() % 8));
    probe(flipped);
  }
  // An out-of-order sparse block is caught at open.
  EXPECT_THAT(OptionalIndex::open(OwnedBytes::from_vector(
                  {0x83, 0x02, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00})),
              IsErrorWith("out of order"));
}

}  // namespace
}  // namespace vorlane
