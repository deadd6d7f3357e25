/*
 * Pins the byte layout of the store footer, the errors for footers that cannot be read, and the
 * names of the compressors. Each damage case starts from a freshly written valid store and spoils
 * one thing before reading it.
 */
#include "vorlane/store/store_format.h"

#include <functional>

#include "support/test_support.h"

namespace vorlane {
namespace {

TEST(StoreFooterTest, GoldenBytesAndRoundTrip) {
  Bytes out = {0xAA};  // the footer follows whatever came before it
  write_store_footer(StoreFooter{kDocStoreVersion, 0x0102030405, Compressor::kLz4}, out);
  // The footer takes 28 bytes: 4 for the version and 8 for the offset, both low byte first, 1 for
  // the compressor, then 15 zero bytes.
  const Bytes expected = {0xAA, 1, 0, 0, 0, 5, 4, 3, 2, 1, 0, 0, 0, 1, 0,
                          0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(out, expected);

  Bytes store(40, 0xEE);
  write_store_footer(StoreFooter{kDocStoreVersion, 40, Compressor::kNone}, store);
  ASSERT_OK_AND_ASSIGN(const StoreFooter footer, read_store_footer(store));
  EXPECT_EQ(footer.version, kDocStoreVersion);
  EXPECT_EQ(footer.skip_index_offset, 40u);
  EXPECT_EQ(footer.compressor, Compressor::kNone);
}

TEST(StoreFooterTest, UnreadableFootersAreDataCorruption) {
  struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
    const char* error;
  };
  // Positions count back from the end: 28 for the version, 24 for the offset, 16 for the
  // compressor. The store has 10 + 28 = 38 bytes, so erasing 11 leaves 27, one too few for a
  // footer; offset 11 is one past the 10-byte body.
  const Case cases[] = {
      {"version 2", [](Bytes& b) { b[b.size() - 28] = 2; },
       "Data corrupted: 'actual doc store version: 2, expected: 1'"},
      {"compressor 7", [](Bytes& b) { b[b.size() - 16] = 7; },
       "Data corrupted: 'unknown compressor id 7'"},
      {"offset past the body", [](Bytes& b) { b[b.size() - 24] = 11; }, "lies beyond"},
      {"too short", [](Bytes& b) { b.erase(b.begin(), b.begin() + 11); },
       "too short for its footer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes store(10, 0);
    write_store_footer(StoreFooter{kDocStoreVersion, 10, Compressor::kLz4}, store);
    c.damage(store);
    EXPECT_THAT(read_store_footer(store), IsErrorWith(c.error));
  }
}

TEST(CompressorNameTest, NamesOfTheIndexSettings) {
  EXPECT_EQ(compressor_name(Compressor::kNone), "none");
  EXPECT_EQ(compressor_name(Compressor::kLz4), "lz4");
  EXPECT_EQ(compressor_from_name("lz4"), Compressor::kLz4);
  EXPECT_EQ(compressor_from_name("none"), Compressor::kNone);
  EXPECT_EQ(compressor_from_name("zstd"), std::nullopt);
}

}  // namespace
}  // namespace vorlane
