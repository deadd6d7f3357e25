#pragma once

#include <memory>
#include <vector>

#include "vorlane/core/bytes.h"
#include "vorlane/core/types.h"
#include "vorlane/core/write.h"
#include "vorlane/store/skip_index.h"
#include "vorlane/store/store_format.h"

namespace vorlane::detail {

inline constexpr char kCompressorThreadName[] = "docstore-compressor-thread";
inline constexpr size_t kCompressorChannelCapacity = 3;  // blocks in flight

// The writing side of a store: compresses blocks, appends them to the file, keeps the
// skip index and finishes the file. Used by one thread at a time.
class BlockWriter {
 public:
  BlockWriter(WritePtr writer, Compressor compressor)
      : writer_(std::move(writer)), compressor_(compressor) {}

  // Compresses one finished block (documents, offset table, count) of `num_docs`
  // documents and appends it. REQUIRES: num_docs > 0.
  Result<void> write_block(ByteSpan block, uint32_t num_docs);
  // Appends the compressed blocks of another store as they are, with their checkpoints
  // (relative to that store) shifted behind the documents and bytes written so far.
  // REQUIRES: `checkpoints` start at document 0 and byte 0, follow each other and end at
  // `blocks.size()`.
  Result<void> append_blocks(ByteSpan blocks, const std::vector<Checkpoint>& checkpoints);
  // Writes the skip index and the store footer, then terminates the file.
  Result<void> close();

 private:
  Result<void> write_bytes(ByteSpan bytes);

  WritePtr writer_;
  const Compressor compressor_;
  Bytes compressed_;      // reused between blocks
  uint64_t written_ = 0;  // bytes of blocks written so far
  DocId first_doc_ = 0;   // first document of the next block
  SkipIndexBuilder skip_index_;
};

// Hands finished blocks to a BlockWriter, either at once in the calling thread or through
// a channel of kCompressorChannelCapacity blocks to a thread named
// "docstore-compressor-thread", so that compression overlaps with indexing. Both ways write
// the same bytes. Not thread-safe (one owner).
class BlockCompressor {
 public:
  // Fails with kIo when the thread cannot be started.
  static Result<BlockCompressor> create(WritePtr writer, Compressor compressor,
                                        bool dedicated_thread);
  BlockCompressor(BlockCompressor&&) noexcept;
  BlockCompressor& operator=(BlockCompressor&&) noexcept;
  // Without close() the file is left unfinished; a running thread is stopped and joined.
  ~BlockCompressor();

  // After the thread has failed these fail with its error, or with kIo "Compressing thread
  // panicked." / "Thread already joined." / "Unidentified error." when it left none.
  Result<void> write_block(Bytes block, uint32_t num_docs);
  Result<void> append_blocks(OwnedBytes blocks, std::vector<Checkpoint> checkpoints);
  // Writes everything still queued, then the skip index and footer, and terminates the
  // file. Call once.
  Result<void> close();

 private:
  struct Worker;
  BlockCompressor() = default;
  // Stops and joins a running thread without finishing the file.
  void abandon();

  std::unique_ptr<BlockWriter> inline_writer_;  // without a thread
  std::unique_ptr<Worker> worker_;              // with the thread
};

}  // namespace vorlane::detail
