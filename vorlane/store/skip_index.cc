/*
 * Builds, serializes and searches a layered map from document ids to byte ranges. On the writing
 * side, inserted checkpoints enter layer 0, and each block that fills up sends one checkpoint
 * covering it to the layer above; write() then closes the open blocks bottom up and emits the
 * layers top first. On the reading side, open() cuts the bytes into layers and seek() descends
 * from the top, each hit naming the bytes to scan one layer down. Reads of checkpoint blocks all
 * go through visit_checkpoint_block, which consumes the span it is given.
 */
#include "vorlane/store/skip_index.h"

#include "vorlane/core/vint.h"
#include "vorlane/store/store_format.h"

namespace vorlane {
namespace {

constexpr char kFollowsAssertion[] = "assertion failed: checkpoint.follows(prev_checkpoint)";

Error overflow(const char* what) {
  return Error::data_corrupted(std::string("skip index ") + what + " overflows");
}

// Decodes one checkpoint block from the front of `data`, handing each checkpoint to
// `visit` until it returns true. Returns whether `visit` stopped early; `data` is then left
// inside the block.
template <typename Visit>
Result<bool> visit_checkpoint_block(ByteSpan& data, Visit&& visit) {
  VL_TRY_ASSIGN(const uint64_t count, read_vint(data));
  // An empty block is its count alone, so no starting document or byte may be read for it.
  if (count == 0) return false;
  // Every checkpoint takes at least two bytes; a larger count is corrupt and must not
  // drive an allocation.
  if (count > data.size() / 2) {
    return Error::data_corrupted("checkpoint block announces " + std::to_string(count) +
                                 " checkpoints in " + std::to_string(data.size()) + " bytes");
  }
  // Only the first start is stored; the later ones are running sums of the lengths that follow.
  VL_TRY_ASSIGN(uint64_t doc, read_vint(data));
  VL_TRY_ASSIGN(uint64_t byte, read_vint(data));
  for (uint64_t i = 0; i < count; ++i) {
    VL_TRY_ASSIGN(const uint64_t num_docs, read_vint(data));
    VL_TRY_ASSIGN(const uint64_t num_bytes, read_vint(data));
    // The test of `doc` comes first so that the subtraction cannot wrap. Past it, doc + num_docs
    // fits 32 bits and the casts to DocId lose nothing.
    if (doc > UINT32_MAX || num_docs > UINT32_MAX - doc) return overflow("document range");
    if (num_bytes > UINT64_MAX - byte) return overflow("byte range");
    const Checkpoint checkpoint{DocId(doc), DocId(doc + num_docs), byte, byte + num_bytes};
    if (visit(checkpoint)) return true;
    doc = checkpoint.doc_end;
    byte = checkpoint.byte_end;
  }
  return false;
}

// Finds the checkpoint holding `doc` among the checkpoint blocks that start within `range`.
Result<std::optional<Checkpoint>> find_in_blocks(ByteSpan range, DocId doc) {
  std::optional<Checkpoint> found;
  while (!range.empty()) {
    VL_TRY_ASSIGN(const bool stopped, visit_checkpoint_block(range, [&](const Checkpoint& c) {
                    // The end is exclusive, so a checkpoint without documents matches no `doc`.
                    if (c.doc_start <= doc && doc < c.doc_end) found = c;
                    return found.has_value();
                  }));
    // After an early stop `range` begins in the middle of a block, so decoding must not go on from
    // there.
    if (stopped) break;
  }
  return found;
}

}  // namespace

std::string to_string(const Checkpoint& checkpoint) {
  return "(docs=[" + std::to_string(checkpoint.doc_start) + ".." +
         std::to_string(checkpoint.doc_end) + "), bytes=[" + std::to_string(checkpoint.byte_start) +
         ".." + std::to_string(checkpoint.byte_end) + "))";
}

// Stores one absolute start and then lengths, which is why a gap between checkpoints would be
// lost. Documents 0..5 in bytes 0..120 followed by documents 5..9 in bytes 120..200 become the
// numbers 2, 0, 0, 5, 120, 4, 80.
void write_checkpoint_block(const std::vector<Checkpoint>& checkpoints, Bytes& out) {
  write_vint(checkpoints.size(), out);
  if (checkpoints.empty()) return;
  write_vint(checkpoints.front().doc_start, out);
  write_vint(checkpoints.front().byte_start, out);
  for (const Checkpoint& checkpoint : checkpoints) {
    write_vint(checkpoint.doc_end - checkpoint.doc_start, out);
    write_vint(checkpoint.byte_end - checkpoint.byte_start, out);
  }
}

Result<std::vector<Checkpoint>> read_checkpoint_block(ByteSpan& data) {
  std::vector<Checkpoint> checkpoints;
  VL_TRY(visit_checkpoint_block(data, [&](const Checkpoint& checkpoint) {
    checkpoints.push_back(checkpoint);
    // Never stopping early is what leaves `data` just past the block for the caller's next read.
    return false;
  }));
  return checkpoints;
}

std::optional<Checkpoint> SkipIndexBuilder::Layer::push(const Checkpoint& checkpoint) {
  // `last` outlives flush_block(), so the first checkpoint of a new block is also held against the
  // final one of the block before.
  if (last) {
    VL_CHECK(checkpoint.follows(*last), kFollowsAssertion);
  }
  last = checkpoint;
  block.push_back(checkpoint);
  if (block.size() >= kCheckpointsPerBlock) return flush_block();
  return std::nullopt;
}

// The covering checkpoint takes its documents from the block but its bytes from this layer's
// buffer, not from the store. Since each block starts where the buffer ended before, successive
// covering checkpoints follow each other, as push() in the layer above demands.
std::optional<Checkpoint> SkipIndexBuilder::Layer::flush_block() {
  if (block.empty()) return std::nullopt;
  const uint64_t start = buffer.size();
  write_checkpoint_block(block, buffer);
  const Checkpoint covering{block.front().doc_start, block.back().doc_end, start, buffer.size()};
  block.clear();
  return covering;
}

// Works like a carry in addition. With 8 checkpoints per block, the 8th insert closes a block of
// layer 0 and puts the first checkpoint into layer 1; the 64th closes a block in both layers and
// opens layer 2.
void SkipIndexBuilder::insert(const Checkpoint& checkpoint) {
  std::optional<Checkpoint> pending = checkpoint;
  for (size_t layer = 0; pending; ++layer) {
    // A checkpoint climbs one layer at a time, so a missing layer is always the next one to
    // append.
    if (layer == layers_.size()) layers_.emplace_back();
    pending = layers_[layer].push(*pending);
  }
}

void SkipIndexBuilder::write(Bytes& out) {
  // The checkpoint of each layer's last (partial) block goes up to the layer above; the
  // top layer's is dropped, as a reader starts at the top layer's first block.
  std::optional<Checkpoint> pending;
  for (Layer& layer : layers_) {
    // The checkpoint from below covers later documents than those already in this layer, so it
    // must be pushed before the open block is flushed.
    const std::optional<Checkpoint> completed =
        pending ? layer.push(*pending) : std::optional<Checkpoint>();
    const std::optional<Checkpoint> flushed = layer.flush_block();
    // At most one of the two is set: if the push completed the block, nothing is left to flush.
    // After 9 inserts, layer 0 flushes its 9th checkpoint as a second block, and layer 1 then
    // holds two checkpoints in a single block.
    pending = completed ? completed : flushed;
  }
  write_vint(layers_.size(), out);
  // The ends accumulate from the top layer down: a top layer of 10 bytes over a layer 0 of 40
  // bytes gives 10 and 50. Without any insert, the output is just the layer count 0.
  uint64_t end = 0;
  for (auto layer = layers_.rbegin(); layer != layers_.rend(); ++layer) {
    end += layer->buffer.size();
    put_u64_le(out, end);
  }
  for (auto layer = layers_.rbegin(); layer != layers_.rend(); ++layer) {
    put_bytes(out, layer->buffer);
  }
  layers_.clear();
}

Result<SkipIndex> SkipIndex::open(OwnedBytes data) {
  ByteSpan rest = data.span();
  VL_TRY_ASSIGN(const uint64_t num_layers, read_vint(rest));
  // Dividing instead of multiplying keeps a huge count from overflowing, and it ensures that the
  // offsets read below lie within `rest`.
  if (num_layers > rest.size() / 8) {
    return Error::data_corrupted("skip index announces " + std::to_string(num_layers) +
                                 " layers in " + std::to_string(rest.size()) + " bytes");
  }
  // The size difference is the length of the layer count itself. If that took one byte and there
  // are 2 layers, the header is 1 + 16 = 17 bytes.
  const size_t header_len = data.size() - rest.size() + size_t(num_layers) * 8;
  const uint64_t layers_len = data.size() - header_len;
  std::vector<OwnedBytes> layers;
  uint64_t start = 0;
  for (uint64_t i = 0; i < num_layers; ++i) {
    const uint64_t end = decode_u64_le(rest.data() + i * 8);
    // Ends may repeat, which yields an empty layer, but may not go backwards or past the data, so
    // each slice below is well formed.
    if (end < start || end > layers_len) {
      return Error::data_corrupted("skip index layer " + std::to_string(i) + " ends at " +
                                   std::to_string(end) + ", outside " + std::to_string(start) +
                                   ".." + std::to_string(layers_len));
    }
    layers.push_back(data.slice(header_len + start, header_len + end));
    start = end;
  }
  if (start != layers_len) {
    return Error::data_corrupted("skip index layers end at " + std::to_string(start) +
                                 " but the skip index holds " + std::to_string(layers_len) +
                                 " bytes of layers");
  }
  return SkipIndex(std::move(layers));
}

Result<std::optional<Checkpoint>> SkipIndex::seek(DocId doc) const {
  if (layers_.empty()) return std::optional<Checkpoint>();
  // The top layer is scanned from its start; below it, just the block named by the hit above is
  // scanned.
  ByteSpan range = layers_.front().span();
  for (size_t layer = 0; layer < layers_.size(); ++layer) {
    VL_TRY_ASSIGN(const std::optional<Checkpoint> found, find_in_blocks(range, doc));
    if (!found) {
      // Only the top layer can miss legitimately. Further down, a miss contradicts the checkpoint
      // that led here.
      if (layer == 0) return found;  // past the last document
      return Error::data_corrupted("skip index layer " + std::to_string(layer) +
                                   " has no checkpoint for doc " + std::to_string(doc) +
                                   " that the layer above points to");
    }
    if (layer + 1 == layers_.size()) return found;
    const ByteSpan below = layers_[layer + 1].span();
    // These offsets were read from the data, so they are checked against the layer below before
    // they cut it.
    if (found->byte_start > found->byte_end || found->byte_end > below.size()) {
      return Error::data_corrupted("skip index checkpoint " + to_string(*found) +
                                   " points outside its layer of " + std::to_string(below.size()) +
                                   " bytes");
    }
    range = below.subspan(found->byte_start, found->byte_end - found->byte_start);
  }
  return std::optional<Checkpoint>();
}

Result<std::vector<Checkpoint>> SkipIndex::checkpoints() const {
  std::vector<Checkpoint> all;
  if (layers_.empty()) return all;
  ByteSpan rest = layers_.back().span();
  // Comparing the first checkpoint with this one enforces the start at zero without a special
  // case.
  Checkpoint prev;  // the empty range at document 0, byte 0
  while (!rest.empty()) {
    VL_TRY_ASSIGN(const std::vector<Checkpoint> block, read_checkpoint_block(rest));
    for (const Checkpoint& checkpoint : block) {
      if (!checkpoint.follows(prev)) {
        return Error::data_corrupted("skip index checkpoint " + to_string(checkpoint) +
                                     " does not follow " + to_string(prev));
      }
      all.push_back(checkpoint);
      prev = checkpoint;
    }
  }
  return all;
}

// Reads the top layer because its checkpoints span all documents in the fewest entries. The result
// stays 0 when there are no checkpoints.
Result<DocId> SkipIndex::num_docs() const {
  if (layers_.empty()) return DocId{0};
  ByteSpan rest = layers_.front().span();
  DocId end = 0;
  while (!rest.empty()) {
    VL_TRY(visit_checkpoint_block(rest, [&](const Checkpoint& checkpoint) {
      end = checkpoint.doc_end;
      return false;
    }));
  }
  return end;
}

}  // namespace vorlane
