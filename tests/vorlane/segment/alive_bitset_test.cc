/*
 * Checks the bit set that records which documents of a segment are still alive, in memory and as
 * bytes. The serialized form is a four-byte max_doc followed by 64-bit little-endian words in
 * which a set bit means alive. Opening it validates the length and counts the documents below
 * max_doc.
 */
#include "vorlane/segment/alive_bitset.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace vorlane {
namespace {

TEST(AliveBitSetTest, GoldenBytes) {
  const std::vector<DocId> deleted = {1, 64, 69};
  const AliveBitSet alive = AliveBitSet::from_deleted_docs(deleted, 70);
  // Deleting 1 clears bit 1 of the first byte, 0xFF to 0xFD. Documents 64 to 69 would be 0x3F, and
  // clearing bits 0 and 5 leaves 0x1E.
  const Bytes expected = {70,   0,    0,    0,                             // max_doc
                          0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,  // 0..63
                          0x1E, 0,    0,    0,    0,    0,    0,    0};    // 64..69
  EXPECT_EQ(alive.serialize(), expected);
  EXPECT_EQ(alive.num_alive_docs(), 67u);
  EXPECT_EQ(alive.num_deleted_docs(), 3u);
  EXPECT_TRUE(alive.is_deleted(64));
  EXPECT_TRUE(alive.is_alive(68));
  // A document at or past max_doc is not alive.
  EXPECT_FALSE(alive.is_alive(70));
}

TEST(AliveBitSetTest, RoundTripsAtWordBoundaries) {
  // The sizes lie on both sides of a 64-bit word, and 0 gives a set with no documents.
  for (const uint32_t max_doc : {0u, 1u, 63u, 64u, 65u, 128u, 1000u}) {
    SCOPED_TRACE(max_doc);
    std::vector<DocId> deleted;
    for (DocId d = 0; d < max_doc; d += 3)
      deleted.push_back(d);
    const AliveBitSet alive = AliveBitSet::from_deleted_docs(deleted, max_doc);
    ASSERT_OK_AND_ASSIGN(const AliveBitSet back, AliveBitSet::open(alive.serialize()));
    EXPECT_EQ(back.max_doc(), max_doc);
    EXPECT_EQ(back.num_alive_docs(), max_doc - deleted.size());
    for (DocId d = 0; d < max_doc; ++d)
      ASSERT_EQ(back.is_alive(d), d % 3 != 0) << d;
  }
}

TEST(AliveBitSetTest, StrayBitsPastTheEndAreNotDocuments) {
  // All 64 bits of the word are set but max_doc is 3, so only three may count.
  Bytes bytes = {3, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  ASSERT_OK_AND_ASSIGN(const AliveBitSet alive, AliveBitSet::open(bytes));
  EXPECT_EQ(alive.num_alive_docs(), 3u);
}

TEST(AliveBitSetTest, WrongLengthsAreCorruption) {
  // In order: no bytes, a short max_doc, a missing word, a word one byte short, and an extra byte
  // when max_doc is 0 and no word is due.
  const std::vector<Bytes> broken = {
      {}, {1, 0, 0}, {1, 0, 0, 0}, {1, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7}, {0, 0, 0, 0, 0}};
  for (const Bytes& bytes : broken) {
    SCOPED_TRACE(bytes.size());
    EXPECT_THAT(AliveBitSet::open(bytes), IsErrorWith("Data corrupted"));
  }
}

}  // namespace
}  // namespace vorlane
