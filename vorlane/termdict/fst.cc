#include "vorlane/termdict/fst.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "vorlane/termdict/fst_format.h"

namespace vorlane {

using detail::FstNode;
using detail::FstTransition;

namespace {

int compare_keys(ByteSpan a, ByteSpan b) {
  const size_t n = std::min(a.size(), b.size());
  const int c = n == 0 ? 0 : std::memcmp(a.data(), b.data(), n);
  if (c != 0) return c;
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

Error open_error(const std::string& what) {
  return Error::data_corrupted("Error opening FST: " + what);
}

}  // namespace

Result<Fst> Fst::open(OwnedBytes data) {
  const uint64_t size = data.size();
  if (size < fst::kEmptySize) {
    return open_error("the data is " + std::to_string(size) +
                      " bytes long, an FST takes at least 32");
  }
  const uint64_t version = decode_u64_le(data.data());
  if (version < fst::kOldestReadableVersion || version > fst::kVersion) {
    return open_error("expected API version 1 or 2, got " + std::to_string(version));
  }
  const uint64_t type = decode_u64_le(data.data() + 8);
  if (type != fst::kType) {
    return open_error("expected type 0, got " + std::to_string(type));
  }
  Fst f;
  f.num_keys_ = decode_u64_le(data.data() + size - 16);
  f.root_ = decode_u64_le(data.data() + size - 8);
  if (f.root_ == fst::kEmptyAddress && size != fst::kEmptySize) {
    return open_error("root address 0 in an FST of " + std::to_string(size) +
                      " bytes, only an FST without nodes may have it");
  }
  if (f.root_ != fst::kEmptyAddress &&
      (f.root_ < fst::kHeaderSize || f.root_ >= size - fst::kTrailerSize)) {
    return open_error("root address " + std::to_string(f.root_) +
                      " lies outside the nodes of an FST of " + std::to_string(size) + " bytes");
  }
  f.data_ = std::move(data);
  return f;
}

std::optional<uint64_t> Fst::get(ByteSpan key) const {
  if (num_keys_ == 0) return std::nullopt;
  FstNode node;
  if (!this->node(root_, node)) return std::nullopt;
  uint64_t output = 0;
  for (const uint8_t byte : key) {
    const int i = node.find_input(byte);
    FstTransition t;
    if (i < 0 || !node.transition(uint32_t(i), t)) return std::nullopt;
    output += t.output;
    if (!this->node(t.target, node)) return std::nullopt;
  }
  if (!node.is_final()) return std::nullopt;
  return output + node.final_output();
}

bool Fst::ord_to_key(uint64_t ord, Bytes& key) const {
  key.clear();
  if (num_keys_ == 0) return false;
  uint64_t addr = root_;
  uint64_t sum = 0;
  // Every transition leads to a smaller address, so the walk ends; the bound only
  // makes that visible.
  for (size_t depth = 0; depth <= data_.size(); ++depth) {
    FstNode node;
    if (!this->node(addr, node)) return false;
    if (node.is_final() && sum + node.final_output() == ord) return true;
    // A transition's cumulative output is the smallest ordinal below it, so the key
    // lies under the last transition that does not overshoot.
    FstTransition t;
    bool found = false;
    for (uint32_t i = node.num_trans(); i-- > 0;) {
      if (!node.transition(i, t)) return false;
      if (sum + t.output <= ord) {
        found = true;
        break;
      }
    }
    if (!found) return false;
    sum += t.output;
    key.push_back(t.input);
    addr = t.target;
  }
  return false;
}

FstStream Fst::stream(KeyBound lower, KeyBound upper) const {
  return FstStream(*this, std::move(lower), std::move(upper));
}

FstStream::FstStream(Fst fst, KeyBound lower, KeyBound upper)
    : fst_(std::move(fst)), upper_(std::move(upper)) {
  // Between two keys a walk of a sound FST pops at most one path and pushes one; a path
  // has at most one node per byte of the FST.
  step_budget_ = 4 * (uint64_t(fst_.size_in_bytes()) + 2) + lower.key.size();
  if (fst_.num_keys() == 0) {
    done_ = true;
    return;
  }
  Frame root;
  if (!fst_.node(fst_.root_addr(), root.node)) {
    fail("root node at " + std::to_string(fst_.root_addr()) + " is damaged");
    return;
  }
  stack_.push_back(root);
  seek_lower(lower);
}

bool FstStream::fail(const std::string& what) {
  status_ = Error::data_corrupted("FST stream: " + what);
  done_ = true;
  stack_.clear();
  return false;
}

bool FstStream::push(const FstNode& parent, uint32_t index, uint64_t output) {
  FstTransition t;
  Frame child;
  if (!parent.transition(index, t) || !fst_.node(t.target, child.node)) {
    return fail("damaged node below key of " + std::to_string(key_.size()) + " bytes");
  }
  // Keys come out in order only while every node's transitions rise; a damaged node
  // would otherwise hand a merge or a range its keys out of order.
  if (index > 0 && parent.input(index - 1) >= t.input) {
    return fail("transitions out of order below key of " + std::to_string(key_.size()) + " bytes");
  }
  child.output = output + t.output;
  child.bytes = 1;
  stack_.push_back(child);
  key_.push_back(t.input);
  return true;
}

// A node that is not final and has one transition (a long key's unique tail is a chain
// of them) has nothing to report and nothing to come back to: the top frame moves on to
// its child instead of pushing a frame per byte.
bool FstStream::follow_chain() {
  Frame& top = stack_.back();
  while (!top.node.is_final() && top.node.num_trans() == 1) {
    if (++steps_ > step_budget_) return fail("no key within " + std::to_string(steps_) + " steps");
    FstTransition t;
    if (!top.node.transition(0, t) || !fst_.node(t.target, top.node)) {
      return fail("damaged node below key of " + std::to_string(key_.size()) + " bytes");
    }
    top.output += t.output;
    key_.push_back(t.input);
    ++top.bytes;
  }
  return true;
}

// Positions the walk on the first key at or after the lower bound: every node on the
// bound's path has reported itself already (it is a prefix, so smaller) and continues with
// the transitions after the bound's byte.
void FstStream::seek_lower(const KeyBound& lower) {
  if (lower.kind == KeyBound::Kind::kUnbounded) return;
  for (const uint8_t byte : lower.key) {
    Frame& f = stack_.back();
    f.pending = false;
    const int i = f.node.find_input(byte);
    if (i < 0) {
      uint32_t j = 0;
      while (j < f.node.num_trans() && f.node.input(j) < byte)
        ++j;
      f.next = j;
      return;
    }
    f.next = uint32_t(i) + 1;
    const FstNode parent = f.node;
    if (!push(parent, uint32_t(i), f.output)) return;
  }
  if (lower.kind == KeyBound::Kind::kExcluded) stack_.back().pending = false;
}

bool FstStream::past_upper() const {
  switch (upper_.kind) {
    case KeyBound::Kind::kUnbounded:
      return false;
    case KeyBound::Kind::kIncluded:
      return compare_keys(key_, upper_.key) > 0;
    case KeyBound::Kind::kExcluded:
      return compare_keys(key_, upper_.key) >= 0;
  }
  return false;
}

bool FstStream::advance() {
  if (done_) return false;
  steps_ = 0;
  while (!stack_.empty()) {
    if (++steps_ > step_budget_) return fail("no key within " + std::to_string(steps_) + " steps");
    Frame& f = stack_.back();
    if (f.pending) {
      f.pending = false;
      if (!f.node.is_final()) continue;
      if (past_upper()) break;
      if (++emitted_ > fst_.num_keys()) {
        return fail("more keys than the " + std::to_string(fst_.num_keys()) + " it holds");
      }
      value_ = f.output + f.node.final_output();
      return true;
    }
    if (f.next < f.node.num_trans()) {
      const uint32_t i = f.next++;
      const FstNode parent = f.node;
      if (!push(parent, i, f.output)) return false;
      if (!follow_chain()) return false;
      continue;
    }
    key_.resize(key_.size() - f.bytes);
    stack_.pop_back();
  }
  done_ = true;
  stack_.clear();
  return false;
}

}  // namespace vorlane
