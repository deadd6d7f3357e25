#include "vorlane/store/store_reader.h"

#include <algorithm>
#include <numeric>
#include <random>

#include "vorlane/store/store_writer.h"

#include "store_test_util.h"
#include "support/test_support.h"

namespace vorlane {
namespace {

using testing_store::random_docs;
using testing_store::SharedFile;
using testing_store::writer_for;

Bytes to_bytes(const OwnedBytes& b) {
  return Bytes(b.span().begin(), b.span().end());
}

FileSlice write_store(const std::vector<Bytes>& docs, Compressor compressor, size_t block_size,
                      bool dedicated_thread = false) {
  auto file = std::make_shared<SharedFile>();
  Result<StoreWriter> writer =
      StoreWriter::create(writer_for(file), compressor, block_size, dedicated_thread);
  EXPECT_OK(writer);
  for (const Bytes& doc : docs)
    EXPECT_OK(writer->store_bytes(doc));
  EXPECT_OK(writer->close());
  return file->slice();
}

// Every document read through the iterator, in order; the first error stops.
Result<std::vector<Bytes>> read_all(const StoreReader& reader) {
  std::vector<Bytes> docs;
  StoreDocIterator it = reader.iter();
  while (true) {
    VL_TRY_ASSIGN(const bool more, it.advance());
    if (!more) return docs;
    if (it.doc() != docs.size()) return Error::internal("iterator skipped a document");
    docs.push_back(to_bytes(it.bytes()));
  }
}

struct RoundTripCase {
  const char* name;
  std::vector<Bytes> docs;
  size_t block_size;
  size_t expected_blocks;  // 0: do not check
};

std::vector<RoundTripCase> round_trip_cases() {
  // Documents of 8 bytes in blocks of 160: a block is flushed when 8k + 8k > 160, so
  // at the eleventh document.
  auto eight = [](size_t n) { return random_docs(n, 8, 8, uint32_t(n)); };
  std::vector<Bytes> large_in_middle = random_docs(3, 10, 10);
  large_in_middle[1] = random_docs(1, 50000, 50000)[0];
  return {
      {"no_docs", {}, 160, 0},
      {"one_small_doc", random_docs(1, 20, 20), 16384, 1},
      {"ten_docs", eight(10), 160, 1},
      {"eleven_docs", eight(11), 160, 1},
      {"twelve_docs", eight(12), 160, 2},
      {"twenty_two_docs", eight(22), 160, 2},
      {"twenty_three_docs", eight(23), 160, 3},
      // the large document closes the block it joined, so the last one starts a new block
      {"doc_larger_than_a_block", large_in_middle, 16384, 2},
      {"empty_docs", std::vector<Bytes>(1000, Bytes{}), 160, 48},
      {"mixed_sizes", random_docs(3000, 0, 3000), 16384, 0},
      {"hundred_thousand_small_docs", random_docs(100000, 0, 40), 16384, 0},
  };
}

class StoreRoundTripTest : public testing::TestWithParam<std::tuple<Compressor, bool>> {};

TEST_P(StoreRoundTripTest, EveryDocumentComesBackByIdAndInOrder) {
  const auto [compressor, dedicated] = GetParam();
  for (const RoundTripCase& c : round_trip_cases()) {
    SCOPED_TRACE(c.name);
    const FileSlice file = write_store(c.docs, compressor, c.block_size, dedicated);
    ASSERT_OK_AND_ASSIGN(const StoreReader reader, StoreReader::open(file, 10));
    EXPECT_EQ(reader.compressor(), compressor);
    EXPECT_EQ(reader.num_docs(), c.docs.size());
    ASSERT_OK_AND_ASSIGN(const std::vector<Checkpoint> checkpoints, reader.block_checkpoints());
    if (c.expected_blocks != 0) {
      EXPECT_EQ(checkpoints.size(), c.expected_blocks);
    }
    if (c.docs.size() == 1) {
      EXPECT_EQ(reader.skip_index().num_layers(), 1u);
    }

    ASSERT_OK_AND_ASSIGN(const std::vector<Bytes> sequential, read_all(reader));
    EXPECT_TRUE(sequential == c.docs);

    // Random order through the cache gives the same documents as the sequential walk
    // (a sample of them in the large cases).
    std::vector<DocId> ids(c.docs.size());
    std::iota(ids.begin(), ids.end(), DocId{0});
    std::shuffle(ids.begin(), ids.end(), std::mt19937(3));
    ids.resize(std::min<size_t>(ids.size(), 4000));
    for (const DocId id : ids) {
      ASSERT_OK_AND_ASSIGN(const OwnedBytes doc, reader.get_document_bytes(id));
      ASSERT_TRUE(to_bytes(doc) == c.docs[id]) << id;
    }
    EXPECT_THAT(reader.get_document_bytes(DocId(c.docs.size())),
                IsErrorWith("An invalid argument was passed: 'Failed to lookup Doc #" +
                            std::to_string(c.docs.size()) + ".'"));
  }
}

INSTANTIATE_TEST_SUITE_P(Compressors, StoreRoundTripTest,
                         testing::Combine(testing::Values(Compressor::kNone, Compressor::kLz4),
                                          testing::Bool()),
                         [](const auto& param_info) {
                           return std::string(compressor_name(std::get<0>(param_info.param))) +
                                  (std::get<1>(param_info.param) ? "_thread" : "_inline");
                         });

TEST(StoreReaderTest, ManyBlocksGiveSeveralSkipLayers) {
  const std::vector<Bytes> docs = random_docs(20000, 10, 30);
  ASSERT_OK_AND_ASSIGN(const StoreReader reader,
                       StoreReader::open(write_store(docs, Compressor::kLz4, 256), 0));
  ASSERT_OK_AND_ASSIGN(const std::vector<Checkpoint> checkpoints, reader.block_checkpoints());
  EXPECT_GT(checkpoints.size(), 512u);
  EXPECT_EQ(reader.skip_index().num_layers(), 4u);
  for (DocId id = 0; id < docs.size(); id += 13) {
    ASSERT_OK_AND_ASSIGN(const OwnedBytes doc, reader.get_document_bytes(id));
    ASSERT_TRUE(to_bytes(doc) == docs[id]) << id;
  }
}

TEST(StoreReaderTest, CacheCountsHitsAndMissesAndEvictsTheLeastRecentlyUsed) {
  // Ten documents of 8 bytes per block of 160: block b holds documents 11b .. 11b + 10.
  const std::vector<Bytes> docs = random_docs(44, 8, 8);
  const FileSlice file = write_store(docs, Compressor::kLz4, 160);
  ASSERT_OK_AND_ASSIGN(const StoreReader reader, StoreReader::open(file, 2));
  struct Step {
    DocId doc;
    size_t entries;
    uint64_t hits;
    uint64_t misses;
  };
  const Step steps[] = {
      {0, 1, 0, 1},   // block 0 read
      {5, 1, 1, 1},   // block 0 again
      {11, 2, 1, 2},  // block 1
      {3, 2, 2, 2},   // block 0, now the most recent
      {22, 2, 2, 3},  // block 2 evicts block 1
      {10, 2, 3, 3},  // block 0 stayed
      {12, 2, 3, 4},  // block 1 was evicted
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.doc);
    ASSERT_OK(reader.get_document_bytes(step.doc));
    const CacheStats stats = reader.cache_stats();
    EXPECT_EQ(stats.num_entries, step.entries);
    EXPECT_EQ(stats.cache_hits, step.hits);
    EXPECT_EQ(stats.cache_misses, step.misses);
  }
  // The iterator does not disturb the cache.
  ASSERT_OK(read_all(reader));
  EXPECT_EQ(reader.cache_stats().cache_misses, 4u);

