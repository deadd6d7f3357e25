/*
 * Streams a stored document into a rapidjson writer as one JSON object. The object writer fetches
 * the first value of each field through the shared schema and passes it to a helper for plain
 * values, for the source type or for the archived record. Each helper writes exactly one value
 * whatever it is given, null included, because a key without a value would leave the object
 * malformed. Being templated on the writer, compact and indented output take the same path.
 */
#include "db/post_json.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <string_view>

#include "vorlane/core/log.h"

#include "common/json.h"
#include "common/logging.h"
#include "common/text.h"
#include "db/schema.h"

namespace app {
namespace {

// Records nested deeper than this are written compactly even by a pretty writer: the
// indentation of each level would otherwise make the answer grow with the square of the
// depth.
constexpr size_t kMaxPrettyDepth = 64;

// JSON has no NaN or infinity, and rapidjson's Double by default fails on them without writing a
// number, which would leave the preceding key without a value.
template <typename Writer>
void write_double(Writer& w, double v) {
  if (std::isfinite(v)) {
    w.Double(v);
  } else {
    w.Null();
  }
}

// A stored value as plain JSON: texts as strings, numbers as numbers, dates as RFC 3339,
// anything else as null.
template <typename Writer>
void write_plain(Writer& w, const vorlane::OwnedValue* value) {
  if (value == nullptr) {
    w.Null();
  } else if (const std::string* s = value->as_str()) {
    write_json_string(w, *s);
  } else if (const vorlane::PreTokenizedString* p = value->as_pre_tokenized()) {
    write_json_string(w, p->text);
  } else if (const uint64_t* u = value->as_u64()) {
    w.Uint64(*u);
  } else if (const int64_t* i = value->as_i64()) {
    w.Int64(*i);
  } else if (const double* d = value->as_f64()) {
    write_double(w, *d);
  } else if (const vorlane::DateTime* t = value->as_date()) {
    // A year outside 0 to 9999 makes the formatter return nothing, so the answer then holds this
    // placeholder string rather than null.
    write_json_string(w, rfc3339_utc(*t).value_or("[failed to format time]"));
  } else {
    w.Null();
  }
}

// A numeric code becomes the network's name, and a code without a name gives null rather than the
// bare number. A value stored as text is written as it is.
template <typename Writer>
void write_source_type(Writer& w, const vorlane::OwnedValue* value) {
  if (value == nullptr) {
    w.Null();
  } else if (const std::string* s = value->as_str()) {
    write_json_string(w, *s);
  } else if (const uint64_t* code = value->as_u64()) {
    if (const std::optional<std::string_view> name = source_type_name(*code)) {
      write_json_string(w, *name);
    } else {
      w.Null();
    }
  } else {
    w.Null();
  }
}

// The archived record, as the JSON value it holds.
template <typename Writer>
void write_embedded_json(Writer& w, const vorlane::OwnedValue* value) {
  const std::string* text = value == nullptr ? nullptr : value->as_str();
  if (text == nullptr) {
    w.Null();
    return;
  }
  Result<std::unique_ptr<JsonDocument>> parsed = JsonDocument::parse(*text);
  if (!parsed.ok()) {
    log("fennrake::db")
        .warn("failed to parse source: {} in {}", parsed.error().message(), vorlane::quoted(*text));
    write_json_string(w, *text);
    return;
  }
  const rapidjson::Value& root = (*parsed)->root();
  // Depth 64 still follows the writer's own layout; depth 65 goes in as one compact run. RawValue
  // copies the bytes without parsing them, and the named string keeps them alive for the call.
  if (json_nesting_depth(root) > kMaxPrettyDepth) {
    const std::string compact = to_compact_json(root);
    w.RawValue(compact.data(), compact.size(), root.GetType());
  } else {
    write_json_value(root, w);
  }
}

}  // namespace

std::string_view item_kind_name(const vorlane::VorlaneDocument& post) {
  const vorlane::OwnedValue* value = post.get_first(schema().item_type);
  // A value that is not unsigned counts like a missing one: both leave `type` null and fall back
  // to the post code below.
  const uint64_t* type = value != nullptr ? value->as_u64() : nullptr;
  switch (type != nullptr ? *type : kItemTypePost) {
    case kItemTypeBoost:
      return "boost";
    case kItemTypeLike:
      return "like";
    case kItemTypeBookmark:
      return "bookmark";
    case kItemTypeMessage:
      return "message";
    default:
      return "post";
  }
}

// Keys come out in the order written here. The fields id, timeu and attachment_types are left out,
// and item_type shows only as the name under "kind".
template <typename Writer>
void write_post_json(Writer& w, const vorlane::VorlaneDocument& post, bool with_kind) {
  const FrSchema& s = schema();
  w.StartObject();
  write_json_key(w, "url");
  write_plain(w, post.get_first(s.url));
  write_json_key(w, "body");
  write_plain(w, post.get_first(s.body));
  write_json_key(w, "attachment_count");
  write_plain(w, post.get_first(s.attachment_count));
  write_json_key(w, "attachments");
  write_plain(w, post.get_first(s.attachments));
  write_json_key(w, "source_type");
  write_source_type(w, post.get_first(s.source_type));
  write_json_key(w, "source");
  write_embedded_json(w, post.get_first(s.source));
  write_json_key(w, "time");
  write_plain(w, post.get_first(s.time));
  write_json_key(w, "timef");
  write_plain(w, post.get_first(s.timef));
  write_json_key(w, "privacy");
  write_plain(w, post.get_first(s.privacy));
  write_json_key(w, "summary");
  write_plain(w, post.get_first(s.summary));
  if (with_kind) {
    write_json_key(w, "kind");
    write_json_string(w, item_kind_name(post));
    write_json_key(w, "author");
    write_plain(w, post.get_first(s.author));
    write_json_key(w, "flags");
    write_plain(w, post.get_first(s.flags));
  }
  w.EndObject();
}

// The header only declares the template and marks these two instantiations extern, so another
// writer type needs its own line here or its callers fail to link.
template void write_post_json(rapidjson::Writer<rapidjson::StringBuffer>& w,
                              const vorlane::VorlaneDocument& post, bool with_kind);
template void write_post_json(rapidjson::PrettyWriter<rapidjson::StringBuffer>& w,
                              const vorlane::VorlaneDocument& post, bool with_kind);

std::string post_json_line(const vorlane::VorlaneDocument& post, bool with_kind) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
  write_post_json(w, post, with_kind);
  return std::string(buffer.GetString(), buffer.GetSize());
}

