/*
 * Converts skip entries to and from bytes; both directions go through the same field order and
 * leave out the same parts for a given option, so they must change together with skip_entry_size.
 */
#include "vorlane/postings/postings_format.h"

#include <algorithm>

#include "vorlane/postings/block_codec.h"

namespace vorlane::postings_format {

void write_skip_entry(const SkipEntry& entry, IndexRecordOption option, Bytes& out) {
  put_u32_le(out, entry.last_doc);
  // A width of at most 32 fits in the low 6 bits, leaving bit 6 for the flag: width 7 is stored as
  // 0x47 when strictly sorted.
  put_u8(out, uint8_t(entry.doc_bits | (entry.strictly_sorted ? kStrictlySortedFlag : 0)));
  if (has_freq(option)) {
    put_u8(out, entry.tf_bits);
    if (has_positions(option)) put_u32_le(out, entry.tf_sum);
    put_u8(out, entry.block_max_fieldnorm_id);
    put_u8(out, uint8_t(std::min(entry.block_max_tf, kMaxStoredBlockMaxTf)));
  }
}

Result<SkipEntry> read_skip_entry(ByteSpan bytes, IndexRecordOption option) {
  SkipEntry entry;
  entry.last_doc = decode_u32_le(bytes.data());
  entry.doc_bits = bytes[4] & kBitWidthMask;
  entry.strictly_sorted = (bytes[4] & kStrictlySortedFlag) != 0;
  if (has_freq(option)) {
    entry.tf_bits = bytes[5];
    size_t at = 6;
    // The block-max bytes sit at offsets 6 and 7 without positions, and at 10 and 11 after the
    // 4-byte sum.
    if (has_positions(option)) {
      entry.tf_sum = decode_u32_le(bytes.data() + at);
      at += 4;
    }
    entry.block_max_fieldnorm_id = bytes[at];
    const uint32_t stored_tf = bytes[at + 1];
    // A frequency of 300 is stored as 255 and reads as unbounded, as does exactly 255; 254 comes
    // back unchanged.
    entry.block_max_tf = stored_tf == kMaxStoredBlockMaxTf ? kUnboundedTf : stored_tf;
  }
  // The mask still lets doc_bits reach 63, and tf_bits is a whole byte, so both need the check.
  if (entry.doc_bits > kMaxBitWidth || entry.tf_bits > kMaxBitWidth) {
    return Error::data_corrupted("postings skip entry has bit widths " +
                                 std::to_string(entry.doc_bits) + " and " +
                                 std::to_string(entry.tf_bits) + ", at most 32 expected");
  }
  return entry;
}

}  // namespace vorlane::postings_format
