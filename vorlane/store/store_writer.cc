/*
 * Gathers documents into one growing buffer, noting where each starts, and hands the buffer to the
 * block compressor once it passes the size budget. Both store paths make room, append the bytes,
 * record the start and let end_document decide on a flush. A flushed block holds the documents
 * back to back, then their u32 offsets, then a u32 document count. Stacking and closing flush the
 * open block first, which keeps documents in id order.
 */
#include "vorlane/store/store_writer.h"

#include <algorithm>

#include "vorlane/schema/document_format.h"

namespace vorlane {
namespace {

// The flush rule budgets 8 bytes of offset table per document although an offset takes 4;
// the stored block boundaries depend on it.
constexpr size_t kBudgetPerDocument = 8;

}  // namespace

Result<StoreWriter> StoreWriter::create(WritePtr writer, Compressor compressor, size_t block_size,
                                        bool dedicated_thread) {
  VL_TRY_ASSIGN(detail::BlockCompressor block_compressor,
                detail::BlockCompressor::create(std::move(writer), compressor, dedicated_thread));
  return StoreWriter(std::move(block_compressor), compressor, block_size);
}

StoreWriter::StoreWriter(detail::BlockCompressor block_compressor, Compressor compressor,
                         size_t block_size)
    : compressor_(compressor),
      block_size_(block_size),
      block_compressor_(std::move(block_compressor)) {}

Result<void> StoreWriter::store_bytes(ByteSpan document) {
  VL_CHECK(!closed_, "document stored after the doc store was closed");
  // Offsets are u32: a block that would pass 4 GiB cannot be addressed.
  if (document.size() > UINT32_MAX - current_block_.size()) {
    return Error::invalid_argument("document of " + std::to_string(document.size()) +
                                   " bytes does not fit a doc store block");
  }
  // The size check above comes before any change, so a refused document leaves the block and the
  // next document id as they were.
  reserve_for(document.size());
  doc_offsets_.push_back(uint32_t(current_block_.size()));
  put_bytes(current_block_, document);
  return end_document();
}

Result<void> StoreWriter::store(const VorlaneDocument& document, const Schema& schema) {
  VL_CHECK(!closed_, "document stored after the doc store was closed");
  reserve_for(serialized_size(document, schema));
  const size_t start = current_block_.size();
  serialize_document(document, schema, current_block_);
  // The document is serialized straight into the block, so its real length is checked only
  // afterwards. Cutting back to `start` undoes the append, and as no offset has been recorded yet,
  // no document id is used up.
  if (current_block_.size() > UINT32_MAX) {
    const size_t len = current_block_.size() - start;
    current_block_.resize(start);
    return Error::invalid_argument("document of " + std::to_string(len) +
                                   " bytes does not fit a doc store block");
  }
  doc_offsets_.push_back(uint32_t(start));
  return end_document();
}

void StoreWriter::reserve_for(size_t document_size) {
  // Room for the document and the block's offset table at once: growing by doubling on
  // the way, or for the table after a large document, would hold the block twice.
  const size_t need = current_block_.size() + document_size + (doc_offsets_.size() + 2) * 4;
  // The + 2 in `need` covers this document's offset and the final count: with 3 documents in 100
  // bytes and a new one of 50, need is 100 + 50 + 5 * 4 = 170.
  if (need > current_block_.capacity()) {
    // At least doubling keeps a run of small documents from reallocating on nearly every append.
    current_block_.reserve(std::max(need, 2 * current_block_.capacity()));
  }
}

Result<void> StoreWriter::end_document() {
  // With a block size of 100 and documents of 30 bytes, two give 60 + 16 = 76 and stay; the third
  // gives 90 + 24 = 114 and flushes. Reaching the size exactly does not flush.
  if (current_block_.size() + doc_offsets_.size() * kBudgetPerDocument > block_size_) {
    return flush_block();
  }
  return {};
}

Result<void> StoreWriter::flush_block() {
  // stack() and close() flush unconditionally, so this keeps a block without documents out of the
  // file.
  if (doc_offsets_.empty()) return {};
  for (const uint32_t offset : doc_offsets_) {
    put_u32_le(current_block_, offset);
  }
  const auto num_docs = uint32_t(doc_offsets_.size());
  put_u32_le(current_block_, num_docs);
  Bytes block;
  // After the swap this fresh buffer gathers the next block; the extra quarter leaves room for the
  // last document's overshoot and the offset table.
  block.reserve(block_size_ + block_size_ / 4);
  block.swap(current_block_);
  doc_offsets_.clear();
  // The documents move from the offset list to this base, so num_docs() is the same before and
  // after a flush.
  first_doc_in_block_ += num_docs;
  return block_compressor_.write_block(std::move(block), num_docs);
}

Result<void> StoreWriter::stack(const StoreReader& reader) {
  VL_CHECK(!closed_, "doc store stacked after it was closed");
  if (reader.compressor() != compressor_) {
    return Error::invalid_argument("cannot stack a doc store compressed with " +
                                   std::string(compressor_name(reader.compressor())) +
                                   " onto one compressed with " +
                                   std::string(compressor_name(compressor_)));
  }
  VL_TRY_ASSIGN(std::vector<Checkpoint> checkpoints, reader.block_checkpoints());
  const uint64_t blocks_end = checkpoints.empty() ? 0 : checkpoints.back().byte_end;
  // Checked before the flush, so a rejected reader leaves the open block untouched. A reader with
  // block bytes but no checkpoints is refused here too.
  if (blocks_end != reader.block_data().size()) {
    return Error::data_corrupted("doc store checkpoints end at byte " + std::to_string(blocks_end) +
                                 " but its blocks hold " +
                                 std::to_string(reader.block_data().size()) + " bytes");
  }
  if (checkpoints.empty()) return {};
  // The open block's documents have lower ids than the stacked ones, so it must be written ahead
  // of the copied blocks.
  VL_TRY(flush_block());
  // Taken now because the next call moves the checkpoints away.
  const DocId num_docs = checkpoints.back().doc_end;
  VL_TRY(block_compressor_.append_blocks(reader.block_data(), std::move(checkpoints)));
  first_doc_in_block_ += num_docs;
  return {};
}

Result<void> StoreWriter::close() {
  VL_CHECK(!closed_, "doc store closed twice");
  // Set before the flush, so a close that fails cannot be tried again.
  closed_ = true;
  VL_TRY(flush_block());
  return block_compressor_.close();
}

}  // namespace vorlane
