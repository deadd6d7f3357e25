/*
 * Encodes, parses and checks the footer that follows a file's body. On the write side FooterProxy
 * forwards the body while it updates a running checksum, then appends the encoded footer when
 * terminated. On the read side extract_footer() works backwards from the end of the file, through
 * magic, length and JSON, to find where the body stops. Judging the format version is a separate
 * step that callers must make themselves.
 */
#include "vorlane/directory/footer_format.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include "vorlane/core/crc32.h"

namespace vorlane {
namespace {

// Accepts whole numbers from 0 to 4294967295. A negative, fractional or quoted number is reported
// as a wrong type, apart from the error for a missing key.
Result<uint32_t> get_u32(const rapidjson::Value& object, const char* key) {
  const auto it = object.FindMember(key);
  if (it == object.MemberEnd()) {
    return Error::io(std::string("Footer JSON has no field `") + key + "`");
  }
  if (!it->value.IsUint()) {
    return Error::io(std::string("Footer JSON field `") + key + "` is not a u32");
  }
  return uint32_t(it->value.GetUint());
}

}  // namespace

std::string footer_json(const Footer& footer) {
  const Version& v = footer.version;
  // The values are all unsigned integers, so nothing here needs JSON escaping.
  return "{\"version\":{\"major\":" + std::to_string(v.major) +
         ",\"minor\":" + std::to_string(v.minor) + ",\"patch\":" + std::to_string(v.patch) +
         ",\"index_format_version\":" + std::to_string(v.index_format_version) +
         "},\"crc\":" + std::to_string(footer.crc) + "}";
}

// For version 0.16.0, format 6 and a crc of 0, the JSON takes 77 bytes and the whole footer 85.
Bytes encode_footer(const Footer& footer) {
  const std::string json = footer_json(footer);
  Bytes out;
  out.reserve(json.size() + kFooterTrailerSize);
  put_bytes(out, json);
  // The length comes after the JSON because a reader starts from the end of the file and must know
  // the length before it can locate the JSON.
  put_u32_le(out, uint32_t(json.size()));
  put_u32_le(out, kFooterMagic);
  return out;
}

Result<Footer> parse_footer_json(ByteSpan json) {
  rapidjson::Document doc;
  // The size is passed because the bytes are a piece of a file, with no terminating NUL.
  doc.Parse(reinterpret_cast<const char*>(json.data()), json.size());
  if (doc.HasParseError()) {
    return Error::io(std::string("Footer JSON cannot be parsed: ") +
                     rapidjson::GetParseError_En(doc.GetParseError()) + " at offset " +
                     std::to_string(doc.GetErrorOffset()));
  }
  if (!doc.IsObject()) {
    return Error::io("Footer JSON is not an object");
  }
  const auto version = doc.FindMember("version");
  // The type is tested before get_u32() looks for members, since FindMember() may only be called
  // on an object.
  if (version == doc.MemberEnd() || !version->value.IsObject()) {
    return Error::io("Footer JSON has no object `version`");
  }
  Footer footer;
  VL_TRY_ASSIGN(footer.version.major, get_u32(version->value, "major"));
  VL_TRY_ASSIGN(footer.version.minor, get_u32(version->value, "minor"));
  VL_TRY_ASSIGN(footer.version.patch, get_u32(version->value, "patch"));
  VL_TRY_ASSIGN(footer.version.index_format_version,
                get_u32(version->value, "index_format_version"));
  VL_TRY_ASSIGN(footer.crc, get_u32(doc, "crc"));
  return footer;
}

Result<std::pair<FileSlice, Footer>> extract_footer(const FileSlice& file) {
  const size_t len = file.size();
  // Each size check comes before the read that depends on it: 4 bytes for the magic, 8 for the
  // trailer, then the full footer.
  if (len < 4) {
    return Error::io(
        "File corrupted. The file is smaller than 4 bytes (len=" + std::to_string(len) + ").");
  }
  // Tested before the length is used, so a file of another kind is reported as a magic mismatch
  // and not as a strange footer length.
  const uint32_t magic = decode_u32_le(file.data() + len - 4);
  if (magic != kFooterMagic) {
    return Error::io(
        "Footer magic byte mismatch. File corrupted or index was created using old an vorlane "
        "version which is not supported anymore. Please use vorlane 0.15 or above to recreate "
        "the index.");
  }
  // A file of 4 to 7 bytes has a magic but no room for the length before it.
  if (len < kFooterTrailerSize) {
    return Error::io("File corrupted. The file is smaller than it's footer bytes (len=" +
                     std::to_string(kFooterTrailerSize) + ").");
  }
  const uint32_t json_len = decode_u32_le(file.data() + len - kFooterTrailerSize);
  // The length comes from the file and may be garbage, so it is limited before any offset is
  // computed from it.
  if (json_len > kMaxFooterJsonLen) {
    return Error::io("Footer seems invalid as it suggests a footer len of " +
                     std::to_string(json_len) +
                     ". File is corrupted, or the index was created with a different & old "
                     "version of vorlane.");
  }
  const size_t total_footer_len = size_t(json_len) + kFooterTrailerSize;
  if (len < total_footer_len) {
    return Error::io("File corrupted. The file is smaller than it's footer bytes (len=" +
                     std::to_string(total_footer_len) + ").");
  }
  // With a file of 1085 bytes and a JSON length of 77, the footer takes 85 bytes and the body is
  // the first 1000. A file that is only a footer gives a body of 0 bytes, which is valid.
  const size_t body_len = len - total_footer_len;
  VL_TRY_ASSIGN(Footer footer, parse_footer_json(file.span().subspan(body_len, json_len)));
  return std::pair{file.slice_to(body_len), footer};
}

Result<void> check_footer_version(const Footer& footer) {
  const uint32_t index_version = footer.version.index_format_version;
  if (index_version >= kOldestReadableIndexFormatVersion && index_version <= kIndexFormatVersion) {
    return {};
  }
  // The suggested release comes from the footer itself: a file of format 7 written by engine
  // 0.17.2 leads to the advice "0.17.x".
  return Error::incompatible(
      "Library version: " + std::to_string(kEngineVersion.index_format_version) +
      ", index version: " + std::to_string(index_version) +
      ". Change vorlane to a version compatible with index format " +
      std::to_string(index_version) + " (e.g. " + std::to_string(footer.version.major) + "." +
      std::to_string(footer.version.minor) + ".x) and rebuild your project.");
}

Result<void> FooterProxy::write(ByteSpan data) {
  VL_CHECK(!terminated_, "write after terminate");
  VL_TRY(inner_->write(data));
  // Updated only after the inner writer has accepted the data, so a failed write leaves the
  // checksum as it was.
  crc_ = crc32(data, crc_);
  return {};
}

Result<void> FooterProxy::flush() {
  VL_CHECK(!terminated_, "flush after terminate");
  return inner_->flush();
}

Result<void> FooterProxy::terminate() {
  VL_CHECK(!terminated_, "terminate called twice");
  // Set before the writes below, which can fail, so that a second attempt trips the check above
  // and does not append another footer.
  terminated_ = true;
  const Bytes footer = encode_footer(Footer{kEngineVersion, crc_});
  // Goes straight to the inner writer and not through write(), because the checksum covers the
  // body alone.
  VL_TRY(inner_->write(footer));
  return inner_->terminate();
}

}  // namespace vorlane
