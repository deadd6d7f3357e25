#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "vorlane/core/bytes.h"
#include "vorlane/core/types.h"
#include "vorlane/schema/document.h"
#include "vorlane/store/skip_index.h"
#include "vorlane/store/store_format.h"

namespace vorlane {

namespace detail {
class BlockCache;
}  // namespace detail

// How well a store reader's block cache serves its reads.
struct CacheStats {
  size_t num_entries = 0;     // blocks held now
  uint64_t cache_hits = 0;    // reads served from the cache
  uint64_t cache_misses = 0;  // reads that decompressed a block
};

class StoreDocIterator;

// Decompressed blocks kept for the stores of many segments together, up to a budget of
// bytes, the least recently used out first. Each store sharing it has a key of its own (a
// segment's id: a segment's store never changes), so one cache can outlive the readers
// that fill it and serve the same segment's new readers. Thread-safe.
class SharedBlockCache {
 public:
  explicit SharedBlockCache(size_t max_bytes);
  ~SharedBlockCache();

  // Counted over every store that shares the cache.
  CacheStats stats() const;
  // The bytes of the blocks held now.
  size_t num_bytes() const;

 private:
  friend class StoreReader;
  std::shared_ptr<detail::BlockCache> cache_;
};

// Reads the stored documents of one segment back from its ".store" file. Keeps the most
// recently used decompressed blocks, so reading the neighbouring hits of a search
// decompresses each block once. Thread-safe: one reader serves several search threads.
class StoreReader {
 public:
  // Opens the store body `store_file` (the file without the directory's footer) with a
  // cache of `cache_num_blocks` decompressed blocks (0: no cache). Fails with
  // kDataCorrupted "actual doc store version: {v}, expected: 1" or "unknown compressor
  // id {id}" when the footer cannot be read, and kDataCorrupted for a damaged skip index.
  static Result<StoreReader> open(FileSlice store_file, size_t cache_num_blocks);
  // The same, keeping its blocks in `cache` under `store_key`, which no other store
  // sharing the cache may use for different contents.
  static Result<StoreReader> open(FileSlice store_file, const SharedBlockCache& cache,
                                  const std::array<uint8_t, 16>& store_key);

  StoreReader(StoreReader&&) noexcept;
  StoreReader& operator=(StoreReader&&) noexcept;
  ~StoreReader();

  // The serialized bytes of document `doc`; they share the decompressed block and stay
  // valid as long as the returned value lives. Fails with kInvalidArgument
  // "Failed to lookup Doc #{doc}." beyond the last document, and with kIo or
  // kDataCorrupted when the block holding it is damaged ("doc store block not completely
  // decompressed, data corruption", "Attempted to read doc from wrong block"); the cache
  // is then left as it was.
  Result<OwnedBytes> get_document_bytes(DocId doc) const;
  // Document `doc`, deserialized. Fails as get_document_bytes, and with kIo carrying the
  // decoder's message when its bytes are not a valid document.
  Result<VorlaneDocument> get(DocId doc) const;

  // Every document in id order, block by block; bypasses the cache.
  StoreDocIterator iter() const;

  // The checkpoints of the compressed blocks, in document order.
  Result<std::vector<Checkpoint>> block_checkpoints() const;
  // Of the reader's cache: its own, or the shared one it was opened with.
  CacheStats cache_stats() const;

  Compressor compressor() const { return compressor_; }
  // The compressed blocks, back to back: the store up to its skip index.
  const OwnedBytes& block_data() const { return block_data_; }
  // The number of documents in the store.
  DocId num_docs() const { return num_docs_; }
  const SkipIndex& skip_index() const { return skip_index_; }

 private:
  friend class StoreDocIterator;
  StoreReader(Compressor compressor, OwnedBytes block_data, SkipIndex skip_index, DocId num_docs,
              std::shared_ptr<detail::BlockCache> cache, const std::array<uint8_t, 16>& store_key);
  // Opens the footer and skip index of `store_file`, with `cache` keeping its blocks.
  static Result<StoreReader> open_with(FileSlice store_file,
                                       std::shared_ptr<detail::BlockCache> cache,
                                       const std::array<uint8_t, 16>& store_key);

  // The decompressed block of `checkpoint`, bypassing the cache. The block is checked
  // whole (document count, offset table), so a block that comes back can serve each of
  // the checkpoint's documents.
  Result<OwnedBytes> decompress(const Checkpoint& checkpoint) const;
  // The same through the cache; only sound blocks are cached.
  Result<OwnedBytes> read_block(const Checkpoint& checkpoint) const;

  // Constant after construction.
  Compressor compressor_;
  OwnedBytes block_data_;
  SkipIndex skip_index_;
  DocId num_docs_ = 0;
  std::shared_ptr<detail::BlockCache> cache_;  // thread-safe on its own
  std::array<uint8_t, 16> store_key_{};
};

// Walks the documents of a store in id order, decompressing each block once:
//
//   StoreDocIterator it = reader.iter();
//   while (true) {
//     VL_TRY_ASSIGN(const bool more, it.advance());
//     if (!more) break;
//     use(it.doc(), it.bytes());
//   }
//
// REQUIRES: the reader outlives the iterator. Not thread-safe.
class StoreDocIterator {
 public:
  // Moves to the next document: true when there is one, false at the end. Fails like
  // StoreReader::get_document_bytes on a damaged block or skip index.
  Result<bool> advance();
  DocId doc() const { return doc_; }
  // The current document's bytes. REQUIRES: the last advance() returned true.
  const OwnedBytes& bytes() const { return bytes_; }

 private:
  friend class StoreReader;
  explicit StoreDocIterator(const StoreReader* reader) : reader_(reader) {}

  const StoreReader* reader_;
  bool loaded_checkpoints_ = false;
  std::vector<Checkpoint> checkpoints_;
  size_t next_checkpoint_ = 0;
  std::optional<Checkpoint> current_;  // the checkpoint of `block_`
  OwnedBytes block_;
  DocId next_doc_ = 0;
  DocId doc_ = 0;
  OwnedBytes bytes_;
};

}  // namespace vorlane
