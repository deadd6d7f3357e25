#pragma once

// Footer that closes every file written through the managed directory.
// Layout, in file order:
//
//   file        := body footer_json json_len magic
//   footer_json := compact JSON, keys in this order:
//                  {"version":{"major":u32,"minor":u32,"patch":u32,
//                              "index_format_version":u32},"crc":u32}
//                  crc = CRC-32/IEEE (zlib) of all bytes of body
//   json_len    := u32 little-endian, byte length of footer_json (at most kMaxFooterJsonLen)
//   magic       := u32 little-endian, always kFooterMagic
//
// Readers strip the footer and see only the body. The CRC is not checked on every read,
// only on explicit validation.

#include <cstdint>
#include <string>
#include <utility>

#include "vorlane/core/bytes.h"
#include "vorlane/core/write.h"

namespace vorlane {

inline constexpr uint32_t kFooterMagic = 1337;
inline constexpr uint32_t kIndexFormatVersion = 6;                // written by this build
inline constexpr uint32_t kOldestReadableIndexFormatVersion = 4;  // 4, 5 and 6 are readable
inline constexpr uint32_t kMaxFooterJsonLen = 50000;
inline constexpr size_t kFooterTrailerSize = 2 * sizeof(uint32_t);  // json_len + magic

// The engine's own version plus the index format it writes.
struct Version {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t patch = 0;
  uint32_t index_format_version = 0;

  friend bool operator==(const Version&, const Version&) = default;
};

// The version of this build of the engine.
inline constexpr Version kEngineVersion{0, 16, 0, kIndexFormatVersion};

struct Footer {
  Version version;
  uint32_t crc = 0;

  friend bool operator==(const Footer&, const Footer&) = default;
};

// The compact footer JSON, without the trailing length and magic.
std::string footer_json(const Footer& footer);

// footer_json + json_len + magic, ready to append to a body.
Bytes encode_footer(const Footer& footer);

// Parses the footer JSON. Unknown keys are ignored. Fails with kIo when the text is not
// JSON of the expected shape.
Result<Footer> parse_footer_json(ByteSpan json);

// Splits `file` into its body and footer. Reads nothing outside `file`. Fails with kIo
// carrying the corruption text ("File corrupted. ...", "Footer magic byte mismatch. ...",
// "Footer seems invalid ..."). Does not check the version (see check_footer_version).
// The returned body shares the owner of `file`.
Result<std::pair<FileSlice, Footer>> extract_footer(const FileSlice& file);

// Fails with kIncompatible ("Library version: ..., index version: ...") unless the
// footer's index format version is between 4 and 6.
Result<void> check_footer_version(const Footer& footer);

// A writer that passes every byte on to `inner` while computing its CRC-32, and appends
// the footer before terminating `inner`. Not thread-safe.
class FooterProxy : public TerminatingWrite {
 public:
  explicit FooterProxy(WritePtr inner) : inner_(std::move(inner)) {}

  Result<void> write(ByteSpan data) override;
  Result<void> flush() override;
  Result<void> terminate() override;
  using Write::write;

 private:
  WritePtr inner_;
  uint32_t crc_ = 0;
  bool terminated_ = false;
};

}  // namespace vorlane
