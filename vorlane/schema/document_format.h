#pragma once

#include <cstdint>

#include "vorlane/core/bytes.h"
#include "vorlane/core/result.h"
#include "vorlane/schema/document.h"
#include "vorlane/schema/schema.h"
#include "vorlane/schema/value.h"

// The binary form of one document in the document store. Integers are little-endian;
// vint is the engine's (vorlane/core/vint.h).
//
//   document := count:vint (field:u32 value){count}   only the pairs of stored fields,
//                                                     in document order
//   value    := code:u8 payload
//
//   code  value           payload
//   0     string          len:vint, UTF-8 bytes
//   1     u64             u64
//   2     i64             i64 (two's complement)
//   3     facet           len:vint, encoded facet bytes
//   4     bytes           len:vint, bytes
//   5     date            i64: microseconds since the epoch (nanoseconds / 1000, toward zero)
//   6     f64             u64: f64_to_u64 of the value
//   7     extended        ext_code:u8; 0 = pre-tokenized string: len:vint, its JSON text
//                         {"text": ..., "tokens": [{"offset_from", "offset_to", "position",
//                         "text", "position_length"}, ...]}
//   8     JSON object     len:vint, JSON text of an object (old form, read only)
//   9     bool            u8: 0 or 1
//   10    IP address      u128: the 16 octets in reverse (little-endian) order
//   11    null            none
//   12    array           count:vint, value{count}
//   13    object          count:vint, (key value){count}, each key a code-0 string value
//
// Codes are written to disk, never renumber.
namespace vorlane {

namespace value_code {
inline constexpr uint8_t kStr = 0;
inline constexpr uint8_t kU64 = 1;
inline constexpr uint8_t kI64 = 2;
inline constexpr uint8_t kFacet = 3;
inline constexpr uint8_t kBytes = 4;
inline constexpr uint8_t kDate = 5;
inline constexpr uint8_t kF64 = 6;
inline constexpr uint8_t kExtended = 7;
inline constexpr uint8_t kJsonObject = 8;
inline constexpr uint8_t kBool = 9;
inline constexpr uint8_t kIpAddr = 10;
inline constexpr uint8_t kNull = 11;
inline constexpr uint8_t kArray = 12;
inline constexpr uint8_t kObject = 13;
// Extended codes, after kExtended.
inline constexpr uint8_t kPreTokenizedStr = 0;
}  // namespace value_code

// Arrays and objects nested deeper than this are refused when reading.
inline constexpr int kMaxValueNesting = 256;

// Appends the stored pairs of `doc` (those whose field entry is stored) to `out`.
// REQUIRES: every field of `doc` belongs to `schema`.
void serialize_document(const VorlaneDocument& doc, const Schema& schema, Bytes& out);
// The number of bytes serialize_document appends for `doc`, to reserve room for it at once:
// exact, except for pre-tokenized strings, whose JSON form is estimated from their texts.
// REQUIRES: as serialize_document.
size_t serialized_size(const VorlaneDocument& doc, const Schema& schema);
// Appends one value.
void serialize_value(const OwnedValue& value, Bytes& out);

// Reads a document; bytes after its last value are ignored. Never reads outside `bytes`.
// Fails with kDeserialize, detail e.g. "No field type is associated with code 14",
// "No extended field type is associated with code 3", "Reach end of buffer while
// reading VInt", "failed to fill whole buffer", "stream did not contain valid UTF-8".
Result<VorlaneDocument> deserialize_document(ByteSpan bytes);
// Reads one value from the front of `in`. Same errors.
Result<OwnedValue> deserialize_value(ByteReader& in);

}  // namespace vorlane
