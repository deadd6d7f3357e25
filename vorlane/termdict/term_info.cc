/*
 * Converts a TermInfo to and from its fixed 28-byte form. Spans are stored as start and length, so
 * writing subtracts and reading adds the start back. The field order in serialize() and the byte
 * offsets in deserialize() must change together.
 */
#include "vorlane/termdict/term_info.h"

#include <limits>
#include <string>

namespace vorlane {
namespace {

uint32_t checked_len(const ByteRange& span, const char* what) {
  // Tested first because len() is unsigned: a start of 8 with an end of 5 would wrap to nearly
  // 2^64.
  VL_CHECK(span.end >= span.start, std::string(what) + " span ends before it starts");
  VL_CHECK(
      span.len() <= std::numeric_limits<uint32_t>::max(),
      std::string(what) + " span of " + std::to_string(span.len()) + " bytes does not fit 32 bits");
  return uint32_t(span.len());
}

}  // namespace

void TermInfo::serialize(Bytes& out) const {
  put_u32_le(out, doc_freq);
  put_u64_le(out, postings_span.start);
  put_u32_le(out, checked_len(postings_span, "postings"));
  put_u64_le(out, positions_span.start);
  put_u32_le(out, checked_len(positions_span, "positions"));
}

TermInfo TermInfo::deserialize(ByteSpan bytes) {
  VL_CHECK(bytes.size() >= kSerializedSize, "term info needs 28 bytes");
  const uint8_t* p = bytes.data();
  TermInfo info;
  info.doc_freq = decode_u32_le(p);
  info.postings_span.start = decode_u64_le(p + 4);
  info.postings_span.end = info.postings_span.start + decode_u32_le(p + 12);
  info.positions_span.start = decode_u64_le(p + 16);
  info.positions_span.end = info.positions_span.start + decode_u32_le(p + 24);
  return info;
}

}  // namespace vorlane
