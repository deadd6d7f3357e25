#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vorlane/core/bytes.h"
#include "vorlane/termdict/detail/fst_node.h"

namespace vorlane {

// One end of a key range.
struct KeyBound {
  enum class Kind : uint8_t { kUnbounded, kIncluded, kExcluded };

  Kind kind = Kind::kUnbounded;
  Bytes key;

  static KeyBound unbounded() { return {}; }
  static KeyBound included(ByteSpan key) {
    return {Kind::kIncluded, Bytes(key.begin(), key.end())};
  }
  static KeyBound excluded(ByteSpan key) {
    return {Kind::kExcluded, Bytes(key.begin(), key.end())};
  }
};

class FstStream;

// Read side of an FST (fst_format.h). Cheap to copy (shares the bytes). Thread-safe.
//
// Lookups never read outside the bytes and never loop: on damaged data they give wrong
// answers or none, and streams end with an error in status().
class Fst {
 public:
  Fst() = default;

  // Checks size, version, type and root address. Fails with kDataCorrupted and a text
  // beginning "Error opening FST: ", e.g. "Error opening FST: expected API version ".
  static Result<Fst> open(OwnedBytes data);

  uint64_t num_keys() const { return num_keys_; }
  uint64_t root_addr() const { return root_; }
  size_t size_in_bytes() const { return data_.size(); }
  ByteSpan as_bytes() const { return data_.span(); }

  // The output of `key`, or nothing when it is not a key.
  std::optional<uint64_t> get(ByteSpan key) const;
  bool contains_key(ByteSpan key) const { return get(key).has_value(); }

  // For an FST whose outputs are the keys' ordinals (0, 1, ... in key order): writes the
  // key with ordinal `ord` into `key` and returns true, or returns false when there is no
  // such key.
  bool ord_to_key(uint64_t ord, Bytes& key) const;

  // The keys between `lower` and `upper` in increasing order with their outputs.
  FstStream stream(KeyBound lower = {}, KeyBound upper = {}) const;

 private:
  friend class FstStream;

  // Decodes the node at `addr`; false when it is damaged.
  bool node(uint64_t addr, detail::FstNode& out) const { return out.decode(data_.span(), addr); }

  OwnedBytes data_;
  uint64_t num_keys_ = 0;
  uint64_t root_ = 0;
};

// Ordered walk over the keys of an FST within two bounds. Holds a copy of the Fst, so it
// may outlive the object it came from. Not thread-safe.
//
//   FstStream s = fst.stream(KeyBound::included(a), KeyBound::excluded(b));
//   while (s.advance()) use(s.key(), s.value());
//   if (!s.status().ok()) ...
class FstStream {
 public:
  FstStream(Fst fst, KeyBound lower, KeyBound upper);

  // Moves to the next key; false at the end (or when the FST turned out damaged).
  bool advance();
  // The current key; valid until the next advance().
  ByteSpan key() const { return key_; }
  uint64_t value() const { return value_; }
  // Ok, or kDataCorrupted when the walk met a damaged node and stopped early.
  const Result<void>& status() const { return status_; }

 private:
  struct Frame {
    detail::FstNode node;
    uint64_t output = 0;  // sum of outputs on the path to this node
    uint32_t next = 0;    // next transition to follow
    uint32_t bytes = 0;   // key bytes this frame added (0 for the root)
    bool pending = true;  // the node's own key is still to be reported
  };

  void seek_lower(const KeyBound& lower);
  bool push(const detail::FstNode& parent, uint32_t index, uint64_t output);
  bool follow_chain();
  bool past_upper() const;
  bool fail(const std::string& what);

  Fst fst_;
  KeyBound upper_;
  std::vector<Frame> stack_;
  Bytes key_;  // the path to the top frame
  uint64_t value_ = 0;
  uint64_t emitted_ = 0;
  uint64_t step_budget_ = 0;  // steps allowed between two keys
  uint64_t steps_ = 0;
  bool done_ = false;
  Result<void> status_;
};

}  // namespace vorlane
