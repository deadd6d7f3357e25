/*
 * Opens a store body and returns its documents by id or in sequence. A lookup asks the skip index
 * for the checkpoint holding the document, fetches that block from the cache or decompresses it,
 * and slices the document out. The iterator walks the checkpoints in order and decompresses blocks
 * directly, leaving the cache alone. Both paths go through decompress(), whose check of the block
 * is what document_in_block() relies on.
 */
#include "vorlane/store/store_reader.h"

#include <cstdint>

#include "vorlane/schema/document_format.h"
#include "vorlane/store/compression.h"
#include "vorlane/store/detail/block_cache.h"

namespace vorlane {

namespace {

constexpr size_t kCountLen = 4;

// Checks that `block` holds at least `num_docs` documents and that its offset table fits
// and runs in order, so that every document slice of it lies within its documents.
Result<void> check_block(const OwnedBytes& block, uint32_t num_docs) {
  const size_t size = block.size();
  if (size < kCountLen) {
    return Error::data_corrupted("doc store block of " + std::to_string(size) +
                                 " bytes has no document count");
  }
  // A block is parsed from its end: the count is last, the offset table lies before it, and the
  // documents fill the rest.
  const uint32_t count = decode_u32_le(block.data() + size - kCountLen);
  // A larger count is accepted; a smaller one would let a document of the checkpoint point past
  // the offset table.
  if (count < num_docs) {
    return Error::io("Attempted to read doc from wrong block");
  }
  // Computed in 64 bits because a count of 2^30 or more times 4 no longer fits 32.
  const uint64_t table_len = uint64_t(count) * 4;
  if (table_len > size - kCountLen) {
    return Error::data_corrupted("doc store block of " + std::to_string(size) +
                                 " bytes cannot hold the offsets of " + std::to_string(count) +
                                 " documents");
  }
  const size_t table_start = size - kCountLen - size_t(table_len);
  const uint8_t* table = block.data() + table_start;
  uint32_t prev = 0;
  // The extra round at i == count uses the table's start as the end of the last document. With 30
  // bytes of documents and offsets 0, 12, 12, the values compared are 0, 12, 12, 30; equal
  // neighbours mean an empty document.
  for (uint32_t i = 0; i <= count; ++i) {
    const uint64_t offset = i < count ? decode_u32_le(table + size_t(i) * 4) : table_start;
    if (offset < prev || offset > table_start) {
      return Error::data_corrupted(
          "doc store document " + std::to_string(i) + " of its block starts at " +
          std::to_string(offset) + ", outside " + std::to_string(prev) + ".." +
          std::to_string(table_start) + " (the block's bytes of documents)");
    }
    prev = uint32_t(offset);
  }
  return {};
}

// The bytes of the document at `position` of a block that passed check_block.
OwnedBytes document_in_block(const OwnedBytes& block, uint32_t position) {
  const size_t size = block.size();
  const uint32_t count = decode_u32_le(block.data() + size - kCountLen);
  const size_t table_start = size - kCountLen - size_t(count) * 4;
  const uint8_t* table = block.data() + table_start;
  VL_CHECK(position < count, "document position beyond a checked block");
  const uint32_t start = decode_u32_le(table + size_t(position) * 4);
  // A document ends where the next one starts, and the last ends at the table. With offsets 0, 12,
  // 12 and the table at 30, position 1 is empty and position 2 is bytes 12..30.
  const size_t end =
      position + 1 < count ? decode_u32_le(table + size_t(position + 1) * 4) : table_start;
  return block.slice(start, end);
}

CacheStats stats_of(const detail::BlockCache& cache) {
  return CacheStats{cache.num_entries(), cache.hits(), cache.misses()};
}

}  // namespace

// SIZE_MAX lifts the limit on the number of blocks, so the byte budget alone bounds the cache.
SharedBlockCache::SharedBlockCache(size_t max_bytes)
    : cache_(std::make_shared<detail::BlockCache>(SIZE_MAX, max_bytes)) {}

SharedBlockCache::~SharedBlockCache() = default;

CacheStats SharedBlockCache::stats() const {
  return stats_of(*cache_);
}

size_t SharedBlockCache::num_bytes() const {
  return cache_->num_bytes();
}

// Cuts the body into blocks, skip index and footer. The footer has to be read first: its checks
// ensure that the body is long enough for the subtraction below and that the skip index starts
// within it. No block is decompressed here, so a damaged one shows up only when it is read.
Result<StoreReader> StoreReader::open_with(FileSlice store_file,
                                           std::shared_ptr<detail::BlockCache> cache,
                                           const std::array<uint8_t, 16>& store_key) {
  VL_TRY_ASSIGN(const StoreFooter footer, read_store_footer(store_file.span()));
  const size_t body_len = store_file.size() - kStoreFooterLen;
  const size_t skip_start = size_t(footer.skip_index_offset);
  VL_TRY_ASSIGN(SkipIndex skip_index, SkipIndex::open(store_file.slice(skip_start, body_len)));
  VL_TRY_ASSIGN(const DocId num_docs, skip_index.num_docs());
  return StoreReader(footer.compressor, store_file.slice_to(skip_start), std::move(skip_index),
                     num_docs, std::move(cache), store_key);
}

Result<StoreReader> StoreReader::open(FileSlice store_file, size_t cache_num_blocks) {
  // This cache belongs to one reader, so a block's start byte is enough to tell its entries apart.
  return open_with(std::move(store_file),
                   std::make_shared<detail::BlockCache>(cache_num_blocks, SIZE_MAX), {});
}

Result<StoreReader> StoreReader::open(FileSlice store_file, const SharedBlockCache& cache,
                                      const std::array<uint8_t, 16>& store_key) {
  // The reader shares ownership of the cache and can therefore outlive the SharedBlockCache
  // object.
  return open_with(std::move(store_file), cache.cache_, store_key);
}

StoreReader::StoreReader(Compressor compressor, OwnedBytes block_data, SkipIndex skip_index,
                         DocId num_docs, std::shared_ptr<detail::BlockCache> cache,
                         const std::array<uint8_t, 16>& store_key)
    : compressor_(compressor),
      block_data_(std::move(block_data)),
      skip_index_(std::move(skip_index)),
      num_docs_(num_docs),
      cache_(std::move(cache)),
      store_key_(store_key) {}

StoreReader::StoreReader(StoreReader&&) noexcept = default;
StoreReader& StoreReader::operator=(StoreReader&&) noexcept = default;
StoreReader::~StoreReader() = default;

Result<OwnedBytes> StoreReader::decompress(const Checkpoint& checkpoint) const {
  // The skip index does not know how long the block area is, so its ranges are checked here before
  // slicing.
  if (checkpoint.byte_start > checkpoint.byte_end || checkpoint.byte_end > block_data_.size()) {
    return Error::data_corrupted("doc store block " + to_string(checkpoint) + " lies outside the " +
                                 std::to_string(block_data_.size()) + " bytes of blocks");
  }
  VL_TRY_ASSIGN(OwnedBytes block,
                decompress_block(compressor_, block_data_.slice(size_t(checkpoint.byte_start),
                                                                size_t(checkpoint.byte_end))));
  VL_TRY(check_block(block, checkpoint.doc_end - checkpoint.doc_start));
  return block;
}

// Blocks of one store start at different bytes, so the store key and start byte identify a block.
// Threads that miss the same block at the same time may each decompress and put it; the work is
// repeated but the contents are equal.
Result<OwnedBytes> StoreReader::read_block(const Checkpoint& checkpoint) const {
  const detail::BlockKey key{store_key_, checkpoint.byte_start};
  if (std::optional<OwnedBytes> cached = cache_->get(key)) {
    return *std::move(cached);
  }
  // Decompress outside the cache lock: other threads keep reading cached blocks meanwhile.
  VL_TRY_ASSIGN(OwnedBytes block, decompress(checkpoint));
  cache_->put(key, block);
  return block;
}

Result<OwnedBytes> StoreReader::get_document_bytes(DocId doc) const {
  VL_TRY_ASSIGN(const std::optional<Checkpoint> checkpoint, skip_index_.seek(doc));
  if (!checkpoint) {
    return Error::invalid_argument("Failed to lookup Doc #" + std::to_string(doc) + ".");
  }
  VL_TRY_ASSIGN(const OwnedBytes block, read_block(*checkpoint));
  // Document 7 of a checkpoint covering 5..9 is at position 2. seek() keeps the position below the
  // checkpoint's document count, and the block check keeps that within the block's own count.
  return document_in_block(block, doc - checkpoint->doc_start);
}

Result<VorlaneDocument> StoreReader::get(DocId doc) const {
  VL_TRY_ASSIGN(const OwnedBytes bytes, get_document_bytes(doc));
  Result<VorlaneDocument> document = deserialize_document(bytes.span());
  // Only decoder errors are rewrapped as kIo; those of the lookup above keep their own kind.
  if (!document.ok()) return Error::io(document.error().detail());
  return document;
}

StoreDocIterator StoreReader::iter() const {
  return StoreDocIterator(this);
}

Result<std::vector<Checkpoint>> StoreReader::block_checkpoints() const {
  return skip_index_.checkpoints();
}

CacheStats StoreReader::cache_stats() const {
  return stats_of(*cache_);
}

Result<bool> StoreDocIterator::advance() {
  // Loaded on the first call because iter() returns a plain iterator and has no way to report a
  // damaged skip index.
  if (!loaded_checkpoints_) {
    VL_TRY_ASSIGN(checkpoints_, reader_->block_checkpoints());
    loaded_checkpoints_ = true;
  }
  // A loop rather than a single step, so checkpoints without documents are passed over. With
  // blocks 0..5 and 5..9, the sixth call finds next_doc_ at 5 and loads the second block, and the
  // tenth returns false.
  while (!current_ || next_doc_ >= current_->doc_end) {
    if (next_checkpoint_ >= checkpoints_.size()) return false;
    const Checkpoint& checkpoint = checkpoints_[next_checkpoint_];
    VL_TRY_ASSIGN(block_, reader_->decompress(checkpoint));
    // The position moves only after decompression has succeeded, so a call after an error tries
    // the same block again.
    current_ = checkpoint;
    next_doc_ = checkpoint.doc_start;
    ++next_checkpoint_;
  }
  bytes_ = document_in_block(block_, next_doc_ - current_->doc_start);
  doc_ = next_doc_++;
  return true;
}

}  // namespace vorlane
