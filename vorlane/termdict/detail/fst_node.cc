/*
 * Decodes one compiled FST node by reading backwards from its address: the state byte has the
 * highest offset, and sizes, inputs, target deltas and outputs lie below it. decode() must succeed
 * first; it checks the extent of the whole node once and records offsets that the accessors then
 * use without checking again. Stored targets are distances below the node's start, checked by
 * target_of when they are turned into addresses.
 */
#include "vorlane/termdict/detail/fst_node.h"

#include <cstring>

#include "vorlane/termdict/fst_format.h"

namespace vorlane::detail {

using fst::kHeaderSize;

// Zero bytes read as 0, which is how an omitted output or delta gets its value. Bytes 34 12 (hex)
// give 0x1234. More than 8 bytes would shift past 64 bits, so decode() refuses such widths.
uint64_t FstNode::read_le(uint64_t at, uint8_t nbytes) const {
  uint64_t v = 0;
  for (uint8_t i = 0; i < nbytes; ++i) {
    v |= uint64_t(data_[at + i]) << (8 * i);
  }
  return v;
}

// Targets must lie below the node (children are written first) and past the header; the
// check also rules out cycles, so every walk from the root ends.
bool FstNode::target_of(uint64_t delta, uint64_t& target) const {
  // No node can be its own child, so a distance of 0 is free to mean the empty final node.
  if (delta == 0) {
    target = fst::kEmptyAddress;
    return true;
  }
  // start_ is never below the header size for a node with transitions, so the subtraction cannot
  // wrap. The largest delta allowed lands exactly on the first byte after the header.
  if (delta > start_ - kHeaderSize) return false;
  target = start_ - delta;
  return true;
}

bool FstNode::decode(ByteSpan fst, uint64_t addr) {
  data_ = fst.data();
  // This address stands for a final node without transitions that takes no bytes, so it must be
  // handled before the range check, which would reject it.
  if (addr == fst::kEmptyAddress) {
    kind_ = Kind::kEmptyFinal;
    is_final_ = true;
    final_output_ = 0;
    num_trans_ = 0;
    start_ = 0;
    return true;
  }
  if (fst.size() < fst::kEmptySize || addr < kHeaderSize ||
      addr >= fst.size() - fst::kTrailerSize) {
    return false;
  }
  // `pos` walks backwards; `avail` is how many node bytes lie before it.
  uint64_t pos = addr;
  const uint8_t state = data_[pos];
  auto avail = [&pos] { return pos - kHeaderSize; };

  if ((state & fst::kStateOneNext) == fst::kStateOneNext ||
      (state & fst::kStateOneNext) == fst::kStateOne) {
    const bool next = (state & fst::kStateOneNext) == fst::kStateOneNext;
    const uint8_t code = state & fst::kCodeMask;
    is_final_ = false;
    final_output_ = 0;
    num_trans_ = 1;
    // A nonzero code names a common input byte directly; zero means the byte is stored just below
    // the state.
    if (code != 0) {
      one_input_ = fst::common_input(code);
    } else {
      if (avail() < 1) return false;
      one_input_ = data_[--pos];
    }
    if (next) {
      kind_ = Kind::kOneNext;
      start_ = pos;
      one_output_ = 0;
      if (start_ <= kHeaderSize) return false;
      // A node's address is that of its last byte, so a child written immediately before this node
      // is found one byte below its start, and no delta is stored.
      one_target_ = start_ - 1;
      return true;
    }
    kind_ = Kind::kOne;
    if (avail() < 1) return false;
    const uint8_t sizes = data_[--pos];
    // One byte packs both widths: 0x21 means a 1-byte output and a 2-byte delta. A nibble can
    // reach 15, hence the test against 8.
    const uint8_t osize = sizes & 0x0F;
    const uint8_t dsize = sizes >> 4;
    if (osize > 8 || dsize > 8 || avail() < uint64_t(osize) + dsize) return false;
    pos -= dsize;
    const uint64_t delta = read_le(pos, dsize);
    pos -= osize;
    one_output_ = read_le(pos, osize);
    // Must be set before target_of, which measures the delta from it.
    start_ = pos;
    return target_of(delta, one_target_);
  }

  kind_ = Kind::kAny;
  is_final_ = (state & fst::kStateAnyFinal) != 0;
  num_trans_ = state & fst::kCodeMask;
  if (num_trans_ == 0) {
    if (avail() < 1) return false;
    const uint8_t count = data_[--pos];
    // A count of 1 would have fitted in the state byte, so here it stands for 256, which one byte
    // cannot hold.
    num_trans_ = count == 1 ? 256 : count;
  }
  if (avail() < 1) return false;
  const uint8_t sizes = data_[--pos];
  osize_ = sizes & 0x0F;
  dsize_ = sizes >> 4;
  if (osize_ > 8 || dsize_ > 8) return false;
  const bool has_table = num_trans_ > fst::kTableThreshold;
  const uint64_t final_bytes = is_final_ ? osize_ : 0;
  // For example, 3 transitions with 2-byte deltas and 1-byte outputs and no table take 3 * 4 = 12
  // bytes, and a final output adds 1. The single check below covers all the subtractions that
  // follow.
  const uint64_t body = (has_table ? 256 : 0) + uint64_t(num_trans_) * (1 + dsize_ + osize_);
  if (avail() < body + final_bytes) return false;
  if (has_table) {
    pos -= 256;
    table_ = pos;
  } else {
    table_ = 0;
  }
  pos -= num_trans_;
  inputs_ = pos;
  pos -= uint64_t(num_trans_) * (dsize_ + osize_);
  pos -= final_bytes;
  start_ = pos;
  final_output_ = final_bytes > 0 ? read_le(pos, osize_) : 0;
  return true;
}

uint8_t FstNode::input(uint32_t i) const {
  if (kind_ != Kind::kAny) return one_input_;
  // Inputs are stored last transition first: of 3, transition 0 is at inputs_ + 2.
  return data_[inputs_ + num_trans_ - 1 - i];
}

bool FstNode::transition(uint32_t i, FstTransition& out) const {
  if (kind_ != Kind::kAny) {
    out = {one_input_, one_output_, one_target_};
    return true;
  }
  // Deltas sit right before the inputs and outputs right before the deltas, each area
  // in reverse transition order.
  const uint32_t rev = num_trans_ - 1 - i;
  const uint64_t deltas = inputs_ - uint64_t(num_trans_) * dsize_;
  const uint64_t outputs = deltas - uint64_t(num_trans_) * osize_;
  out.input = data_[inputs_ + rev];
  out.output = read_le(outputs + uint64_t(rev) * osize_, osize_);
  return target_of(read_le(deltas + uint64_t(rev) * dsize_, dsize_), out.target);
}

int FstNode::find_input(uint8_t byte) const {
  switch (kind_) {
    case Kind::kEmptyFinal:
      return -1;
    case Kind::kOneNext:
    case Kind::kOne:
      return one_input_ == byte ? 0 : -1;
    case Kind::kAny:
      break;
  }
  if (table_ != 0) {
    const uint32_t i = data_[table_ + byte];
    // A damaged table must not send a lookup to a transition on another byte.
    return i < num_trans_ && input(i) == byte ? int(i) : -1;
  }
  const void* hit = std::memchr(data_ + inputs_, byte, num_trans_);
  if (hit == nullptr) return -1;
  const uint64_t at = uint64_t(static_cast<const uint8_t*>(hit) - data_);
  // Turns the reversed position back into an index: of 3 transitions, a hit at inputs_ is
  // transition 2.
  return int(num_trans_ - 1 - (at - inputs_));
}

}  // namespace vorlane::detail
