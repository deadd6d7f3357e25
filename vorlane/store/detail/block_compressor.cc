/*
 * Turns document blocks into a store file, either in the calling thread or on a worker fed through
 * a bounded channel. Both ways end in a BlockWriter, which writes newly compressed or ready-made
 * blocks, records checkpoints for them, and adds the skip index and footer on close(). Its running
 * document and byte counts place each block, so blocks must arrive in document order. A worker's
 * failure is stored and reaches the caller from a later send or from close().
 */
#include "vorlane/store/detail/block_compressor.h"

#include <atomic>
#include <exception>
#include <optional>
#include <string>
#include <thread>

#include <pthread.h>

#include "vorlane/store/compression.h"
#include "vorlane/store/detail/bounded_channel.h"

namespace vorlane::detail {
namespace {

// Linux keeps at most 15 bytes of a thread name; debuggers show the prefix.
void set_current_thread_name(std::string_view name) {
  const std::string truncated(name.substr(0, 15));
  pthread_setname_np(pthread_self(), truncated.c_str());
}

// One hand-over to the compressing side: a block to compress, or compressed blocks of
// another store to append with their checkpoints.
struct Message {
  Bytes block;
  uint32_t num_docs = 0;
  OwnedBytes blocks;
  std::vector<Checkpoint> checkpoints;

  Result<void> apply(BlockWriter& writer) const {
    // Only a block to compress counts documents of its own.
    if (num_docs > 0) return writer.write_block(block, num_docs);
    return writer.append_blocks(blocks.span(), checkpoints);
  }
};

}  // namespace

Result<void> BlockWriter::write_bytes(ByteSpan bytes) {
  VL_TRY(writer_->write(bytes));
  // Counted only after a successful write, since checkpoints and the footer take their byte
  // offsets from here.
  written_ += bytes.size();
  return {};
}

Result<void> BlockWriter::write_block(ByteSpan block, uint32_t num_docs) {
  VL_CHECK(num_docs > 0, "a doc store block without documents");
  VL_CHECK(num_docs <= UINT32_MAX - first_doc_, "doc store document ids overflow");
  // compress_block() appends, so the reused buffer must start empty.
  compressed_.clear();
  VL_TRY(compress_block(compressor_, block, compressed_));
  const uint64_t start = written_;
  VL_TRY(write_bytes(compressed_));
  skip_index_.insert(Checkpoint{first_doc_, first_doc_ + num_docs, start, written_});
  first_doc_ += num_docs;
  return {};
}

// The blocks are copied without recompression, so they must already use the compressor that the
// footer will name. Their checkpoints count from the start of the copied blocks: at document 100
// and byte 5000, {0, 20, 0, 300} becomes {100, 120, 5000, 5300}.
Result<void> BlockWriter::append_blocks(ByteSpan blocks,
                                        const std::vector<Checkpoint>& checkpoints) {
  if (checkpoints.empty()) return {};
  const DocId doc_shift = first_doc_;
  const uint64_t byte_shift = written_;
  VL_CHECK(checkpoints.back().doc_end <= UINT32_MAX - doc_shift, "doc store document ids overflow");
  VL_TRY(write_bytes(blocks));
  for (const Checkpoint& checkpoint : checkpoints) {
    skip_index_.insert(Checkpoint{checkpoint.doc_start + doc_shift, checkpoint.doc_end + doc_shift,
                                  checkpoint.byte_start + byte_shift,
                                  checkpoint.byte_end + byte_shift});
  }
  first_doc_ += checkpoints.back().doc_end;
  return {};
}

Result<void> BlockWriter::close() {
  Bytes tail;
  skip_index_.write(tail);
  // written_ is still the end of the blocks here, which is where the skip index will begin.
  write_store_footer(StoreFooter{kDocStoreVersion, written_, compressor_}, tail);
  VL_TRY(write_bytes(tail));
  VL_TRY(writer_->flush());
  return writer_->terminate();
}

struct BlockCompressor::Worker {
  BoundedChannel<Message> channel{kCompressorChannelCapacity};
  std::thread thread;
  std::atomic<bool> abandoned{false};  // the owner went away without close()
  // Written by the thread before it ends, read by the owner after join.
  std::optional<Error> error;
  bool panicked = false;