std::optional<std::string> rfc3339_utc(vorlane::DateTime time) {
  const vorlane::OffsetDateTime t = time.into_utc();
  // Keeps the year at four digits: %04d would print a fifth digit for 10000 and a minus sign below
  // zero.
  if (t.year < 0 || t.year > 9999) return std::nullopt;
  char buf[48];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02u:%02u:%02u", t.year, unsigned(t.month),
                        unsigned(t.day), unsigned(t.hour), unsigned(t.minute), unsigned(t.second));
  std::string out(buf, size_t(n));
  // The coarsest unit is tried first, because a multiple of a million is also a multiple of a
  // thousand. So 120'000'000 gives ".120", 5'000 gives ".000005" and 1'500 gives ".000001500".
  // Zero passes the remainder test too, hence the second condition, which avoids ".000".
  if (t.nanosecond % 1'000'000 == 0 && t.nanosecond != 0) {
    n = std::snprintf(buf, sizeof buf, ".%03u", unsigned(t.nanosecond / 1'000'000));
    out.append(buf, size_t(n));
  } else if (t.nanosecond % 1'000 == 0 && t.nanosecond != 0) {
    n = std::snprintf(buf, sizeof buf, ".%06u", unsigned(t.nanosecond / 1'000));
    out.append(buf, size_t(n));
  } else if (t.nanosecond != 0) {
    n = std::snprintf(buf, sizeof buf, ".%09u", unsigned(t.nanosecond));
    out.append(buf, size_t(n));
  }
  out += 'Z';
  return out;
}

}  // namespace app
