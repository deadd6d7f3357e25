/*
 * Turns documents into bytes and back. Writing counts the stored pairs, then emits each field id
 * followed by serialize_value, which calls itself for arrays and objects; serialized_size walks
 * the same shape to predict the length. Reading runs the other way: read_value takes a code byte,
 * picks the payload reader and recurses through read_array and read_object with a growing depth.
 * The readers advance one shared ByteReader, so the order of reads must mirror the order of writes
 * exactly. The first failure ends the read and travels up as a deserialization error.
 */
#include "vorlane/schema/document_format.h"

#include <algorithm>
#include <string>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "vorlane/core/utf8.h"
#include "vorlane/core/vint.h"
#include "vorlane/schema/monotonic_mapping.h"

namespace vorlane {
namespace {

using rapidjson::Value;

// The length counts bytes, not characters: a string holding one two-byte UTF-8 character is
// written with length 2.
void put_len_prefixed(Bytes& out, ByteSpan bytes) {
  write_vint(bytes.size(), out);
  put_bytes(out, bytes);
}

// The member names here must match those looked up in read_pre_tokenized. Their order is free,
// because the reader finds members by name.
std::string pre_tokenized_to_json(const PreTokenizedString& p) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
  w.StartObject();
  w.Key("text");
  w.String(p.text);
  w.Key("tokens");
  w.StartArray();
  for (const PreTokenizedString::Token& t : p.tokens) {
    w.StartObject();
    w.Key("offset_from");
    w.Uint64(t.offset_from);
    w.Key("offset_to");
    w.Uint64(t.offset_to);
    w.Key("position");
    w.Uint64(t.position);
    w.Key("text");
    w.String(t.text);
    w.Key("position_length");
    w.Uint64(t.position_length);
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  return std::string(buffer.GetString(), buffer.GetSize());
}

// The index runs from size down to 1 and is used as i - 1, so the unsigned counter never wraps
// below zero. The last octet is written first; read_value undoes this with reverse_copy.
void serialize_ip(const IpAddr& ip, Bytes& out) {
  // A u128 holding the address as a big-endian number, written little-endian.
  for (size_t i = ip.octets.size(); i > 0; --i)
    out.push_back(ip.octets[i - 1]);
}

Error bad(std::string detail) {
  return Error::deserialize(std::move(detail));
}

// The byte reader and vint decoder report short input as I/O errors; to a caller of
// this module every problem with the bytes is a deserialization error.
template <typename T>
Result<T> as_deserialize(Result<T> r) {
  // Keeps the detail text of the original error, so the message still tells what ran short.
  if (!r.ok()) return bad(r.error().detail());
  return r;
}

Result<ByteSpan> read_len_prefixed(ByteReader& in) {
  VL_TRY_ASSIGN(const uint64_t len, as_deserialize(read_vint(in)));
  // The length comes from the input, so it is compared as a 64-bit number before the cast to
  // size_t. A huge length is then refused and not narrowed to a small one.
  if (len > in.remaining()) return bad("failed to fill whole buffer");
  return as_deserialize(in.read_bytes(size_t(len)));
}

Result<std::string> read_string(ByteReader& in) {
  VL_TRY_ASSIGN(const ByteSpan bytes, read_len_prefixed(in));
  // Checked before the copy, so strings and object keys that reach an OwnedValue through here are
  // valid UTF-8.
  if (!is_valid_utf8(as_string_view(bytes))) return bad("stream did not contain valid UTF-8");
  return std::string(as_string_view(bytes));
}

// The fallback applies only when the key is absent. A key that is present with the wrong type
// fails even if a fallback was given; -1, 1.0 and "1" all count as the wrong type.
Result<uint64_t> json_u64(const Value& obj, const char* key, std::optional<uint64_t> missing) {
  const auto it = obj.FindMember(key);
  if (it == obj.MemberEnd()) {
    if (missing) return *missing;
    return bad(std::string("missing field `") + key + "`");
  }
  if (!it->value.IsUint64()) return bad(std::string("invalid type for `") + key + "`");
  return it->value.GetUint64();
}

Result<std::string> json_string(const Value& obj, const char* key) {
  const auto it = obj.FindMember(key);
  if (it == obj.MemberEnd()) return bad(std::string("missing field `") + key + "`");
  if (!it->value.IsString()) return bad(std::string("invalid type for `") + key + "`");
  // The explicit length keeps a NUL character inside the string, which JSON can carry as an
  // escape; without it the text would end there.
  return std::string(it->value.GetString(), it->value.GetStringLength());
}

// Fills the caller's document, which must outlive any Value taken from it. The UTF-8 check comes
// first because the parser does not validate the encoding with these flags. Text left over after
// the root value is a parse error.
Result<void> parse_json_text(ByteSpan text, rapidjson::Document& doc) {
  if (!is_valid_utf8(as_string_view(text))) return bad("stream did not contain valid UTF-8");
  // Iterative parsing: nesting in stored bytes must not be able to exhaust the stack.
  doc.Parse<rapidjson::kParseIterativeFlag>(reinterpret_cast<const char*>(text.data()),
                                            text.size());
  if (doc.HasParseError()) {
    return bad("invalid JSON at offset " + std::to_string(doc.GetErrorOffset()));
  }
  return {};
}

// The outer length prefix bounds the JSON text, so the reader already stands after the whole value
// when parsing begins. Members with other names are ignored.
Result<PreTokenizedString> read_pre_tokenized(ByteReader& in) {
  VL_TRY_ASSIGN(const ByteSpan text, read_len_prefixed(in));
  rapidjson::Document doc;
  VL_TRY(parse_json_text(text, doc));
  if (!doc.IsObject()) return bad("invalid type: expected struct PreTokenizedString");
  PreTokenizedString out;
  VL_TRY_ASSIGN(out.text, json_string(doc, "text"));
  const auto tokens = doc.FindMember("tokens");
  if (tokens == doc.MemberEnd()) return bad("missing field `tokens`");
  if (!tokens->value.IsArray()) return bad("invalid type for `tokens`");
  for (const Value& t : tokens->value.GetArray()) {
    if (!t.IsObject()) return bad("invalid type: expected struct Token");
    PreTokenizedString::Token token;
    VL_TRY_ASSIGN(token.offset_from, json_u64(t, "offset_from", std::nullopt));
    VL_TRY_ASSIGN(token.offset_to, json_u64(t, "offset_to", std::nullopt));
    VL_TRY_ASSIGN(token.position, json_u64(t, "position", std::nullopt));
    VL_TRY_ASSIGN(token.text, json_string(t, "text"));
    // The one optional member: a token without it gets length 1, while the other four must be
    // present.
    VL_TRY_ASSIGN(token.position_length, json_u64(t, "position_length", 1));
    out.tokens.push_back(std::move(token));
  }
  return out;
}

// Converts by recursion on the call stack, so the depth limit is needed here even though the
// parser itself is iterative. Depth 256 is still accepted, 257 is refused.
Result<OwnedValue> json_to_value(const Value& v, int depth) {
  if (depth > kMaxValueNesting) {
    return bad("values nested deeper than " + std::to_string(kMaxValueNesting));
  }
  switch (v.GetType()) {
    case rapidjson::kNullType:
      return OwnedValue();
    case rapidjson::kFalseType:
    case rapidjson::kTrueType:
      return OwnedValue(v.GetBool());
    case rapidjson::kStringType:
      return OwnedValue(std::string(v.GetString(), v.GetStringLength()));
    case rapidjson::kNumberType:
      // The order of the tests decides the type. 7 fits both integer kinds and becomes u64, -7
      // becomes i64, and 7.0 or an integer too large for 64 bits becomes a double.
      if (v.IsUint64()) return OwnedValue(v.GetUint64());
      if (v.IsInt64()) return OwnedValue(v.GetInt64());
      return OwnedValue(v.GetDouble());
    case rapidjson::kArrayType: {
      ValueArray out;
      for (const Value& e : v.GetArray()) {
        VL_TRY_ASSIGN(OwnedValue item, json_to_value(e, depth + 1));
        out.push_back(std::move(item));
      }
      return OwnedValue(std::move(out));
    }
    case rapidjson::kObjectType: {
      ValueObject out;
      for (const auto& m : v.GetObject()) {
        VL_TRY_ASSIGN(OwnedValue item, json_to_value(m.value, depth + 1));
        // If a JSON object repeats a key, the last value wins.
        out.insert_or_assign(std::string(m.name.GetString(), m.name.GetStringLength()),
                             std::move(item));
      }
      return OwnedValue(std::move(out));
    }
  }
  // The cases above cover all JSON types and each returns; this line only gives the function a
  // result after the switch.
  return OwnedValue();
}

// The depth continues from the enclosing value and does not restart at 0. An object found at depth
// 200 can therefore hold values only 56 levels further down.
Result<OwnedValue> read_old_json_object(ByteReader& in, int depth) {
  VL_TRY_ASSIGN(const ByteSpan text, read_len_prefixed(in));
  rapidjson::Document doc;
  VL_TRY(parse_json_text(text, doc));
  if (!doc.IsObject()) return bad("invalid type: expected a JSON object");
  return json_to_value(doc, depth);
}

// Declared early because read_array and read_object call it and it calls them.
Result<OwnedValue> read_value(ByteReader& in, int depth);

// The count limits the loop but not the memory reserved up front. With a count of 1000 and 10
// bytes left, room is made for 10 values, and the read fails by the eleventh at the latest.
Result<OwnedValue> read_array(ByteReader& in, int depth) {
  VL_TRY_ASSIGN(const uint64_t count, as_deserialize(read_vint(in)));
  ValueArray out;
  // Every value takes at least one byte, which bounds a corrupt count.
  out.reserve(size_t(std::min<uint64_t>(count, in.remaining())));
  for (uint64_t i = 0; i < count; ++i) {
    VL_TRY_ASSIGN(OwnedValue v, read_value(in, depth + 1));
    out.push_back(std::move(v));
  }
  return OwnedValue(std::move(out));
}

Result<OwnedValue> read_object(ByteReader& in, int depth) {
  VL_TRY_ASSIGN(const uint64_t count, as_deserialize(read_vint(in)));
  ValueObject out;
  for (uint64_t i = 0; i < count; ++i) {
    VL_TRY_ASSIGN(const uint8_t key_code, as_deserialize(in.read_u8()));
    // Keys are written as full string values, code byte included. Reading that byte here, and not
    // through read_value, lets any other kind of key be refused before its payload is read.
    if (key_code != value_code::kStr) {
      return bad("object key is not a string but code " + std::to_string(key_code));
    }
    VL_TRY_ASSIGN(std::string key, read_string(in));
    VL_TRY_ASSIGN(OwnedValue v, read_value(in, depth + 1));
    // A repeated key overwrites the earlier value, as in json_to_value.
    out.insert_or_assign(std::move(key), std::move(v));
  }
  return OwnedValue(std::move(out));
}

Result<OwnedValue> read_value(ByteReader& in, int depth) {
  // Tested before any byte is read, so hostile or damaged nesting ends with an error and not with
  // an exhausted stack. Top-level values start at depth 0 and each container adds 1.
  if (depth > kMaxValueNesting) {
    return bad("values nested deeper than " + std::to_string(kMaxValueNesting));
  }
  VL_TRY_ASSIGN(const uint8_t code, as_deserialize(in.read_u8()));
  switch (code) {
    case value_code::kStr: {
      VL_TRY_ASSIGN(std::string s, read_string(in));
      return OwnedValue(std::move(s));
    }
    case value_code::kU64: {
      VL_TRY_ASSIGN(const uint64_t v, as_deserialize(in.read_u64_le()));
      return OwnedValue(v);
    }
    case value_code::kI64: {
      VL_TRY_ASSIGN(const uint64_t v, as_deserialize(in.read_u64_le()));
      // The cast restores the sign from the same 64 bits: -1 is stored as eight 0xFF bytes and
      // comes back as -1.
      return OwnedValue(int64_t(v));
    }
    case value_code::kFacet: {
      VL_TRY_ASSIGN(const ByteSpan b, read_len_prefixed(in));
      return OwnedValue(Facet{std::string(as_string_view(b))});
    }
    case value_code::kBytes: {
      VL_TRY_ASSIGN(const ByteSpan b, read_len_prefixed(in));
      return OwnedValue(Bytes(b.begin(), b.end()));
    }
    case value_code::kDate: {
      VL_TRY_ASSIGN(const uint64_t raw, as_deserialize(in.read_u64_le()));
      int64_t nanos;
      // from_timestamp_micros would saturate and turn an out-of-range number into a plausible
      // date, so the product is checked here. 9223372036854775 microseconds still fit; one more
      // overflows and is an error.
      if (__builtin_mul_overflow(int64_t(raw), int64_t(1000), &nanos)) {
        return bad("date of " + std::to_string(int64_t(raw)) + " microseconds is out of range");
      }
      return OwnedValue(DateTime::from_timestamp_nanos(nanos));
    }
    case value_code::kF64: {
      VL_TRY_ASSIGN(const uint64_t v, as_deserialize(in.read_u64_le()));
      return OwnedValue(u64_to_f64(v));
    }
    case value_code::kExtended: {
      VL_TRY_ASSIGN(const uint8_t ext, as_deserialize(in.read_u8()));
      // Extended values carry a second code that selects the payload, so it must be checked before
      // the length is read.
      if (ext != value_code::kPreTokenizedStr) {
        return bad("No extended field type is associated with code " + std::to_string(ext));
      }
      VL_TRY_ASSIGN(PreTokenizedString p, read_pre_tokenized(in));
      return OwnedValue(std::move(p));
    }
    case value_code::kJsonObject:
      return read_old_json_object(in, depth);
    case value_code::kBool: {
      VL_TRY_ASSIGN(const uint8_t b, as_deserialize(in.read_u8()));
      // Only the two bytes the writer produces are accepted; a 2 means the data is damaged or the
      // reader is out of step.
      if (b > 1) return bad("invalid bool value on deserialization, data corrupted");
      return OwnedValue(b == 1);
    }
    case value_code::kIpAddr: {
      VL_TRY_ASSIGN(const ByteSpan b, as_deserialize(in.read_bytes(16)));
      IpAddr ip;
      // Puts the octets back in address order. The length read above must equal the size of the
      // octets array, since the copy writes one octet for each byte.
      std::reverse_copy(b.begin(), b.end(), ip.octets.begin());
      return OwnedValue(ip);
    }
    case value_code::kNull:
      return OwnedValue();
    case value_code::kArray:
      return read_array(in, depth);
    case value_code::kObject:
      return read_object(in, depth);
    // An unknown code cannot be skipped, because the length of its payload depends on the code.
    // The whole read fails.
    default:
      return bad("No field type is associated with code " + std::to_string(code));
  }
}

}  // namespace

// Appends to the buffer without clearing it. Each overload writes its code before the payload,
// because read_value chooses the payload reader from that byte. A change to a payload here needs
// the same change in read_value and value_size.
void serialize_value(const OwnedValue& value, Bytes& out) {
  struct Visitor {
    Bytes& out;
    void operator()(std::monostate) { put_u8(out, value_code::kNull); }
    void operator()(const std::string& s) {
      put_u8(out, value_code::kStr);
      put_len_prefixed(out, as_bytes(s));
    }
    void operator()(const PreTokenizedString& p) {
      put_u8(out, value_code::kExtended);
      put_u8(out, value_code::kPreTokenizedStr);
      put_len_prefixed(out, as_bytes(pre_tokenized_to_json(p)));
    }
    void operator()(uint64_t v) {
      put_u8(out, value_code::kU64);
      put_u64_le(out, v);
    }
    void operator()(int64_t v) {
      put_u8(out, value_code::kI64);
      put_u64_le(out, uint64_t(v));
    }
    void operator()(double v) {
      put_u8(out, value_code::kF64);
      put_u64_le(out, f64_to_u64(v));
    }
    void operator()(bool v) {
      put_u8(out, value_code::kBool);
      put_u8(out, v ? 1 : 0);
    }
    void operator()(DateTime v) {
      put_u8(out, value_code::kDate);
      // Digits below a microsecond are lost: 1'234'567 ns is written as 1234 and reads back as
      // 1'234'000 ns.
      put_u64_le(out, uint64_t(v.into_timestamp_micros()));
    }
    void operator()(const Facet& f) {
      put_u8(out, value_code::kFacet);
      put_len_prefixed(out, as_bytes(f.encoded));
    }
    void operator()(const Bytes& b) {
      put_u8(out, value_code::kBytes);
      put_len_prefixed(out, b);
    }
    void operator()(const ValueArray& a) {
      put_u8(out, value_code::kArray);
      write_vint(a.size(), out);
      for (const OwnedValue& v : a)
        serialize_value(v, out);
    }
    void operator()(const ValueObject& o) {
      put_u8(out, value_code::kObject);
      write_vint(o.size(), out);
      // The key goes through the string overload of this visitor, which gives it the code byte
      // that read_object expects.
      for (const auto& [key, v] : o) {
        (*this)(key);
        serialize_value(v, out);
      }
    }
    void operator()(const IpAddr& ip) {
      put_u8(out, value_code::kIpAddr);
      serialize_ip(ip, out);
    }
  };
  std::visit(Visitor{out}, value.variant());
}

namespace {

// Encodes into a scratch buffer just to learn the length, so the size always agrees with the real
// encoder.
size_t vint_size(uint64_t value) {
  uint8_t buf[kMaxVintLen];
  return encode_vint(value, buf);
}

size_t len_prefixed_size(size_t len) {
  return vint_size(len) + len;
}

// Mirrors serialize_value case by case; every result includes the leading code byte. A fixed
// 64-bit payload gives 1 + 8 = 9, a bool 1 + 1 = 2 and an IP address 1 + 16 = 17.
size_t value_size(const OwnedValue& value) {
  struct Visitor {
    size_t operator()(std::monostate) { return 1; }
    size_t operator()(const std::string& s) { return 1 + len_prefixed_size(s.size()); }
    // A 5-byte text with one 5-byte token is estimated at 32 + 5 + 100 + 5 = 142 bytes of JSON,
    // plus its length prefix and two code bytes. Building the JSON just to measure it would cost
    // as much as writing it.
    size_t operator()(const PreTokenizedString& p) {
      // The JSON's member names and numbers take about 100 bytes a token; escapes are
      // not counted.
      size_t json = 32 + p.text.size();
      for (const PreTokenizedString::Token& t : p.tokens)
        json += 100 + t.text.size();
      return 2 + len_prefixed_size(json);
    }
    size_t operator()(uint64_t) { return 9; }
    size_t operator()(int64_t) { return 9; }
    size_t operator()(double) { return 9; }
    size_t operator()(bool) { return 2; }
    size_t operator()(DateTime) { return 9; }
    size_t operator()(const Facet& f) { return 1 + len_prefixed_size(f.encoded.size()); }
    size_t operator()(const Bytes& b) { return 1 + len_prefixed_size(b.size()); }
    size_t operator()(const ValueArray& a) {
      size_t n = 1 + vint_size(a.size());
      for (const OwnedValue& v : a)
        n += value_size(v);
      return n;
    }
    size_t operator()(const ValueObject& o) {
      size_t n = 1 + vint_size(o.size());
      // Keys are sized as string values, code byte included, to match what serialize_value writes
      // for them.
      for (const auto& [key, v] : o)
        n += (*this)(key) + value_size(v);
      return n;
    }
    size_t operator()(const IpAddr&) { return 17; }
  };
  return std::visit(Visitor{}, value.variant());
}

}  // namespace

// The 4 is the field id in front of each value. A document with one stored u64 and one field that
// is not stored needs vint_size(1) + 4 + 9 bytes. The count's own size is added last, as it is
// known only after the loop.
size_t serialized_size(const VorlaneDocument& doc, const Schema& schema) {
  size_t count = 0;
  size_t n = 0;
  for (const FieldValue& p : doc) {
    if (!schema.get_field_entry(p.field).is_stored()) continue;
    ++count;
    n += 4 + value_size(p.value);
  }
  return vint_size(count) + n;
}

// The count stands in front of the pairs, so the document is walked twice: once to count, once to
// write. Both passes use the same test. Pairs that are not stored leave no trace, so a document
// read back lacks them.
void serialize_document(const VorlaneDocument& doc, const Schema& schema, Bytes& out) {
  auto is_stored = [&](const FieldValue& p) { return schema.get_field_entry(p.field).is_stored(); };
  const size_t announced = size_t(std::count_if(doc.begin(), doc.end(), is_stored));
  write_vint(announced, out);
  size_t written = 0;
  for (const FieldValue& p : doc) {
    if (!is_stored(p)) continue;
    put_u32_le(out, p.field.field_id());
    serialize_value(p.value, out);
    ++written;
  }
  // A wrong count would make deserialize_document stop early or read on into bytes that belong to
  // something else.
  VL_CHECK(written == announced, "Unexpected number of entries written to serializer, expected " +
                                     std::to_string(announced) + " entries, got " +
                                     std::to_string(written) + " entries");
}

// Leaves the reader just after the value, so successive calls read successive values.
Result<OwnedValue> deserialize_value(ByteReader& in) {
  return read_value(in, 0);
}

// Needs no schema: each value carries its type code, and the field id is taken as it was stored.
Result<VorlaneDocument> deserialize_document(ByteSpan bytes) {
  ByteReader in(bytes);
  VL_TRY_ASSIGN(const uint64_t count, as_deserialize(read_vint(in)));
  VorlaneDocument doc;
  // Every entry takes at least five bytes: a count beyond that is corrupt and fails below.
  doc.reserve(size_t(std::min<uint64_t>(count, bytes.size() / 5)));
  // A count of 0 gives an empty document. An error at any entry discards the pairs read so far, so
  // callers get a whole document or none.
  for (uint64_t i = 0; i < count; ++i) {
    VL_TRY_ASSIGN(const uint32_t field, as_deserialize(in.read_u32_le()));
    VL_TRY_ASSIGN(OwnedValue value, read_value(in, 0));
    doc.add_field_value(Field(field), std::move(value));
  }
  return doc;
}

}  // namespace vorlane
