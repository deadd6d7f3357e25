/*
 * Turns sorted keys into FST bytes while keeping only the path of the last key open in memory. An
 * insert first compiles the nodes below the prefix shared with the previous key, deepest first, so
 * a child's address is known before its parent is encoded. Encoded bytes gather in buf_, and
 * bytes_written(), flushed plus buffered, supplies the node addresses. last_addr_ has to name the
 * newest node when an encoding is chosen, because the shortest form stores no target.
 */
#include "vorlane/termdict/fst_builder.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "vorlane/termdict/fst_format.h"

namespace vorlane {

using detail::BuilderNode;
using detail::BuilderTransition;

namespace {

// Flushing in large chunks keeps the sink's per-call cost out of the per-node path.
constexpr size_t kFlushThreshold = 1 << 16;
// Never the address of a written node (those sit past the 16-byte header).
constexpr uint64_t kNoAddress = 1;

// Keys are arbitrary bytes, so the messages show them as byte lists.
std::string render_key(ByteSpan key) {
  std::string s = "[";
  for (size_t i = 0; i < key.size(); ++i) {
    if (i > 0) s += ", ";
    s += std::to_string(key[i]);
  }
  return s + "]";
}

int compare_keys(ByteSpan a, ByteSpan b) {
  const size_t n = std::min(a.size(), b.size());
  const int c = n == 0 ? 0 : std::memcmp(a.data(), b.data(), n);
  if (c != 0) return c;
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

void put_le(Bytes& out, uint64_t v, uint8_t nbytes) {
  for (uint8_t i = 0; i < nbytes; ++i) {
    out.push_back(uint8_t(v >> (8 * i)));
  }
}

// A written target lies before start, so its distance is at least 1 and 0 stays free for the empty
// final node.
uint64_t delta_of(uint64_t start, uint64_t target) {
  return target == fst::kEmptyAddress ? 0 : start - target;
}

}  // namespace

FstBuilder::FstBuilder(Write& sink, Sharing sharing)
    : sink_(&sink), stack_(1), last_addr_(kNoAddress), sharing_(sharing) {
  put_u64_le(buf_, fst::kVersion);
  put_u64_le(buf_, fst::kType);
}

void FstBuilder::check_order(ByteSpan key) const {
  // An empty last_key_ can be a real previous key, so a flag and not its length marks the first
  // insert.
  if (!has_last_key_) return;
  const int c = compare_keys(key, last_key_);
  if (c == 0) {
    VL_PANIC("Error inserting duplicate key: " + render_key(key) + ".");
  }
  if (c < 0) {
    VL_PANIC("Error inserting out-of-order key: " + render_key(key) + ". (Previous key was " +
             render_key(last_key_) + ".) Keys must be\ninserted in lexicographic order.");
  }
}

Result<void> FstBuilder::insert(ByteSpan key, uint64_t value) {
  VL_CHECK(!finished_, "FstBuilder::insert after finish");
  check_order(key);
  size_t prefix = 0;
  if (has_last_key_) {
    const size_t n = std::min(key.size(), last_key_.size());
    while (prefix < n && key[prefix] == last_key_[prefix])
      ++prefix;
  }
  // Nodes from index prefix + 1 on are not on the new key's path and can be compiled. This also
  // moves the old last transition of stack_[prefix] into its trans, freeing the slot the new key
  // fills below.
  VL_TRY(compile_down_to(prefix + 1));

  // Along the shared prefix each transition keeps what both keys agree on; the excess
  // moves one node down so that earlier keys keep their sums.
  for (size_t i = 0; i < prefix; ++i) {
    // With "ab" = 5 followed by "ac" = 3, the transition on a drops from 5 to 3, b takes the
    // excess 2 and c gets the remaining 0, so the sums stay 5 and 3.
    Unfinished& u = stack_[i];
    const uint64_t common = std::min(u.last_output, value);
    const uint64_t excess = u.last_output - common;
    u.last_output = common;
    value -= common;
    if (excess > 0) {
      Unfinished& child = stack_[i + 1];
      if (child.node.is_final) child.node.final_output += excess;
      for (BuilderTransition& t : child.node.trans) {
        t.output += excess;
      }
      if (child.has_last) child.last_output += excess;
    }
  }

  if (prefix == key.size()) {
    // Only the first key can end here: the empty key.
    stack_[prefix].node.is_final = true;
    stack_[prefix].node.final_output = value;
  } else {
    // stack_ only grows, and entries past depth_ may hold old state, so the loop below resets each
    // one before it joins the path.
    if (stack_.size() < key.size() + 1) stack_.resize(key.size() + 1);
    stack_[prefix].has_last = true;
    stack_[prefix].last_input = key[prefix];
    stack_[prefix].last_output = value;
    for (size_t i = prefix + 1; i <= key.size(); ++i) {
      Unfinished& u = stack_[i];
      u.node.clear();
      u.has_last = i < key.size();
      u.last_input = u.has_last ? key[i] : 0;
      u.last_output = 0;
    }
    stack_[key.size()].node.is_final = true;
    depth_ = key.size() + 1;
  }
  last_key_.assign(key.begin(), key.end());
  has_last_key_ = true;
  ++num_keys_;
  return maybe_flush();
}

// Compiles the path nodes at index depth and deeper and hangs each address on the parent as a
// finished transition. depth must be at least 1, so that the root stays and a parent exists.
Result<void> FstBuilder::compile_down_to(size_t depth) {
  const bool skip_tails = sharing_ == Sharing::kSkipUniqueTails;
  while (depth_ > depth) {
    Unfinished& u = stack_[depth_ - 1];
    VL_TRY_ASSIGN(uint64_t addr, compile(u.node));
    u.node.clear();
    u.has_last = false;
    --depth_;
    // A key's unique tail: nodes holding nothing but the transition to the node just
    // written, with output 0. Each is a one_next node of one or two bytes.
    while (skip_tails && depth_ > depth && addr == last_addr_) {
      Unfinished& p = stack_[depth_ - 1];
      // one_next has no room for a second transition, finality or an output, so such a node is
      // left to compile().
      if (!p.node.trans.empty() || p.node.is_final || p.last_output != 0) break;
      const uint8_t code = fst::common_code(p.last_input);
      if (code == 0) buf_.push_back(p.last_input);
      buf_.push_back(uint8_t(fst::kStateOneNext | code));
      // The node just written becomes the newest, so its parent can qualify in the next round. For
      // a lone key "abc" with value 0, compile() writes c at 18, this loop writes b at 19, and a
      // stays in the root.
      addr = last_addr_ = bytes_written() - 1;
      p.has_last = false;
      --depth_;
    }
    Unfinished& parent = stack_[depth_ - 1];
    parent.node.trans.push_back({parent.last_input, parent.last_output, addr});
    parent.has_last = false;
  }
  return {};
}

Result<uint64_t> FstBuilder::compile(const BuilderNode& node) {
  if (node.is_final && node.trans.empty() && node.final_output == 0) {
    return fst::kEmptyAddress;
  }
  // Only nodes written after the newest one could point to it, and there are none: a node
  // pointing to it is new, so the lookup (a miss without side effects) is skipped. Long
  // unique keys are chains of such nodes.
  const bool points_to_newest =
      last_addr_ != kNoAddress &&
      std::any_of(node.trans.begin(), node.trans.end(),
                  [&](const detail::BuilderTransition& t) { return t.addr == last_addr_; });
  if (points_to_newest && sharing_ == Sharing::kSkipUniqueTails) {
    encode(node, bytes_written());
    last_addr_ = bytes_written() - 1;
    return last_addr_;
  }
  const uint64_t h = detail::FstRegistry::hash(node);
  if (!points_to_newest) {
    // 0 can mean a miss because the empty final node, the one with address 0, returned above and
    // is never registered.
    if (const uint64_t found = registry_.find(node, h); found != 0) return found;
  }
  // encode() compares targets with the previous last_addr_, so the update must come after it. The
  // address is the state byte, the last one written, hence the minus 1.
  encode(node, bytes_written());
  last_addr_ = bytes_written() - 1;
  registry_.insert(node, last_addr_, h);
  return last_addr_;
}

void FstBuilder::encode(const BuilderNode& node, uint64_t start) {
  if (node.trans.size() == 1 && !node.is_final) {
    encode_one(node.trans[0], start);
  } else {
    encode_any(node, start);
  }
}

void FstBuilder::encode_one(const BuilderTransition& t, uint64_t start) {
  const uint8_t code = fst::common_code(t.input);
  if (t.output == 0 && t.addr == last_addr_) {
    if (code == 0) buf_.push_back(t.input);
    buf_.push_back(uint8_t(fst::kStateOneNext | code));
    return;
  }
  const uint64_t delta = delta_of(start, t.addr);
  // pack_size(0) is 1, so a zero output needs its own case to take no bytes. Output 300 with delta
  // 5 gives sizes 2 and 1 and the bytes 44, 1, 5, 18 before the input and state.
  const uint8_t osize = t.output == 0 ? 0 : fst::pack_size(t.output);
  const uint8_t dsize = fst::pack_size(delta);
  put_le(buf_, t.output, osize);
  put_le(buf_, delta, dsize);
  buf_.push_back(uint8_t(osize | dsize << 4));
  if (code == 0) buf_.push_back(t.input);
  buf_.push_back(uint8_t(fst::kStateOne | code));
}

void FstBuilder::encode_any(const BuilderNode& node, uint64_t start) {
  const size_t n = node.trans.size();
  bool any_output = node.final_output != 0;
  uint8_t osize = fst::pack_size(node.final_output);
  uint8_t dsize = 0;
  for (const BuilderTransition& t : node.trans) {
    any_output = any_output || t.output != 0;
    osize = std::max(osize, fst::pack_size(t.output));
    dsize = std::max(dsize, fst::pack_size(delta_of(start, t.addr)));
  }
  // pack_size gives at least 1 even for 0, so without this reset a node without outputs would
  // store zero bytes for them.
  if (!any_output) osize = 0;

  if (node.is_final && osize > 0) put_le(buf_, node.final_output, osize);
  if (osize > 0) {
    for (size_t i = n; i-- > 0;) {
      put_le(buf_, node.trans[i].output, osize);
    }
  }
  for (size_t i = n; i-- > 0;) {
    put_le(buf_, delta_of(start, node.trans[i].addr), dsize);
  }
  for (size_t i = n; i-- > 0;) {
    buf_.push_back(node.trans[i].input);
  }
  if (n > fst::kTableThreshold) {
    const size_t table = buf_.size();
    buf_.resize(table + 256, fst::kNoTransition);
    for (size_t i = 0; i < n; ++i) {
      buf_[table + node.trans[i].input] = uint8_t(i);
    }
  }
  buf_.push_back(uint8_t(osize | dsize << 4));
  const bool count_in_state = n >= 1 && n <= fst::kCodeMask;
  // n is 0 or above 63 here, so a count byte of 1 is free to stand for 256, which does not fit in
  // a byte.
  if (!count_in_state) buf_.push_back(uint8_t(n == 256 ? 1 : n));
  buf_.push_back(uint8_t((node.is_final ? fst::kStateAnyFinal : 0) | (count_in_state ? n : 0)));
}

Result<void> FstBuilder::maybe_flush() {
  if (buf_.size() < kFlushThreshold) return {};
  VL_TRY(sink_->write(buf_));
  // What buf_ loses flushed_ gains, so bytes_written() and later node addresses do not change
  // across a flush.
  flushed_ += buf_.size();
  buf_.clear();
  return {};
}

Result<uint64_t> FstBuilder::finish() {
  VL_CHECK(!finished_, "FstBuilder::finish called twice");
  finished_ = true;
  VL_TRY(compile_down_to(1));
  uint64_t root = fst::kEmptyAddress;
  // Without keys the root is not final and has no transitions, and compile() would write a node
  // for it. A lone empty key with value 0 also ends with root 0; num_keys_ tells the two apart.
  if (num_keys_ > 0) {
    VL_TRY_ASSIGN(root, compile(stack_[0].node));
  }
  put_u64_le(buf_, num_keys_);
  put_u64_le(buf_, root);
  VL_TRY(sink_->write(buf_));
  flushed_ += buf_.size();
  buf_.clear();
  return flushed_;
}

}  // namespace vorlane