  ASSERT_OK_AND_ASSIGN(const StoreReader uncached, StoreReader::open(file, 0));
  ASSERT_OK(uncached.get_document_bytes(0));
  ASSERT_OK(uncached.get_document_bytes(0));
  EXPECT_EQ(uncached.cache_stats().num_entries, 0u);
  EXPECT_EQ(uncached.cache_stats().cache_misses, 2u);
}

// Two stores laid out alike (the same block starts) share one cache: each must read its
// own documents, and a new reader of the same store finds the blocks the last one kept.
TEST(StoreReaderTest, StoresSharingACacheKeepTheirOwnBlocks) {
  const std::vector<Bytes> docs_a = random_docs(44, 8, 8, 1);
  const std::vector<Bytes> docs_b = random_docs(44, 8, 8, 2);
  ASSERT_NE(docs_a, docs_b);
  const FileSlice file_a = write_store(docs_a, Compressor::kNone, 160);
  const FileSlice file_b = write_store(docs_b, Compressor::kNone, 160);
  const SharedBlockCache cache(size_t(1) << 20);
  const std::array<uint8_t, 16> key_a{1};
  const std::array<uint8_t, 16> key_b{2};
  ASSERT_OK_AND_ASSIGN(const StoreReader a, StoreReader::open(file_a, cache, key_a));
  ASSERT_OK_AND_ASSIGN(const StoreReader b, StoreReader::open(file_b, cache, key_b));
  ASSERT_OK_AND_ASSIGN(const std::vector<Checkpoint> blocks_a, a.block_checkpoints());
  ASSERT_OK_AND_ASSIGN(const std::vector<Checkpoint> blocks_b, b.block_checkpoints());
  ASSERT_EQ(blocks_a, blocks_b);
  ASSERT_EQ(blocks_a.size(), 4u);
  for (int round = 0; round < 2; ++round) {
    for (DocId id = 0; id < docs_a.size(); ++id) {
      ASSERT_OK_AND_ASSIGN(const OwnedBytes from_a, a.get_document_bytes(id));
      ASSERT_OK_AND_ASSIGN(const OwnedBytes from_b, b.get_document_bytes(id));
      EXPECT_TRUE(to_bytes(from_a) == docs_a[id]) << round << " " << id;
      EXPECT_TRUE(to_bytes(from_b) == docs_b[id]) << round << " " << id;
    }
  }
  EXPECT_EQ(cache.stats().num_entries, 8u);
  EXPECT_EQ(cache.stats().cache_misses, 8u);
  EXPECT_EQ(a.cache_stats().cache_hits, cache.stats().cache_hits);

  ASSERT_OK_AND_ASSIGN(const StoreReader a_again, StoreReader::open(file_a, cache, key_a));
  for (DocId id = 0; id < docs_a.size(); id += 11) {
    ASSERT_OK_AND_ASSIGN(const OwnedBytes doc, a_again.get_document_bytes(id));
    EXPECT_TRUE(to_bytes(doc) == docs_a[id]) << id;
  }
  EXPECT_EQ(cache.stats().cache_misses, 8u);
}

// The budget counts bytes: the oldest blocks leave to keep the sum under it, and a block
// larger than the whole budget is read but never kept.
TEST(StoreReaderTest, SharedCacheKeepsItsBytesUnderTheBudget) {
  // Blocks of 11 documents of 8 bytes: 88 bytes, 44 of offsets, 4 of count.
  const std::vector<Bytes> docs = random_docs(44, 8, 8);
  const FileSlice file = write_store(docs, Compressor::kLz4, 160);
  const SharedBlockCache cache(2 * 136 + 100);
  ASSERT_OK_AND_ASSIGN(const StoreReader reader, StoreReader::open(file, cache, {7}));
  for (const DocId id : {0u, 11u, 22u, 33u}) {
    ASSERT_OK(reader.get_document_bytes(id));
    EXPECT_LE(cache.num_bytes(), 2u * 136 + 100);
  }
  EXPECT_EQ(cache.stats().num_entries, 2u);
  EXPECT_EQ(cache.num_bytes(), 2u * 136);
  // The two most recent blocks stayed.
  ASSERT_OK(reader.get_document_bytes(24));
  ASSERT_OK(reader.get_document_bytes(40));
  EXPECT_EQ(cache.stats().cache_hits, 2u);
  ASSERT_OK(reader.get_document_bytes(0));
  EXPECT_EQ(cache.stats().cache_misses, 5u);

  std::vector<Bytes> large = random_docs(2, 10, 10);
  large[1] = random_docs(1, 5000, 5000)[0];
  const SharedBlockCache small(1000);
  ASSERT_OK_AND_ASSIGN(const StoreReader large_reader,
                       StoreReader::open(write_store(large, Compressor::kLz4, 160), small, {8}));
  ASSERT_OK_AND_ASSIGN(const OwnedBytes doc, large_reader.get_document_bytes(1));
  EXPECT_TRUE(to_bytes(doc) == large[1]);
  EXPECT_EQ(small.stats().num_entries, 0u);
  EXPECT_EQ(small.num_bytes(), 0u);
}

TEST(StoreReaderTest, ServesSeveralThreadsAtOnce) {
  const std::vector<Bytes> docs = random_docs(3000, 0, 200);
  ASSERT_OK_AND_ASSIGN(const StoreReader reader,
                       StoreReader::open(write_store(docs, Compressor::kLz4, 1024), 4));
  std::vector<std::thread> threads;
  std::atomic<int> mismatches{0};
  for (uint32_t t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 rng(t);
      for (int i = 0; i < 2000; ++i) {
        const DocId id = DocId(rng() % docs.size());
        Result<OwnedBytes> doc = reader.get_document_bytes(id);
        if (!doc.ok() || to_bytes(*doc) != docs[id]) ++mismatches;
      }
    });
  }
  for (std::thread& t : threads)
    t.join();
  EXPECT_EQ(mismatches.load(), 0);
  const CacheStats stats = reader.cache_stats();
  EXPECT_EQ(stats.cache_hits + stats.cache_misses, 8000u);
}

