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
  // Hashes and addresses apart from the nodes: a bucket's cells share one cache line and
  // the table stays in cache, so a miss, the common case for long unique keys, reads no
  // node at all.
  struct Cell {
    uint64_t hash = 0;
    uint64_t addr = 0;  // 0: empty cell
    uint32_t slot = 0;  // where in the bucket's part of nodes_ its node is kept
  };
  void move_to_front(size_t first, size_t i);

  std::vector<Cell> cells_;
  std::vector<BuilderNode> nodes_;  // the cells' nodes; recency moves cells, never nodes
};

}  // namespace vorlane::detail
