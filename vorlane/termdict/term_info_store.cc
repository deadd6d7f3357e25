/*
 * Stores a field's term infos in bit-packed blocks and reads one back by ordinal without unpacking
 * its neighbours. The writer gathers entries until a block is full, then appends a fixed-size
 * record to meta_ and the packed differences from the block's first entry to data_; serialize()
 * joins both areas behind a header. open() validates the header and each record once, and get()
 * relies on that, going from ordinal to record to bit position. The packing order in flush_block()
 * and the reading order in get() must match.
 */
#include "vorlane/termdict/term_info_store.h"

#include <string>

#include "vorlane/core/bitpacker.h"
#include "vorlane/termdict/term_info_store_format.h"

namespace vorlane {

using term_info_store::kBlockLen;
using term_info_store::kBlockMetaSize;
using term_info_store::kHeaderSize;
using term_info_store::kMaxWidth;

void TermInfoStoreWriter::write_term_info(const TermInfo& info) {
  block_.push_back(info);
  ++num_terms_;
  if (block_.size() == kBlockLen) flush_block();
}

void TermInfoStoreWriter::flush_block() {
  if (block_.empty()) return;
  const TermInfo& ref = block_.front();
  const TermInfo& last = block_.back();
  for (const TermInfo& info : block_) {
    // Offsets are stored as unsigned differences from the first entry, so a smaller start would
    // wrap. Bounding each start by the last end keeps it within the width computed from that end.
    VL_CHECK(info.postings_span.start >= ref.postings_span.start &&
                 info.positions_span.start >= ref.positions_span.start &&
                 last.postings_span.end >= info.postings_span.start &&
                 last.positions_span.end >= info.positions_span.start,
             "term infos of a block must come in increasing offset order");
  }
  uint32_t max_doc_freq = 0;
  // Starts at 1 because the first entry's doc_freq sits unpacked in the reference.
  for (size_t i = 1; i < block_.size(); ++i) {
    max_doc_freq = std::max(max_doc_freq, block_[i].doc_freq);
  }
  const uint8_t doc_freq_width = bits_needed(max_doc_freq);
  // The last end is the largest offset packed, so its width fits the starts too: a first start of
  // 1000 and a last end of 1900 give 900, which needs 10 bits.
  const uint8_t postings_width = bits_needed(last.postings_span.end - ref.postings_span.start);
  const uint8_t positions_width = bits_needed(last.positions_span.end - ref.positions_span.start);
  VL_CHECK(postings_width <= kMaxWidth && positions_width <= kMaxWidth,
           "term offsets of a block span more than 2^56 bytes");

  // Must be taken before the packer appends anything, since the current size of data_ is where
  // this block begins.
  put_u64_le(meta_, data_.size());
  ref.serialize(meta_);
  put_u8(meta_, doc_freq_width);
  put_u8(meta_, postings_width);
  put_u8(meta_, positions_width);

  BitPacker packer;
  for (size_t i = 1; i < block_.size(); ++i) {
    const TermInfo& info = block_[i];
    packer.write(info.postings_span.start - ref.postings_span.start, postings_width, data_);
    packer.write(info.positions_span.start - ref.positions_span.start, positions_width, data_);
    packer.write(info.doc_freq, doc_freq_width, data_);
  }
  // Entries carry no ends of their own; this pair stands where a further entry's starts would be,
  // so get() reads the last entry like the others.
  packer.write(last.postings_span.end - ref.postings_span.start, postings_width, data_);
  packer.write(last.positions_span.end - ref.positions_span.start, positions_width, data_);
  packer.flush(data_);
  block_.clear();
}

void TermInfoStoreWriter::serialize(Bytes& out) {
  // Call this after the last term: it may close a block of fewer than 256 entries, and get() finds
  // blocks by dividing the ordinal by 256.
  flush_block();
  put_u64_le(out, meta_.size());
  put_u64_le(out, num_terms_);
  put_bytes(out, meta_);
  put_bytes(out, data_);
}

Result<uint64_t> TermInfoStoreWriter::serialize(Write& out) {
  Bytes bytes;
  serialize(bytes);
  VL_TRY(out.write(bytes));
  return uint64_t(bytes.size());
}

Result<TermInfoStore> TermInfoStore::open(const OwnedBytes& bytes) {
  if (bytes.size() < kHeaderSize) {
    return Error::data_corrupted("term info store of " + std::to_string(bytes.size()) +
                                 " bytes is shorter than its 16-byte header");
  }
  const uint64_t meta_len = decode_u64_le(bytes.data());
  const uint64_t num_terms = decode_u64_le(bytes.data() + 8);
  // Subtracting from the size, already known to cover the header, avoids the overflow that adding
  // a huge meta_len could cause.
  if (meta_len > bytes.size() - kHeaderSize) {
    return Error::data_corrupted("term info store block meta of " + std::to_string(meta_len) +
                                 " bytes runs past the store's " + std::to_string(bytes.size()) +
                                 " bytes");
  }
  // Rounds up without adding to num_terms, which could overflow: 600 terms give 2 full blocks plus
  // 1, hence 117 bytes of meta.
  const uint64_t num_blocks = num_terms / kBlockLen + (num_terms % kBlockLen != 0 ? 1 : 0);
  if (meta_len % kBlockMetaSize != 0 || meta_len / kBlockMetaSize != num_blocks) {
    return Error::data_corrupted("term info store of " + std::to_string(num_terms) + " terms has " +
                                 std::to_string(meta_len) + " bytes of block meta, expected " +
                                 std::to_string(num_blocks) + " x 39");
  }
  TermInfoStore store;
  store.meta_ = bytes.slice(kHeaderSize, kHeaderSize + meta_len);
  store.data_ = bytes.slice_from(kHeaderSize + meta_len);
  store.num_terms_ = num_terms;
  for (uint64_t block = 0; block < num_blocks; ++block) {
    const uint8_t* meta = store.meta_.data() + block * kBlockMetaSize;
    const uint64_t offset = decode_u64_le(meta);
    const uint8_t* widths = meta + 8 + TermInfo::kSerializedSize;
    if (offset > store.data_.size()) {
      return Error::data_corrupted("term info block " + std::to_string(block) +
                                   " starts at data offset " + std::to_string(offset) +
                                   ", past the data's " + std::to_string(store.data_.size()) +
                                   " bytes");
    }
    for (int i = 0; i < 3; ++i) {
      if (widths[i] > kMaxWidth) {
        return Error::data_corrupted("term info block " + std::to_string(block) +
                                     " has bit width " + std::to_string(widths[i]) +
                                     ", expected at most 56");
      }
    }
  }
  return store;
}

TermInfo TermInfoStore::get(TermOrdinal ord) const {
  if (ord >= num_terms_) return TermInfo{};
  const uint8_t* meta = meta_.data() + (ord / kBlockLen) * kBlockMetaSize;
  const TermInfo ref = TermInfo::deserialize(ByteSpan(meta + 8, TermInfo::kSerializedSize));
  const uint64_t inner = ord % kBlockLen;
  // The reference is stored whole, ends included, so the first entry needs no packed data.
  if (inner == 0) return ref;

  // open() checked the offset and widths; reads past the data come back as zero bits.
  const ByteSpan data = data_.span().subspan(decode_u64_le(meta));
  const uint8_t* widths = meta + 8 + TermInfo::kSerializedSize;
  const BitUnpacker doc_freq(widths[0]);
  const BitUnpacker postings(widths[1]);
  const BitUnpacker positions(widths[2]);
  const uint64_t entry_bits = uint64_t(widths[0]) + widths[1] + widths[2];
  // Packed entries begin with the block's second term, hence the minus one. Ordinal 600 is in
  // block 2 at inner 88; with widths 3, 10 and 8 an entry takes 21 bits and this one starts at bit
  // 87 * 21 = 1827.
  uint64_t bit = (inner - 1) * entry_bits;

  TermInfo info;
  info.postings_span.start = ref.postings_span.start + postings.get_at_bit(bit, data);
  bit += widths[1];
  info.positions_span.start = ref.positions_span.start + positions.get_at_bit(bit, data);
  bit += widths[2];
  info.doc_freq = uint32_t(doc_freq.get_at_bit(bit, data));
  bit += widths[0];
  // The next entry (or the trailing end pair) starts with this entry's ends.
  info.postings_span.end = ref.postings_span.start + postings.get_at_bit(bit, data);
  bit += widths[1];
  info.positions_span.end = ref.positions_span.start + positions.get_at_bit(bit, data);
  return info;
}

}  // namespace vorlane
