#include "vorlane/termdict/fst_builder.h"

#include <string>
#include <utility>
#include <vector>

#include "vorlane/termdict/fst.h"

#include "support/test_support.h"

namespace vorlane {
namespace {

using Entries = std::vector<std::pair<std::string, uint64_t>>;

Bytes build(const Entries& entries) {
  VecWriter out;
  FstBuilder builder(out);
  for (const auto& [key, value] : entries) {
    EXPECT_OK(builder.insert(as_bytes(key), value));
  }
  auto size = builder.finish();
  EXPECT_OK(size);
  EXPECT_EQ(*size, out.bytes().size());
  return out.take();
}

Entries ordinals(const std::vector<std::string>& keys) {
  Entries entries;
  for (size_t i = 0; i < keys.size(); ++i) {
    entries.emplace_back(keys[i], i);
  }
  return entries;
}

// version 2, type 0, the nodes, then the key count and root address.
Bytes fst_bytes(const Bytes& nodes, uint64_t num_keys, uint64_t root) {
  Bytes out;
  put_u64_le(out, 2);
  put_u64_le(out, 0);
  put_bytes(out, nodes);
  put_u64_le(out, num_keys);
  put_u64_le(out, root);
  return out;
}

struct GoldenCase {
  std::string name;
  Entries entries;
  Bytes nodes;
  uint64_t root;
};

// Node bytes worked out from the layout. Common-input codes used: t=1 a=5 c=10 y=29 x=42
// z=54; b (0x62) and d (0x64) are common too but appear here only in "any" nodes, which
// always store raw inputs.
std::vector<GoldenCase> golden_cases() {
  std::vector<GoldenCase> cases;
  cases.push_back({"empty", {}, {}, 0});
  // The empty key alone ends at the root, which is the never-written empty final node.
  cases.push_back({"empty key", {{"", 0}}, {}, 0});
  // One node: one transition on 'a' (code 5) to address 0, delta 0 in one byte.
  cases.push_back({"single one-byte key", {{"a", 0}}, {0x00, 0x10, 0x85}, 18});
  // Same with an output: one output byte, sizes 0x11.
  cases.push_back({"output on the only transition", {{"a", 5}}, {0x05, 0x00, 0x11, 0x85}, 19});
  // 16: "z" to the empty final node (one: delta 0); 19: "y" to the node just written
  // (one_next, 0xC0 | 29); 20: "x" likewise (0xC0 | 42).
  cases.push_back({"chain of common bytes",
                   ordinals({"xyz"}),
                   {0x00, 0x10, 0x80 | 54, 0xC0 | 29, 0xC0 | 42},
                   20});
  // Uncommon inputs precede the state byte with code 0.
  cases.push_back(
      {"uncommon bytes", ordinals({"\x01\x02"}), {0x00, 0x10, 0x02, 0x80, 0x01, 0xC0}, 21});
  // 16: {c}; 19: {x}; 22: "d" -> {a} -> {c}: {c} is found in the node cache, and it is
  // not the node written last, so {a} is a one-transition node with delta 22 - 18 = 4;
  // 25: the root with its outputs, deltas and inputs in reverse transition order.
  cases.push_back({"shared suffix and a real delta",
                   ordinals({"ac", "bx", "dac"}),
                   {
                       0x00, 0x10, 0x80 | 10,  // 16..18 {c -> 0}
                       0x00, 0x10, 0x80 | 42,  // 19..21 {x -> 0}
                       0x04, 0x10, 0x80 | 5,   // 22..24 {a -> 18}
                       0x02, 0x01, 0x00,       // outputs of d, b, a
                       0x01, 0x04, 0x07,       // deltas of d (25-24), b (25-21), a (25-18)
                       0x64, 0x62, 0x61,       // inputs d, b, a
                       0x11, 0x03,             // sizes, state: 3 transitions
                   },
                   35});
  // A final node with a transition is an "any" node: final output 0 (o = 1 because of the
  // transition's output 1), output 1, delta 0, input 'b', sizes 0x11, state final | 1.
  cases.push_back({"final node with a transition",
                   ordinals({"a", "ab"}),
                   {0x00, 0x01, 0x00, 0x62, 0x11, 0x41, 0xC0 | 5},
                   22});
  // Root {a -> 23 (delta 1), b -> 0 with output 2} above {b:0, c:1}.
  cases.push_back({"two any nodes",
                   ordinals({"ab", "ac", "b"}),
                   {0x01, 0x00, 0x00, 0x00, 0x63, 0x62, 0x11, 0x02,   // 16..23
                    0x02, 0x00, 0x00, 0x01, 0x62, 0x61, 0x11, 0x02},  // 24..31
                   31});
  return cases;
}

TEST(FstBuilderTest, GoldenBytesOfSmallFsts) {
  const std::vector<GoldenCase> cases = golden_cases();
  for (const GoldenCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(build(c.entries), fst_bytes(c.nodes, c.entries.size(), c.root));
  }
}

// Nodes of more than 32 transitions carry the 256-byte table; 64 and more put the count in
// its own byte, 256 as 1.
TEST(FstBuilderTest, GoldenBytesOfWideNodes) {
  for (const int n : {32, 33, 63, 64, 255, 256}) {
    SCOPED_TRACE("transitions " + std::to_string(n));
    std::vector<std::string> keys;
    for (int b = 0; b < n; ++b) {
      keys.emplace_back(1, char(b));
    }
    Bytes node;
    for (int i = n - 1; i >= 0; --i) {
      node.push_back(uint8_t(i));  // outputs = ordinals, one byte each
    }
    node.insert(node.end(), n, 0x00);  // every delta is 0 (the empty final node)
    for (int i = n - 1; i >= 0; --i) {
      node.push_back(uint8_t(i));  // inputs
    }
    if (n > 32) {
      for (int b = 0; b < 256; ++b) {
        node.push_back(b < n ? uint8_t(b) : 255);
      }
    }
    node.push_back(0x11);
    if (n >= 64) node.push_back(n == 256 ? 1 : uint8_t(n));
    node.push_back(n < 64 ? uint8_t(n) : 0);
    EXPECT_EQ(build(ordinals(keys)), fst_bytes(node, n, 16 + node.size() - 1));
  }
}

TEST(FstBuilderTest, SharesIdenticalSubtrees) {
  // Every first byte leads to the same {x:0, y:1} node, written once.
  std::vector<std::string> keys;
  for (const char first : std::string("abcdefgh")) {
    keys.push_back(std::string(1, first) + "x");
    keys.push_back(std::string(1, first) + "y");
  }
  const Bytes bytes = build(ordinals(keys));
  // {x, y}: 2 outputs, 2 deltas, 2 inputs, sizes, state = 8 bytes; the root: 8 x 3 + 2.
  EXPECT_EQ(bytes.size(), 32u + 8 + 26);
}

TEST(FstBuilderDeathTest, DuplicateKeyStops) {
  VecWriter out;
  FstBuilder builder(out);
  ASSERT_OK(builder.insert(as_bytes("ab"), 0));
  EXPECT_DEATH((void)builder.insert(as_bytes("ab"), 1),
               "Error inserting duplicate key: \\[97, 98\\]\\.");
}

TEST(FstBuilderDeathTest, OutOfOrderKeyStops) {
  VecWriter out;
  FstBuilder builder(out);
  ASSERT_OK(builder.insert(as_bytes("b"), 0));
  EXPECT_DEATH((void)builder.insert(as_bytes("a"), 1),
               "Error inserting out-of-order key: \\[97\\]\\. \\(Previous key was \\[98\\]\\.\\) "
               "Keys must be\ninserted in lexicographic order\\.");
}

}  // namespace
}  // namespace vorlane
