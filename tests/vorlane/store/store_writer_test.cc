/*
 * Writes document stores into memory and checks them byte for byte, through StoreReader and by
 * error text. For the plain cases write_store() creates a writer over a SharedFile, stores the
 * documents, closes and hands back the bytes. Tests that need a failing write, the writing thread
 * or an unclosed writer drive StoreWriter themselves and look at the SharedFile, which stays
 * readable after the writer has given up its WritePtr. Many cases run with and without the
 * compressor thread, because both modes have to produce the same bytes. The bytes are read after
 * close() has returned or the writer is gone.
 */
#include "vorlane/store/store_writer.h"

#include <stdexcept>

#include <pthread.h>

#include "store_test_util.h"
#include "support/test_support.h"

namespace vorlane {
namespace {

using testing_store::random_docs;
using testing_store::SharedFile;
using testing_store::writer_for;

// Tests fill this positionally, as in {Compressor::kNone, 16, thread}, so the order of the fields
// is part of its use. An empty {} means LZ4, the default block size and a compressor thread.
struct StoreOptions {
  Compressor compressor = Compressor::kLz4;
  size_t block_size = kDefaultDocStoreBlockSize;
  bool dedicated_thread = true;
};

// Returns the finished file. The shared record is needed because the writer takes the WritePtr
// away, leaving no other way to reach the bytes.
Bytes write_store(const std::vector<Bytes>& docs, const StoreOptions& options) {
  auto file = std::make_shared<SharedFile>();
  Result<StoreWriter> writer = StoreWriter::create(writer_for(file), options.compressor,
                                                   options.block_size, options.dedicated_thread);
  EXPECT_OK(writer);
  for (const Bytes& doc : docs)
    EXPECT_OK(writer->store_bytes(doc));
  // close() has to come before the bytes are read: the last, partly filled block, the skip index
  // and the footer are still to be written, and with a thread earlier blocks may be in flight too.
  EXPECT_OK(writer->close());
  EXPECT_TRUE(file->terminated);
  return file->bytes;
}

Bytes bytes_of(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

// "abc" and "de" fill the first block of 16 bytes (5 bytes + 8 per document > 16); the
// empty document is the second block.
const std::vector<Bytes> kGoldenDocs = {bytes_of("abc"), bytes_of("de"), {}};

// The skip index starts at 25 because the blocks take 17 + 8 bytes. In its varints the high bit
// marks the last byte, so 0x91 is 17 and 0x88 is 8. Running both thread modes against one literal
// pins the format and not just their agreement.
TEST(StoreWriterTest, GoldenBytesUncompressed) {
  const Bytes expected = {// block 0: documents, offsets 0 and 3, count 2
                          'a', 'b', 'c', 'd', 'e', 0, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0,
                          // block 1: the empty document at offset 0, count 1
                          0, 0, 0, 0, 1, 0, 0, 0,
                          // skip index: one layer of 7 bytes; block (2 checkpoints, doc 0, byte 0,
                          // 2 docs / 17 bytes, 1 doc / 8 bytes)
                          0x81, 7, 0, 0, 0, 0, 0, 0, 0, 0x82, 0x80, 0x80, 0x82, 0x91, 0x81, 0x88,
                          // footer: version 1, skip index at 25, compressor 0 (none), 15 zero bytes
                          1, 0, 0, 0, 25, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                          0, 0, 0, 0};
  for (const bool thread : {false, true}) {
    SCOPED_TRACE(thread);
    EXPECT_EQ(write_store(kGoldenDocs, {Compressor::kNone, 16, thread}), expected);
  }
}

// An LZ4 token holds the literal count in its high four bits. 17 literals overflow that, so 0xF0
// says 15 and the next byte adds 2; 8 literals fit as 0x80. The checkpoints count the 4-byte
// length too: 4 + 2 + 17 = 23 and 4 + 1 + 8 = 13, which puts the skip index at 36.
TEST(StoreWriterTest, GoldenBytesLz4) {
  const Bytes expected = {
      // block 0: length 17, one run of 17 literals
      17, 0, 0, 0, 0xF0, 2, 'a', 'b', 'c', 'd', 'e', 0, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0,
      // block 1: length 8, one run of 8 literals
      8, 0, 0, 0, 0x80, 0, 0, 0, 0, 1, 0, 0, 0,
      // skip index: checkpoints of 23 and 13 bytes
      0x81, 7, 0, 0, 0, 0, 0, 0, 0, 0x82, 0x80, 0x80, 0x82, 0x97, 0x81, 0x8D,
      // footer: version 1, skip index at 36, compressor 1 (LZ4)
      1, 0, 0, 0, 36, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(write_store(kGoldenDocs, {Compressor::kLz4, 16, false}), expected);
}

// 0x80 is the varint 0 for the number of layers. The 28-byte footer follows, with the skip index
// at offset 0 since no block precedes it, and compressor 1 from the default options.
TEST(StoreWriterTest, AnEmptyStoreHasNoLayers) {
  const Bytes expected = {0x80, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0,
                          0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(write_store({}, {}), expected);
}

TEST(StoreWriterTest, CompressorThreadOnAndOffWriteTheSameBytes) {
  const std::vector<Bytes> docs = random_docs(5000, 0, 700);
  for (const Compressor compressor : {Compressor::kNone, Compressor::kLz4}) {
    SCOPED_TRACE(compressor_name(compressor));
    const Bytes in_thread = write_store(docs, {compressor, 4096, true});
    const Bytes inline_ = write_store(docs, {compressor, 4096, false});
    EXPECT_EQ(in_thread, inline_);
    // Two empty or nearly empty results would also compare equal, so the size shows that many
    // 4096-byte blocks really went through both paths.
    EXPECT_GT(in_thread.size(), 100000u);
  }
}

TEST(StoreWriterTest, CompressesOnTheNamedThreadOnlyWhenAsked) {
  for (const bool dedicated : {false, true}) {
    SCOPED_TRACE(dedicated);
    auto file = std::make_shared<SharedFile>();
    std::string thread_name;
    // The hook runs inside write(), so it sees the name of whichever thread does the writing. It
    // holds a reference to thread_name, which therefore has to be declared before the writer and
    // outlive it.
    file->before_write = [&](size_t) -> Result<void> {
      char name[16] = {};
      pthread_getname_np(pthread_self(), name, sizeof(name));
      thread_name = name;
      return {};
    };
    ASSERT_OK_AND_ASSIGN(StoreWriter writer,
                         StoreWriter::create(writer_for(file), Compressor::kLz4, 64, dedicated));
    // 100 bytes exceed the block size of 64, so this single document fills a block.
    ASSERT_OK(writer.store_bytes(Bytes(100, 'x')));
    ASSERT_OK(writer.close());
    EXPECT_EQ(file->writer_thread != std::this_thread::get_id(), dedicated);
    if (dedicated) {
      // Linux limits a thread name to 16 bytes with its terminator, so 15 characters of the full
      // name are what can be read back.
      EXPECT_EQ(thread_name, std::string("docstore-compressor-thread").substr(0, 15));
    }
  }
}

TEST(StoreWriterTest, FailedWritesSurfaceInTheNextCall) {
  for (const bool dedicated : {false, true}) {
    SCOPED_TRACE(dedicated);
    auto file = std::make_shared<SharedFile>();
    // SharedFile counts successful writes only. Once index 3 has failed the count stays at 3, so
    // any further write fails as well.
    file->before_write = [](size_t n) -> Result<void> {
      if (n == 3) return Error::io("disk full");
      return {};
    };
    ASSERT_OK_AND_ASSIGN(StoreWriter writer,
                         StoreWriter::create(writer_for(file), Compressor::kLz4, 64, dedicated));
    Result<void> result;
    // Every document is a block: the fourth block fails; with the thread, the failure
    // shows in a later hand-over (at most 3 blocks are in flight) or in close().
    for (int i = 0; i < 20 && result.ok(); ++i)
      result = writer.store_bytes(Bytes(100, 'x'));
    // The loop can end without an error when the failure is still on its way from the thread;
    // close() is then the last call that can report it.
    if (result.ok()) result = writer.close();
    EXPECT_THAT(result, IsErrorWith("An IO error occurred: 'disk full'"));
    if (dedicated) {
      // Reporting the failure used up the thread, so the writer cannot be used again and later
      // calls get this error instead of the original one.
      EXPECT_THAT(writer.store_bytes(Bytes(100, 'x')), IsErrorWith("Thread already joined."));
    }
    EXPECT_FALSE(file->terminated);
  }
}

// An exception that leaves a std::thread's function ends the process. Getting an error result here
// shows that it was caught on the thread and turned into one for the caller.
TEST(StoreWriterTest, AnExceptionOnTheCompressorThreadIsReportedAsAPanic) {
  auto file = std::make_shared<SharedFile>();
  file->before_write = [](size_t) -> Result<void> { throw std::runtime_error("boom"); };
  ASSERT_OK_AND_ASSIGN(StoreWriter writer,
                       StoreWriter::create(writer_for(file), Compressor::kLz4, 64, true));
  Result<void> result;
  for (int i = 0; i < 20 && result.ok(); ++i)
    result = writer.store_bytes(Bytes(100, 'x'));
  if (result.ok()) result = writer.close();
  EXPECT_THAT(result, IsErrorWith("Compressing thread panicked."));
}

// The inner scope destroys the writer before the file is examined. Blocks may have reached the
// file by then, but without a footer StoreReader has to refuse it.
TEST(StoreWriterTest, DroppingAWriterWithoutCloseLeavesTheFileUnfinished) {
  for (const bool dedicated : {false, true}) {
    SCOPED_TRACE(dedicated);
    auto file = std::make_shared<SharedFile>();
    {
      ASSERT_OK_AND_ASSIGN(StoreWriter writer,
                           StoreWriter::create(writer_for(file), Compressor::kLz4, 64, dedicated));
      for (int i = 0; i < 10; ++i)
        ASSERT_OK(writer.store_bytes(Bytes(100, 'x')));
    }
    EXPECT_FALSE(file->terminated);
    EXPECT_THAT(StoreReader::open(file->slice(), 0), IsErrorWith("Data corrupted"));
  }
}

// Stops at the first document that fails, so one broken block gives one failure here and a short
// list that no longer matches what the caller expects.
std::vector<Bytes> read_every_doc(const StoreReader& reader) {
  std::vector<Bytes> docs;
  for (DocId id = 0; id < reader.num_docs(); ++id) {
    Result<OwnedBytes> doc = reader.get_document_bytes(id);
    EXPECT_OK(doc);
    if (!doc.ok()) break;
    docs.emplace_back(doc->span().begin(), doc->span().end());
  }
  return docs;
}

TEST(StoreWriterTest, StackingAppendsAnotherStoresBlocksUnchanged) {
  const std::vector<Bytes> first = random_docs(300, 5, 60, 1);
  const std::vector<Bytes> second = random_docs(77, 5, 60, 2);
  const Bytes first_store = write_store(first, {Compressor::kLz4, 512, false});
  const Bytes second_store = write_store(second, {Compressor::kLz4, 512, false});
  ASSERT_OK_AND_ASSIGN(const StoreReader first_reader,
                       StoreReader::open(OwnedBytes::from_vector(first_store), 0));
  ASSERT_OK_AND_ASSIGN(const StoreReader second_reader,
                       StoreReader::open(OwnedBytes::from_vector(second_store), 0));
  const std::vector<Bytes> loose = random_docs(5, 5, 60, 3);

  std::vector<Bytes> results;
  for (const bool dedicated : {false, true}) {
    SCOPED_TRACE(dedicated);
    auto file = std::make_shared<SharedFile>();
    ASSERT_OK_AND_ASSIGN(StoreWriter writer,
                         StoreWriter::create(writer_for(file), Compressor::kLz4, 512, dedicated));
    ASSERT_OK(writer.store_bytes(loose[0]));
    ASSERT_OK(writer.store_bytes(loose[1]));
    // The two loose documents come to at most 2 * 60 + 2 * 8 = 136 bytes, well below 512, so their
    // block is still open. stack() has to write it out first, or the stacked documents would get
    // ids ahead of them.
    ASSERT_OK(writer.stack(first_reader));
    ASSERT_OK(writer.store_bytes(loose[2]));
    ASSERT_OK(writer.stack(second_reader));
    // The same reader is stacked twice: stacking must leave its source usable, and the second copy
    // gets its own document and byte offsets.
    ASSERT_OK(writer.stack(second_reader));
    ASSERT_OK(writer.store_bytes(loose[3]));
    EXPECT_EQ(writer.num_docs(), 2 + 300 + 1 + 77 + 77 + 1);
    ASSERT_OK(writer.close());
    results.push_back(file->bytes);

    std::vector<Bytes> expected = {loose[0], loose[1]};
    expected.insert(expected.end(), first.begin(), first.end());
    expected.push_back(loose[2]);
    expected.insert(expected.end(), second.begin(), second.end());
    expected.insert(expected.end(), second.begin(), second.end());
    expected.push_back(loose[3]);
    ASSERT_OK_AND_ASSIGN(const StoreReader merged,
                         StoreReader::open(OwnedBytes::from_vector(file->bytes), 2));
    EXPECT_TRUE(read_every_doc(merged) == expected);
    // Block by block: the loose pair, the first store's blocks shifted behind it, the
    // third loose document, the second store twice, the last loose document.
    ASSERT_OK_AND_ASSIGN(const std::vector<Checkpoint> checkpoints, merged.block_checkpoints());
    ASSERT_OK_AND_ASSIGN(const std::vector<Checkpoint> first_blocks,
                         first_reader.block_checkpoints());
    ASSERT_OK_AND_ASSIGN(const std::vector<Checkpoint> second_blocks,
                         second_reader.block_checkpoints());
    ASSERT_EQ(checkpoints.size(), 3 + first_blocks.size() + 2 * second_blocks.size());
    const Checkpoint& after_loose = checkpoints[0];
    for (size_t i = 0; i < first_blocks.size(); ++i) {
      const Checkpoint& c = first_blocks[i];
      // Stacked checkpoints are the source's, moved by what came before: a block of documents 0 to
      // 9 becomes 2 to 11, and its bytes start behind the loose block.
      EXPECT_TRUE(checkpoints[1 + i] ==
                  (Checkpoint{c.doc_start + 2, c.doc_end + 2, c.byte_start + after_loose.byte_end,
                              c.byte_end + after_loose.byte_end}))
          << i;
    }
    // Comparing the compressed bytes themselves shows that the blocks were copied and not packed
    // again; reading the documents back could not tell the difference.
    EXPECT_EQ(
        as_string_view(file->bytes).substr(after_loose.byte_end, first_reader.block_data().size()),
        first_reader.block_data().as_str());
  }
  EXPECT_EQ(results[0], results[1]);
}

// Blocks are stacked in compressed form and the footer names one compressor for the whole file, so
// a store with another compressor cannot be taken in.
TEST(StoreWriterTest, StackingRefusesAnotherCompressorAndSkipsEmptyStores) {
  const Bytes none_store = write_store(random_docs(3, 1, 5), {Compressor::kNone, 64, false});
  ASSERT_OK_AND_ASSIGN(const StoreReader none_reader,
                       StoreReader::open(OwnedBytes::from_vector(none_store), 0));
  const Bytes empty_store = write_store({}, {Compressor::kLz4, 64, false});
  ASSERT_OK_AND_ASSIGN(const StoreReader empty_reader,
                       StoreReader::open(OwnedBytes::from_vector(empty_store), 0));

  auto file = std::make_shared<SharedFile>();
  ASSERT_OK_AND_ASSIGN(StoreWriter writer,
                       StoreWriter::create(writer_for(file), Compressor::kLz4, 64, false));
  EXPECT_THAT(writer.stack(none_reader),
              IsErrorWith("cannot stack a doc store compressed with none onto one compressed "
                          "with lz4"));
  ASSERT_OK(writer.stack(empty_reader));
  ASSERT_OK(writer.close());
  // Equal to a store that never received anything: neither the refused stack() nor the empty one
  // left a block or checkpoint behind, and the refusal did not stop the writer from closing
  // normally.
  EXPECT_EQ(file->bytes, empty_store);
}

}  // namespace
}  // namespace vorlane
