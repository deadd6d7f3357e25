#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorlane::detail {

// A transition of a node being built; `addr` is the compiled target.
struct BuilderTransition {
  uint8_t input = 0;
  uint64_t output = 0;
  uint64_t addr = 0;

  friend bool operator==(const BuilderTransition&, const BuilderTransition&) = default;
};

// A node whose transitions all point to compiled nodes, ready to be compiled itself.
struct BuilderNode {
  bool is_final = false;
  uint64_t final_output = 0;
  std::vector<BuilderTransition> trans;  // by increasing input

  friend bool operator==(const BuilderNode&, const BuilderNode&) = default;
  void clear() {
    is_final = false;
    final_output = 0;
    trans.clear();
  }
};

// Shares identical compiled nodes: 10000 buckets of 2 entries, most recently used first,
// so a node that keeps recurring stays while one-offs get evicted. Not thread-safe.
class FstRegistry {
 public:
  static constexpr size_t kBuckets = 10000;
  static constexpr size_t kBucketSize = 2;

  FstRegistry();

  // The node's 64-bit FNV-1a hash, which picks its bucket.
  static uint64_t hash(const BuilderNode& node);

  // The address of a node equal to `node` (whose hash() is `h`) registered before, or 0.
  // On a hit the entry becomes its bucket's most recent one.
  uint64_t find(const BuilderNode& node, uint64_t h);
  // Registers `node` (hash `h`) at `addr` as its bucket's most recent entry, evicting the
  // oldest.
  void insert(const BuilderNode& node, uint64_t addr, uint64_t h);

 private:
  // A registered node. Nodes with at most one transition (nearly all of them: long keys are
  // chains of such nodes) are kept whole in the cell, so that a lookup or an insert touches
  // one bucket of memory and nothing else; larger nodes keep their transitions in nodes_.
  // Addresses fit in 56 bits.
  // 32 bytes, so that a bucket is one cache line and the table fits the core's cache.
  struct Cell {
    uint64_t addr_input = 0;   // address (0: empty cell) | single transition's input << 56
    uint64_t target_meta = 0;  // single transition's target | kFinal/shape/slot bits << 56
    uint64_t final_output = 0;
    uint64_t output = 0;  // of the single transition
  };
  static constexpr uint64_t kLow56 = (uint64_t(1) << 56) - 1;
  static constexpr uint64_t kFinalBit = uint64_t(1) << 56;
  static constexpr int kShapeShift = 57;  // 2 bits: number of transitions, kMany for more
  static constexpr uint64_t kSlotBit = uint64_t(1) << 59;  // place in nodes_ of kMany cells
  static constexpr uint64_t kMany = 2;
  struct alignas(64) Bucket {
    Cell cells[kBucketSize];
  };

  bool matches(const Cell& cell, size_t bucket, const BuilderNode& node) const;

  std::vector<Bucket> buckets_;
  std::vector<BuilderNode> nodes_;  // transitions of kMany cells; cells move, these do not
};

}  // namespace vorlane::detail