// Opens `file` and reads every document both ways; returns the first error. Must never
// crash or read out of bounds, whatever the bytes.
Result<void> open_and_read_everything(const FileSlice& file) {
  VL_TRY_ASSIGN(const StoreReader reader, StoreReader::open(file, 3));
  VL_TRY(read_all(reader));
  for (DocId id = 0; id < reader.num_docs(); ++id) {
    VL_TRY(reader.get_document_bytes(id));
  }
  return {};
}

TEST(StoreReaderTest, TruncatedAndBitFlippedStoresGiveErrorsNeverCrashes) {
  // Big enough for two skip index layers (nine blocks), small enough to flip every bit.
  const std::vector<Bytes> docs = random_docs(30, 0, 12);
  for (const Compressor compressor : {Compressor::kNone, Compressor::kLz4}) {
    SCOPED_TRACE(compressor_name(compressor));
    const FileSlice good = write_store(docs, compressor, 40);
    const Bytes bytes = to_bytes(good);
    ASSERT_OK(open_and_read_everything(good));
    ASSERT_OK_AND_ASSIGN(const StoreReader reader, StoreReader::open(good, 0));
    ASSERT_EQ(reader.skip_index().num_layers(), 2u);

    for (size_t len = 0; len < bytes.size(); ++len) {
      const Bytes cut(bytes.begin(), bytes.begin() + long(len));
      EXPECT_FALSE(open_and_read_everything(OwnedBytes::from_vector(cut)).ok()) << len;
    }
    size_t failures = 0;
    for (size_t bit = 0; bit < bytes.size() * 8; ++bit) {
      Bytes flipped = bytes;
      flipped[bit / 8] ^= uint8_t(1u << (bit % 8));
      if (!open_and_read_everything(OwnedBytes::from_vector(flipped)).ok()) ++failures;
    }
    EXPECT_GT(failures, 0u);
  }
}

