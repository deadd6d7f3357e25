#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <rapidjson/document.h>

#include "common/error.h"
#include "common/text.h"

// JSON trees of archive records and the compact text the database stores them as.
namespace app {

// A JSON tree together with the text it was parsed from: the tree's strings point into
// that text, so the two live and die together. Parsing is iterative, so any nesting depth
// is safe; member order is kept; integers up to 2^64 - 1 stay exact.
class JsonDocument {
 public:
  // Parses `text` from byte `start` to its end; anything but white space after the value
  // is an error. Errors name the problem and its byte offset in `text`.
  static Result<std::unique_ptr<JsonDocument>> parse(std::string text, size_t start = 0);

  JsonDocument(const JsonDocument&) = delete;
  JsonDocument& operator=(const JsonDocument&) = delete;

  const rapidjson::Value& root() const { return doc_; }

 private:
  JsonDocument() = default;

  std::string text_;
  rapidjson::Document doc_;
};

// The message JsonDocument::parse gives for the parser's error `code` at byte `offset`.
std::string json_parse_error(rapidjson::ParseErrorCode code, size_t offset);

// The value as compact JSON text, members in their order. Iterative: safe at any depth.
std::string to_compact_json(const rapidjson::Value& value);
// The value as JSON indented by two spaces per level, for log lines; compact when it is
// nested more than 64 levels deep.
std::string to_pretty_json(const rapidjson::Value& value);

// Writes `text` as a JSON string; bytes that are not UTF-8 become U+FFFD, since a JSON
// answer must be valid UTF-8 whatever an archive held.
template <typename Writer>
void write_json_string(Writer& w, std::string_view text) {
  if (is_valid_utf8(text)) {
    w.String(text.data(), rapidjson::SizeType(text.size()));
  } else {
    const std::string fixed = lossy_utf8(text);
    w.String(fixed.data(), rapidjson::SizeType(fixed.size()));
  }
}

template <typename Writer>
void write_json_key(Writer& w, std::string_view key) {
  w.Key(key.data(), rapidjson::SizeType(key.size()));
}

// Emits `root` through a RapidJSON writer with an explicit stack instead of recursion,
// so that a record nested a hundred thousand levels deep cannot exhaust the call stack.
template <typename Writer>
void write_json_value(const rapidjson::Value& root, Writer& w) {
  struct Frame {
    const rapidjson::Value* value;
    rapidjson::SizeType next;
  };
  std::vector<Frame> stack;
  auto emit = [&](const rapidjson::Value& v) {
    switch (v.GetType()) {
      case rapidjson::kNullType:
        w.Null();
        break;
      case rapidjson::kFalseType:
        w.Bool(false);
        break;
      case rapidjson::kTrueType:
        w.Bool(true);
        break;
      case rapidjson::kStringType:
        w.String(v.GetString(), v.GetStringLength());
        break;
      case rapidjson::kNumberType:
        if (v.IsDouble()) {
          w.Double(v.GetDouble());
        } else if (v.IsUint64()) {
          w.Uint64(v.GetUint64());
        } else {
          w.Int64(v.GetInt64());
        }
        break;
      case rapidjson::kObjectType:
        w.StartObject();
        stack.push_back({&v, 0});
        break;
      case rapidjson::kArrayType:
        w.StartArray();
        stack.push_back({&v, 0});
        break;
    }
  };
  emit(root);
  while (!stack.empty()) {
    const rapidjson::Value& v = *stack.back().value;
    const rapidjson::SizeType i = stack.back().next++;
    if (v.IsObject()) {
      if (i == v.MemberCount()) {
        w.EndObject(i);
        stack.pop_back();
        continue;
      }
      const auto& m = v.MemberBegin()[i];
      w.Key(m.name.GetString(), m.name.GetStringLength());
      emit(m.value);
    } else {
      if (i == v.Size()) {
        w.EndArray(i);
        stack.pop_back();
        continue;
      }
      emit(v[i]);
    }
  }
}

// Levels of arrays and objects in `root` (0 for a scalar), counted without recursion.
size_t json_nesting_depth(const rapidjson::Value& root);

// The member `key` of `value`, or nullptr when `value` is not an object or lacks it. When
// the object repeats the name, the last such member, as JavaScript and most JSON readers
// take it.
const rapidjson::Value* json_member(const rapidjson::Value& value, std::string_view key);
// The member `key` when it is a JSON string.
std::optional<std::string_view> json_text(const rapidjson::Value& value, std::string_view key);
// A JSON string's text. REQUIRES: value.IsString().
inline std::string_view json_string(const rapidjson::Value& value) {
  return {value.GetString(), value.GetStringLength()};
}

}  // namespace app
