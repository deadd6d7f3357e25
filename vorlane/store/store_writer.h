#pragma once

#include <cstdint>

#include "vorlane/core/bytes.h"
#include "vorlane/core/types.h"
#include "vorlane/core/write.h"
#include "vorlane/schema/document.h"
#include "vorlane/schema/schema.h"
#include "vorlane/store/detail/block_compressor.h"
#include "vorlane/store/store_format.h"
#include "vorlane/store/store_reader.h"

namespace vorlane {

// Writes the stored documents of one segment into its ".store" file: documents are
// gathered into blocks of about `block_size` bytes, each block is compressed and
// appended, and a skip index from document id to block closes the file. Compression runs
// in the calling thread or, with `dedicated_thread`, on "docstore-compressor-thread" with
// at most 3 blocks in flight; the bytes written are the same either way.
// Not thread-safe (one writer per segment).
class StoreWriter {
 public:
  // Fails with kIo when the compressor thread cannot be started.
  static Result<StoreWriter> create(WritePtr writer, Compressor compressor, size_t block_size,
                                    bool dedicated_thread);

  StoreWriter(StoreWriter&&) noexcept = default;
  StoreWriter& operator=(StoreWriter&&) noexcept = default;
  // Without close() the file is left unfinished (no skip index, no footer).
  ~StoreWriter() = default;

  // Appends one serialized document as the next document id. The current block is handed
  // to the compressor once its bytes plus 8 per document exceed the block size, so a
  // document larger than a block gets a block of its own. Fails with the writer's error,
  // or the compressor thread's (see BlockCompressor).
  Result<void> store_bytes(ByteSpan document);
  // Serializes the stored fields of `document` (binary document form) straight into the
  // current block, then as store_bytes. REQUIRES: `document` follows `schema`.
  Result<void> store(const VorlaneDocument& document, const Schema& schema);

  // Appends every document of `reader` by copying its compressed blocks unchanged, after
  // flushing the current block. Used by merges. Fails with kInvalidArgument when the
  // reader's compressor differs from this writer's, and with kDataCorrupted when the
  // reader's checkpoints do not cover its blocks exactly. The copied blocks share the
  // reader's file bytes until the compressor has written them.
  Result<void> stack(const StoreReader& reader);

  // Flushes the last block, writes the skip index and the footer, and terminates the file.
  // REQUIRES: called once; nothing is stored after.
  Result<void> close();

  // Documents stored so far: the id the next document gets.
  DocId num_docs() const { return first_doc_in_block_ + DocId(doc_offsets_.size()); }
  // Bytes held for the block being gathered.
  size_t mem_usage() const { return current_block_.size() + doc_offsets_.size() * 4; }
  Compressor compressor() const { return compressor_; }

 private:
  StoreWriter(detail::BlockCompressor block_compressor, Compressor compressor, size_t block_size);
  // Makes room in the block for a document of `document_size` bytes and the offset table.
  void reserve_for(size_t document_size);
  // Flushes the block if the document just appended filled it.
  Result<void> end_document();
  Result<void> flush_block();

  // Constant after construction.
  Compressor compressor_;
  size_t block_size_;

  detail::BlockCompressor block_compressor_;
  Bytes current_block_;
  std::vector<uint32_t> doc_offsets_;  // where each document of the block starts
  DocId first_doc_in_block_ = 0;
  bool closed_ = false;
};

}  // namespace vorlane