  void run(std::unique_ptr<BlockWriter> writer) {
    set_current_thread_name(kCompressorThreadName);
    try {
      Result<void> result = drain(*writer);
      if (!result.ok()) error = std::move(result).error();
    } catch (...) {
      panicked = true;
    }
    // Whatever ended the loop, the sender must not wait for us any longer.
    channel.close_receiver();
  }

  Result<void> drain(BlockWriter& writer) {
    while (std::optional<Message> message = channel.receive()) {
      VL_TRY(message->apply(writer));
    }
    // The loop also ends when the owner gives up; the store then gets no skip index or footer.
    if (abandoned.load()) return {};
    return writer.close();
  }

  // Joins first, because only then may the thread's plain fields be read. A second call finds
  // nothing to join and reports that instead of the first outcome.
  Result<void> harvest() {
    if (!thread.joinable()) return Error::io("Thread already joined.");
    thread.join();
    if (panicked) return Error::io("Compressing thread panicked.");
    if (error) return *error;
    return {};
  }

  Result<void> send(Message message) {
    // A refused message means the thread has stopped receiving, so its own error is the useful one
    // to return.
    if (channel.send(std::move(message))) return {};
    VL_TRY(harvest());
    return Error::io("Unidentified error.");
  }
};

Result<BlockCompressor> BlockCompressor::create(WritePtr writer, Compressor compressor,
                                                bool dedicated_thread) {
  BlockCompressor result;
  auto block_writer = std::make_unique<BlockWriter>(std::move(writer), compressor);
  if (!dedicated_thread) {
    result.inline_writer_ = std::move(block_writer);
    return result;
  }
  result.worker_ = std::make_unique<Worker>();
  // The worker lives on the heap, so this pointer stays valid when the BlockCompressor moves.
  Worker* worker = result.worker_.get();
  try {
    worker->thread =
        std::thread([worker](std::unique_ptr<BlockWriter> w) { worker->run(std::move(w)); },
                    std::move(block_writer));
  } catch (const std::exception& e) {
    return Error::io(std::string("failed to spawn ") + kCompressorThreadName + ": " + e.what());
  }
  return result;
}

BlockCompressor::BlockCompressor(BlockCompressor&&) noexcept = default;

BlockCompressor& BlockCompressor::operator=(BlockCompressor&& other) noexcept {
  if (this != &other) {
    // Destroying a joinable std::thread would terminate the program, so the old worker is joined
    // before it is replaced.
    abandon();
    inline_writer_ = std::move(other.inline_writer_);
    worker_ = std::move(other.worker_);
  }
  return *this;
}

BlockCompressor::~BlockCompressor() {
  abandon();
}

void BlockCompressor::abandon() {
  if (worker_ && worker_->thread.joinable()) {
    // Set before the channel closes, so the thread sees it when its loop ends and skips close().
    worker_->abandoned.store(true);
    worker_->channel.close_receiver();
    worker_->thread.join();
  }
}

Result<void> BlockCompressor::write_block(Bytes block, uint32_t num_docs) {
  // A count of 0 would make the worker treat the message as an append.
  VL_CHECK(num_docs > 0, "a doc store block without documents");
  if (inline_writer_) return inline_writer_->write_block(block, num_docs);
  VL_CHECK(worker_ != nullptr, "block compressor used after close");
  Message message;
  message.block = std::move(block);
  message.num_docs = num_docs;
  return worker_->send(std::move(message));
}

Result<void> BlockCompressor::append_blocks(OwnedBytes blocks,
                                            std::vector<Checkpoint> checkpoints) {
  if (inline_writer_) return inline_writer_->append_blocks(blocks.span(), checkpoints);
  VL_CHECK(worker_ != nullptr, "block compressor used after close");
  Message message;
  message.blocks = std::move(blocks);
  message.checkpoints = std::move(checkpoints);
  return worker_->send(std::move(message));
}

Result<void> BlockCompressor::close() {
  if (inline_writer_) {
    Result<void> result = inline_writer_->close();
    inline_writer_.reset();
    return result;
  }
  VL_CHECK(worker_ != nullptr, "block compressor closed twice");
  // With no more messages to come, the worker writes the skip index and footer; harvest() waits
  // for that and returns the outcome.
  worker_->channel.close_sender();
  return worker_->harvest();
}

}  // namespace vorlane::detail
