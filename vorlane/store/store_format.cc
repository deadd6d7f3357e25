/*
 * Converts compressor settings to and from their names, and the store footer to and from its fixed
 * 28 bytes. Writer and reader must agree on the positions: version at 0, skip index offset at 4,
 * compressor id at 12, then padding.
 */
#include "vorlane/store/store_format.h"

namespace vorlane {

std::string_view compressor_name(Compressor compressor) {
  switch (compressor) {
    case Compressor::kNone:
      return "none";
    case Compressor::kLz4:
      return "lz4";
  }
  // Reached only by a value that is none of the enumerators.
  return "unknown";
}

std::optional<Compressor> compressor_from_name(std::string_view name) {
  if (name == "none") return Compressor::kNone;
  if (name == "lz4") return Compressor::kLz4;
  return std::nullopt;
}

void write_store_footer(const StoreFooter& footer, Bytes& out) {
  put_u32_le(out, footer.version);
  put_u64_le(out, footer.skip_index_offset);
  put_u8(out, static_cast<uint8_t>(footer.compressor));
  // The fields above take 4 + 8 + 1 = 13 bytes, leaving 15 to fill.
  out.insert(out.end(), kStoreFooterLen - 13, uint8_t{0});
}

Result<StoreFooter> read_store_footer(ByteSpan store_body) {
  if (store_body.size() < kStoreFooterLen) {
    return Error::data_corrupted("doc store of " + std::to_string(store_body.size()) +
                                 " bytes is too short for its footer");
  }
  const size_t body_len = store_body.size() - kStoreFooterLen;
  const uint8_t* p = store_body.data() + body_len;
  StoreFooter footer;
  footer.version = decode_u32_le(p);
  // Checked before the other fields are decoded, so a different version is reported as such.
  if (footer.version != kDocStoreVersion) {
    return Error::data_corrupted("actual doc store version: " + std::to_string(footer.version) +
                                 ", expected: " + std::to_string(kDocStoreVersion));
  }
  footer.skip_index_offset = decode_u64_le(p + 4);
  const uint8_t id = p[12];
  // The ids run from 0 without gaps, so one upper bound suffices to make the cast below yield a
  // named enumerator.
  if (id > static_cast<uint8_t>(Compressor::kLz4)) {
    return Error::data_corrupted("unknown compressor id " + std::to_string(id));
  }
  footer.compressor = static_cast<Compressor>(id);
  if (footer.skip_index_offset > body_len) {
    return Error::data_corrupted(
        "doc store skip index offset " + std::to_string(footer.skip_index_offset) +
        " lies beyond the end of the store at " + std::to_string(body_len));
  }
  return footer;
}

}  // namespace vorlane
