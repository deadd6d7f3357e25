/*
 * Checks how a list of consecutive checkpoints is packed into layers of blocks and how a document
 * id leads back to its checkpoint. Lists from make_checkpoints go through SkipIndexBuilder in
 * build and are reopened with SkipIndex::open. Golden tests pin the bytes, the parameterized test
 * compares each seek with a plain walk of the list, and the last tests supply a list or bytes that
 * break the rules.
 */
#include "vorlane/store/skip_index.h"

#include <random>

#include "vorlane/core/vint.h"

#include "support/test_support.h"

namespace vorlane {

// GoogleTest finds this printer by argument-dependent lookup, so it must stay in vorlane itself;
// in the unnamed namespace below it would not be found.
void PrintTo(const Checkpoint& checkpoint, std::ostream* os) {
  *os << to_string(checkpoint);
}

namespace {

// `n` consecutive checkpoints of irregular sizes, as a store's blocks would give.
std::vector<Checkpoint> make_checkpoints(size_t n) {
  std::mt19937 rng(7);
  std::vector<Checkpoint> checkpoints;
  Checkpoint prev;
  for (size_t i = 0; i < n; ++i) {
    const DocId docs = 1 + DocId(rng() % 300);
    const uint64_t bytes = 1 + rng() % 20000;
    // Each range starts where the last one ended and is never empty, because insert aborts on a
    // checkpoint that leaves a gap.
    Checkpoint next{prev.doc_end, prev.doc_end + docs, prev.byte_end, prev.byte_end + bytes};
    checkpoints.push_back(next);
    prev = next;
  }
  return checkpoints;
}

Bytes build(const std::vector<Checkpoint>& checkpoints) {
  SkipIndexBuilder builder;
  for (const Checkpoint& checkpoint : checkpoints)
    builder.insert(checkpoint);
  Bytes out;
  builder.write(out);
  return out;
}

TEST(CheckpointBlockTest, GoldenBytesAndRoundTrip) {
  const std::vector<Checkpoint> checkpoints = {{5, 7, 100, 117}, {7, 8, 117, 300}};
  Bytes out;
  // 183 is 55 + 128, hence 0x37, 0x81: the low seven bits come first and the high bit marks the
  // last byte of a number. Only the first starts are stored; later ones follow from adding up the
  // lengths.
  write_checkpoint_block(checkpoints, out);
  // count 2, first doc 5, first byte 100, then (2 docs, 17 bytes) and (1 doc, 183 bytes)
  EXPECT_EQ(out, (Bytes{0x82, 0x85, 0xE4, 0x82, 0x91, 0x81, 0x37, 0x81}));

  ByteSpan in = out;
  ASSERT_OK_AND_ASSIGN(const std::vector<Checkpoint> back, read_checkpoint_block(in));
  EXPECT_EQ(back, checkpoints);
  EXPECT_TRUE(in.empty());

  Bytes empty;
  write_checkpoint_block({}, empty);
  EXPECT_EQ(empty, Bytes{0x80});
}

TEST(CheckpointBlockTest, DamagedBlocksAreErrors) {
  // The second block ends before the byte length of its only checkpoint; the third is rejected by
  // comparing its count of 127 with the 2 bytes left.
  const std::vector<std::pair<Bytes, const char*>> cases = {
      {{}, "Reach end of buffer while reading VInt"},
      {{0x81, 0x80, 0x80, 0x81}, "Reach end of buffer while reading VInt"},
      {{0xFF, 0x80, 0x80}, "announces 127 checkpoints in 2 bytes"},
      // first doc 2^32 - 1 and one more document
      {{0x81, 0x7F, 0x7F, 0x7F, 0x7F, 0x8F, 0x80, 0x81, 0x81}, "document range overflows"},
  };
  for (const auto& [bytes, error] : cases) {
    SCOPED_TRACE(testing::PrintToString(bytes));
    ByteSpan in = bytes;
    EXPECT_THAT(read_checkpoint_block(in), IsErrorWith(error));
  }
}

TEST(SkipIndexTest, OneCheckpointGoldenBytes) {
  const Bytes out = build({{0, 1, 0, 25}});
  // one layer ending at 5; its block: count 1, doc 0, byte 0, (1 doc, 25 bytes)
  const Bytes expected = {0x81, 5, 0, 0, 0, 0, 0, 0, 0, 0x81, 0x80, 0x80, 0x81, 0x99};
  EXPECT_EQ(out, expected);
}

TEST(SkipIndexTest, NineCheckpointsMakeTwoLayers) {
  const std::vector<Checkpoint> checkpoints = make_checkpoints(9);
  ASSERT_OK_AND_ASSIGN(const SkipIndex index,
                       SkipIndex::open(OwnedBytes::from_vector(build(checkpoints))));
  ASSERT_EQ(index.num_layers(), 2u);

  // Layer 0 holds a block of 8 checkpoints and one of 1; the top layer one block of two
  // checkpoints, each covering one of them.
  Bytes layer0;
  write_checkpoint_block({checkpoints.begin(), checkpoints.begin() + 8}, layer0);
  // Byte ranges in the top layer are offsets into layer 0, so the length of its first block is
  // where the second one begins.
  const uint64_t first_block_len = layer0.size();
  write_checkpoint_block({checkpoints[8]}, layer0);
  Bytes top;
  write_checkpoint_block(
      {{0, checkpoints[7].doc_end, 0, first_block_len},
       {checkpoints[7].doc_end, checkpoints[8].doc_end, first_block_len, layer0.size()}},
      top);
  // The top layer comes first in the output, and the stored ends add up: the second includes the
  // length of the first layer.
  Bytes expected = {0x82};
  put_u64_le(expected, top.size());
  put_u64_le(expected, top.size() + layer0.size());
  put_bytes(expected, top);
  put_bytes(expected, layer0);
  EXPECT_EQ(build(checkpoints), expected);
}

struct LayerCase {
  size_t num_checkpoints;
  size_t num_layers;
};

class SkipIndexLayersTest : public testing::TestWithParam<LayerCase> {};

TEST_P(SkipIndexLayersTest, SeekFindsTheBlockOfEveryDocument) {
  const std::vector<Checkpoint> checkpoints = make_checkpoints(GetParam().num_checkpoints);
  ASSERT_OK_AND_ASSIGN(const SkipIndex index,
                       SkipIndex::open(OwnedBytes::from_vector(build(checkpoints))));
  EXPECT_EQ(index.num_layers(), GetParam().num_layers);
  ASSERT_OK_AND_ASSIGN(const std::vector<Checkpoint> all, index.checkpoints());
  EXPECT_EQ(all, checkpoints);
  const DocId num_docs = checkpoints.empty() ? 0 : checkpoints.back().doc_end;
  ASSERT_OK_AND_ASSIGN(const DocId counted, index.num_docs());
  EXPECT_EQ(counted, num_docs);

  // `doc_end` is exclusive, so a document equal to it belongs to the next checkpoint; `expected`
  // only moves forward as the ids rise.
  size_t expected = 0;
  for (DocId doc = 0; doc < num_docs; ++doc) {
    while (checkpoints[expected].doc_end <= doc)
      ++expected;
    ASSERT_OK_AND_ASSIGN(const std::optional<Checkpoint> found, index.seek(doc));
    ASSERT_TRUE(found.has_value()) << doc;
    ASSERT_EQ(*found, checkpoints[expected]) << doc;
  }
  // Ids past the last document give an empty optional, not an error. With no checkpoints, this is
  // the only loop that calls seek.
  for (const DocId doc : {num_docs, num_docs + 1, kEndOfDocs}) {
    ASSERT_OK_AND_ASSIGN(const std::optional<Checkpoint> found, index.seek(doc));
    EXPECT_FALSE(found.has_value()) << doc;
  }
}

// The expected count rises by one at 1, 8, 64 and 512: eight checkpoints already give two layers,
// and 63 still give two.
const LayerCase kLayerCases[] = {
    {0, 0}, {1, 1}, {7, 1}, {8, 2}, {9, 2}, {63, 2}, {64, 3}, {65, 3}, {512, 4}, {600, 4},
};
INSTANTIATE_TEST_SUITE_P(Sizes, SkipIndexLayersTest, testing::ValuesIn(kLayerCases),
                         [](const auto& param_info) {
                           return std::to_string(param_info.param.num_checkpoints) + "_checkpoints";
                         });

TEST(SkipIndexTest, ACheckpointThatDoesNotFollowAborts) {
  SkipIndexBuilder builder;
  builder.insert({0, 5, 0, 100});
  // The byte ranges meet at 100 but document 5 is left out, and that alone must stop the insert.
  // EXPECT_DEATH runs the statement in a child process, so the abort does not end the test.
  EXPECT_DEATH(builder.insert({6, 8, 100, 120}),
               "assertion failed: checkpoint.follows\\(prev_checkpoint\\)");
}

TEST(SkipIndexTest, DamagedSkipIndexesAreErrorsNeverCrashes) {
  const Bytes good = build(make_checkpoints(20));
  // The layer table must fit and account for every byte.
  EXPECT_THAT(SkipIndex::open(OwnedBytes::from_vector(Bytes{0xFF, 0, 0})),
              IsErrorWith("announces 127 layers"));
  Bytes longer = good;
  longer.push_back(0);
  EXPECT_THAT(SkipIndex::open(OwnedBytes::from_vector(longer)), IsErrorWith("layers end at"));

  for (size_t len = 0; len < good.size(); ++len) {
    const Bytes cut(good.begin(), good.begin() + long(len));
    EXPECT_FALSE(SkipIndex::open(OwnedBytes::from_vector(cut)).ok()) << len;
  }
  for (size_t bit = 0; bit < good.size() * 8; ++bit) {
    Bytes flipped = good;
    flipped[bit / 8] ^= uint8_t(1u << (bit % 8));
    Result<SkipIndex> index = SkipIndex::open(OwnedBytes::from_vector(flipped));
    if (!index.ok()) continue;
    // Twenty checkpoints cover at most 20 * 300 = 6000 documents, so the later probes also lie
    // past the end of the undamaged index.
    for (DocId doc = 0; doc < 20000; doc += 997) {
      const Result<std::optional<Checkpoint>> found = index->seek(doc);
      (void)found;  // any answer or an error, but no crash
    }
    (void)index->checkpoints();
    (void)index->num_docs();
  }
}

}  // namespace
}  // namespace vorlane
