#include "vorlane/store/compression.h"

#include "store_test_util.h"
#include "support/test_support.h"

namespace vorlane {
namespace {

// A block of two documents, "abc" and "de": no four bytes repeat early enough for LZ4 to
// find a match, so its block format holds one run of literals.
const Bytes kBlock = {'a', 'b', 'c', 'd', 'e', 0, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0};

TEST(CompressionTest, Lz4GoldenBytes) {
  Bytes out;
  ASSERT_OK(compress_block(Compressor::kLz4, kBlock, out));
  Bytes expected = {17,   0, 0, 0,  // uncompressed length
                    0xF0, 2};       // token: 15 + 2 literals, no match
  put_bytes(expected, kBlock);
  EXPECT_EQ(out, expected);
}

TEST(CompressionTest, NoneKeepsTheBlockAndSharesItsStorage) {
  Bytes out = {9};
  ASSERT_OK(compress_block(Compressor::kNone, kBlock, out));
  Bytes expected = {9};
  put_bytes(expected, kBlock);
  EXPECT_EQ(out, expected);

  const OwnedBytes stored = OwnedBytes::from_vector(kBlock);
  ASSERT_OK_AND_ASSIGN(const OwnedBytes block, decompress_block(Compressor::kNone, stored));
  EXPECT_EQ(block.data(), stored.data());
}

TEST(CompressionTest, Lz4RoundTripsBlocksOfManySizes) {
  for (const size_t len : {1, 12, 13, 100, 16384, 70000}) {
    SCOPED_TRACE(len);
    const Bytes block = testing_store::random_docs(1, len, len, uint32_t(len))[0];
    Bytes compressed;
    ASSERT_OK(compress_block(Compressor::kLz4, block, compressed));
    ASSERT_OK_AND_ASSIGN(const OwnedBytes back,
                         decompress_block(Compressor::kLz4, OwnedBytes::from_vector(compressed)));
    EXPECT_EQ(Bytes(back.span().begin(), back.span().end()), block);
  }
}

TEST(CompressionTest, DamagedLz4BlocksAreErrors) {
  const Bytes block = testing_store::random_docs(1, 3000, 3000)[0];
  Bytes good;
  ASSERT_OK(compress_block(Compressor::kLz4, block, good));
  const char* const kIncomplete = "doc store block not completely decompressed, data corruption";

  std::vector<std::pair<std::string, Bytes>> damaged;
  for (const size_t len : {size_t{0}, size_t{3}, size_t{4}, size_t{5}, good.size() - 1}) {
    damaged.emplace_back("truncated to " + std::to_string(len),
                         Bytes(good.begin(), good.begin() + long(len)));
  }
  for (const uint32_t prefix : {2999u, 3001u, 0xFFFFFFFFu, 0u}) {
    Bytes b = good;
    std::memcpy(b.data(), &prefix, 4);
    damaged.emplace_back("length prefix " + std::to_string(prefix), b);
  }
  for (const auto& [name, bytes] : damaged) {
    SCOPED_TRACE(name);
    EXPECT_THAT(decompress_block(Compressor::kLz4, OwnedBytes::from_vector(bytes)),
                IsErrorWith(kIncomplete));
  }
  // Any single flipped bit either decodes to some block of the announced length or is an
  // error; it never reads or writes out of bounds (checked by the sanitizers).
  for (size_t bit = 32; bit < good.size() * 8; bit += 7) {
    Bytes b = good;
    b[bit / 8] ^= uint8_t(1u << (bit % 8));
    const Result<OwnedBytes> result =
        decompress_block(Compressor::kLz4, OwnedBytes::from_vector(b));
    if (result.ok()) {
      EXPECT_EQ(result->size(), block.size());
    }
  }
}

}  // namespace
}  // namespace vorlane
