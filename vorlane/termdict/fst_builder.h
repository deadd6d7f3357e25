#pragma once

#include <cstdint>
#include <vector>

#include "vorlane/core/bytes.h"
#include "vorlane/core/write.h"
#include "vorlane/termdict/detail/fst_registry.h"

namespace vorlane {

// Builds an FST (fst_format.h) from keys given in strictly increasing order, writing nodes
// to `sink` as soon as no later key can extend them. Shares common prefixes through the
// path of unfinished nodes and common suffixes through a node cache. Output pushing keeps
// the sum along every key's path equal to its value; with ordinals as values nothing is
// ever pushed. Not thread-safe.
class FstBuilder {
 public:
  // Which compiled nodes go into the node cache.
  enum class Sharing : uint8_t {
    // Every node. Nodes that point to the node written just before them are nearly always
    // part of one key's unique tail and never seen again; caching them costs a hash and an
    // insert each and evicts nodes that do recur.
    kEveryNode,
    // Only nodes that do not point to the node written just before them; a run of tail
    // nodes with one transition each is written in one pass without hashing. The default:
    // the same keys and outputs, at most a slightly larger FST.
    kSkipUniqueTails,
  };

  // Writes the header into an internal buffer; `sink` must outlive the builder.
  explicit FstBuilder(Write& sink, Sharing sharing = Sharing::kSkipUniqueTails);

  // Adds `key` with `value`. A key equal to the previous one stops the program with
  // "Error inserting duplicate key: {key}.", a smaller one with "Error inserting
  // out-of-order key: ...". Errors are the sink's write errors.
  Result<void> insert(ByteSpan key, uint64_t value);

  // Compiles the remaining nodes and writes the trailer. Returns the FST's size in bytes.
  // Nothing may be inserted afterwards.
  Result<uint64_t> finish();

  uint64_t num_keys() const { return num_keys_; }
  // Bytes produced so far (written to the sink or still buffered).
  uint64_t bytes_written() const { return flushed_ + buf_.size(); }

 private:
  // A node on the path of the last key; its last transition (if any) points to the next
  // node on the path and has no compiled target yet.
  struct Unfinished {
    detail::BuilderNode node;
    bool has_last = false;
    uint8_t last_input = 0;
    uint64_t last_output = 0;
  };

  void check_order(ByteSpan key) const;
  Result<void> compile_down_to(size_t depth);
  Result<uint64_t> compile(const detail::BuilderNode& node);
  void encode(const detail::BuilderNode& node, uint64_t start);
  void encode_one(const detail::BuilderTransition& t, uint64_t start);
  void encode_any(const detail::BuilderNode& node, uint64_t start);
  Result<void> maybe_flush();

  Write* sink_;
  Bytes buf_;
  uint64_t flushed_ = 0;
  std::vector<Unfinished> stack_;  // [0, depth_) is the path of the last key
  size_t depth_ = 1;
  Bytes last_key_;
  bool has_last_key_ = false;
  uint64_t num_keys_ = 0;
  uint64_t last_addr_;  // address of the most recently written node
  detail::FstRegistry registry_;
  Sharing sharing_;
  bool finished_ = false;
};

}  // namespace vorlane