TEST(StoreReaderTest, DamagedBlocksGiveTheirOwnErrorsAndLeaveTheCacheAlone) {
  // Two blocks of one 20-byte document each (20 + 8 > 16).
  const std::vector<Bytes> docs = random_docs(2, 20, 20);
  struct Case {
    Compressor compressor;
    size_t offset;  // byte to overwrite in block 0
    uint8_t value;
    const char* error;
  };
  const Case cases[] = {
      // LZ4: the length prefix no longer matches what the block decodes to
      {Compressor::kLz4, 0, 21, "doc store block not completely decompressed, data corruption"},
      // none: the block says it holds no document
      {Compressor::kNone, 24, 0, "Attempted to read doc from wrong block"},
      // none: the document's offset points past the documents
      {Compressor::kNone, 20, 30, "starts at 30, outside 0..20"},
      // none: a count whose offset table does not fit the block
      {Compressor::kNone, 27, 0x40, "cannot hold the offsets of"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    Bytes bytes = to_bytes(write_store(docs, c.compressor, 16));
    bytes[c.offset] = c.value;
    ASSERT_OK_AND_ASSIGN(const StoreReader reader,
                         StoreReader::open(OwnedBytes::from_vector(bytes), 4));
    EXPECT_THAT(reader.get_document_bytes(0), IsErrorWith(c.error));
    EXPECT_THAT(reader.get_document_bytes(0), IsErrorWith(c.error));
    EXPECT_EQ(reader.cache_stats().num_entries, 0u);
    ASSERT_OK_AND_ASSIGN(const OwnedBytes second, reader.get_document_bytes(1));
    EXPECT_TRUE(to_bytes(second) == docs[1]);
    EXPECT_THAT(read_all(reader), IsErrorWith(c.error));
  }
}

TEST(StoreReaderTest, UnreadableFootersAreReportedAtOpen) {
  Bytes bytes = to_bytes(write_store(random_docs(5, 1, 9), Compressor::kLz4, 16384));
  Bytes version = bytes;
  version[version.size() - 28] = 2;
  EXPECT_THAT(StoreReader::open(OwnedBytes::from_vector(version), 1),
              IsErrorWith("Data corrupted: 'actual doc store version: 2, expected: 1'"));
  Bytes compressor = bytes;
  compressor[compressor.size() - 16] = 2;
  EXPECT_THAT(StoreReader::open(OwnedBytes::from_vector(compressor), 1),
              IsErrorWith("Data corrupted: 'unknown compressor id 2'"));
}

}  // namespace
}  // namespace vorlane
