#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vorlane/core/result.h"

namespace vorlane {

using ByteSpan = std::span<const uint8_t>;
using Bytes = std::vector<uint8_t>;

inline ByteSpan as_bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}
inline std::string_view as_string_view(ByteSpan b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// Little-endian fixed-width integers. The decoders REQUIRE enough bytes; callers that
// read stored data check lengths first (or use ByteReader).
inline uint16_t decode_u16_le(const uint8_t* p) {
  return uint16_t(p[0] | (p[1] << 8));
}
inline uint32_t decode_u32_le(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;  // all supported targets are little-endian
}
inline uint64_t decode_u64_le(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
inline uint64_t decode_u64_be(const uint8_t* p) {
  return __builtin_bswap64(decode_u64_le(p));
}

inline void put_u8(Bytes& out, uint8_t v) {
  out.push_back(v);
}
inline void put_u16_le(Bytes& out, uint16_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}
inline void put_u32_le(Bytes& out, uint32_t v) {
  const size_t n = out.size();
  out.resize(n + 4);
  std::memcpy(out.data() + n, &v, 4);
}
inline void put_u64_le(Bytes& out, uint64_t v) {
  const size_t n = out.size();
  out.resize(n + 8);
  std::memcpy(out.data() + n, &v, 8);
}
inline void put_u64_be(Bytes& out, uint64_t v) {
  put_u64_le(out, __builtin_bswap64(v));
}
inline void put_bytes(Bytes& out, ByteSpan b) {
  out.insert(out.end(), b.begin(), b.end());
}
inline void put_bytes(Bytes& out, std::string_view s) {
  put_bytes(out, as_bytes(s));
}

// Read-only bytes that keep their backing storage (a memory map, a vector) alive.
// Slicing shares the owner. Copying is cheap (one reference count). Thread-safe to read.
class OwnedBytes {
 public:
  OwnedBytes() = default;
  OwnedBytes(std::shared_ptr<const void> owner, ByteSpan data)
      : owner_(std::move(owner)), data_(data) {}
  static OwnedBytes from_vector(Bytes bytes);
  static OwnedBytes from_string(std::string_view s) {
    return from_vector(Bytes(s.begin(), s.end()));
  }
  // A view that does not own its data; the caller keeps `data` alive.
  static OwnedBytes borrowed(ByteSpan data) { return OwnedBytes(nullptr, data); }

  ByteSpan span() const { return data_; }
  const uint8_t* data() const { return data_.data(); }
  size_t size() const { return data_.size(); }
  size_t len() const { return data_.size(); }
  bool empty() const { return data_.empty(); }
  uint8_t operator[](size_t i) const { return data_[i]; }
  std::string_view as_str() const { return as_string_view(data_); }

  // REQUIRES: from <= to <= size().
  OwnedBytes slice(size_t from, size_t to) const {
    return OwnedBytes(owner_, data_.subspan(from, to - from));
  }
  OwnedBytes slice_from(size_t from) const { return slice(from, size()); }
  OwnedBytes slice_to(size_t to) const { return slice(0, to); }
  // Like slice, but an error instead of a precondition when out of range.
  Result<OwnedBytes> checked_slice(size_t from, size_t to) const;
  // Splits at `n`. REQUIRES: n <= size().
  std::pair<OwnedBytes, OwnedBytes> split(size_t n) const { return {slice_to(n), slice_from(n)}; }
  void advance(size_t n) { data_ = data_.subspan(n); }

 private:
  std::shared_ptr<const void> owner_;
  ByteSpan data_;
};

// A file's bytes as a directory hands them out. The whole file is mapped or loaded,
// so a slice of it is just owned bytes.
using FileSlice = OwnedBytes;

// A cursor that never reads past its span: every read is checked and fails with
// "failed to fill whole buffer" when the data runs out. Not thread-safe.
class ByteReader {
 public:
  explicit ByteReader(ByteSpan data) : data_(data) {}

  size_t remaining() const { return data_.size() - pos_; }
  bool empty() const { return remaining() == 0; }
  size_t position() const { return pos_; }
  ByteSpan rest() const { return data_.subspan(pos_); }

  Result<uint8_t> read_u8();
  Result<uint16_t> read_u16_le();
  Result<uint32_t> read_u32_le();
  Result<uint64_t> read_u64_le();
  Result<ByteSpan> read_bytes(size_t n);
  Result<void> skip(size_t n);

 private:
  Result<void> need(size_t n) const;
  ByteSpan data_;
  size_t pos_ = 0;
};

}  // namespace vorlane
