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

  FstRegistry() : cells_(kBuckets * kBucketSize) {}

  // The address of a node equal to `node` registered before, or 0. On a hit the entry
  // becomes its bucket's most recent one.
  uint64_t find(const BuilderNode& node);
  // Registers `node` at `addr` as its bucket's most recent entry, evicting the oldest.
  void insert(const BuilderNode& node, uint64_t addr);

 private:
  struct Cell {
    BuilderNode node;
    uint64_t addr = 0;  // 0: empty cell
  };
  static size_t bucket_of(const BuilderNode& node);

  std::vector<Cell> cells_;
};

}  // namespace vorlane::detail
