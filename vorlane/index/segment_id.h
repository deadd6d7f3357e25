#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "vorlane/core/result.h"

namespace vorlane {

// The identity of a segment: a random version-4 UUID. Written as 32 lowercase hexadecimal
// digits in file names and as a hyphenated UUID in meta.json. Cheap to copy.
class SegmentId {
 public:
  using Bytes16 = std::array<uint8_t, 16>;

  // A new random id. Thread-safe.
  static SegmentId generate_random();
  static SegmentId from_bytes(const Bytes16& bytes) { return SegmentId(bytes); }
  // Accepts 32 hexadecimal digits, with or without the hyphens of the 8-4-4-4-12 form.
  // Fails with kInvalidArgument "invalid segment id `{text}`".
  static Result<SegmentId> from_uuid_string(std::string_view text);

  const Bytes16& bytes() const { return bytes_; }
  // 32 lowercase hexadecimal digits, as in file names.
  std::string uuid_string() const;
  // The hyphenated 36-character form, as in meta.json.
  std::string hyphenated() const;
  // The first 8 hexadecimal digits, for logs.
  std::string short_uuid_string() const { return uuid_string().substr(0, 8); }

  friend auto operator<=>(const SegmentId&, const SegmentId&) = default;

 private:
  explicit SegmentId(const Bytes16& bytes) : bytes_(bytes) {}
  Bytes16 bytes_;
};

}  // namespace vorlane

template <>
struct std::hash<vorlane::SegmentId> {
  size_t operator()(const vorlane::SegmentId& id) const noexcept {
    size_t h = 0;
    for (const uint8_t b : id.bytes())
      h = h * 131 + b;
    return h;
  }
};
