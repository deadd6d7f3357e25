#pragma once

#include <optional>
#include <string>
#include <vector>

#include "vorlane/core/bytes.h"
#include "vorlane/core/types.h"

// The layered skip index from document id to store block (layout in store_format.h).
namespace vorlane {

// A run of documents and the bytes that hold them: in layer 0 one compressed block of the
// store, in a higher layer one checkpoint block of the layer below. Both ranges are
// half-open.
struct Checkpoint {
  DocId doc_start = 0;
  DocId doc_end = 0;
  uint64_t byte_start = 0;
  uint64_t byte_end = 0;

  // True when this checkpoint starts where `prev` ends, in documents and in bytes.
  bool follows(const Checkpoint& prev) const {
    return doc_start == prev.doc_end && byte_start == prev.byte_end;
  }
  friend bool operator==(const Checkpoint&, const Checkpoint&) = default;
};

// "(docs=[0..5), bytes=[0..120))", for messages and test output.
std::string to_string(const Checkpoint& checkpoint);

// Appends one checkpoint block. REQUIRES: each checkpoint follows the one before it.
void write_checkpoint_block(const std::vector<Checkpoint>& checkpoints, Bytes& out);
// Reads one checkpoint block from the front of `data` and advances `data` past it.
// Fails with kIo (short vint) or kDataCorrupted (ranges that overflow).
Result<std::vector<Checkpoint>> read_checkpoint_block(ByteSpan& data);

// Builds the skip index while blocks are written. Not thread-safe.
class SkipIndexBuilder {
 public:
  // Adds the checkpoint of the next block. A checkpoint that does not follow the previous
  // one is a programming error and aborts.
  void insert(const Checkpoint& checkpoint);
  // Completes the open checkpoint block of every layer, bottom up, and appends the
  // serialized skip index to `out`. The builder is spent afterwards.
  void write(Bytes& out);

 private:
  struct Layer {
    Bytes buffer;                    // completed checkpoint blocks
    std::vector<Checkpoint> block;   // the open checkpoint block
    std::optional<Checkpoint> last;  // the last checkpoint pushed, across blocks

    // Adds a checkpoint; when that completes a block, returns the checkpoint covering it.
    std::optional<Checkpoint> push(const Checkpoint& checkpoint);
    std::optional<Checkpoint> flush_block();
  };
  std::vector<Layer> layers_;  // layer 0 first
};

// A read-only view of a serialized skip index. Cheap to copy. Thread-safe.
class SkipIndex {
 public:
  SkipIndex() = default;
  // Splits `data` (exactly one serialized skip index) into its layers. Fails with
  // kDataCorrupted when the layer offsets do not fit the data.
  static Result<SkipIndex> open(OwnedBytes data);

  // The layer-0 checkpoint whose documents contain `doc`, or nothing when `doc` lies
  // beyond the indexed documents. Damaged layers fail with kIo or kDataCorrupted.
  Result<std::optional<Checkpoint>> seek(DocId doc) const;
  // Every layer-0 checkpoint in document order. Fails with kDataCorrupted unless they
  // start at document 0 and byte 0 and each follows the one before.
  Result<std::vector<Checkpoint>> checkpoints() const;
  // The end of the last document range of the top layer: the number of documents.
  Result<DocId> num_docs() const;
  size_t num_layers() const { return layers_.size(); }

 private:
  explicit SkipIndex(std::vector<OwnedBytes> layers) : layers_(std::move(layers)) {}
  std::vector<OwnedBytes> layers_;  // the top layer first, layer 0 last
};

}  // namespace vorlane
