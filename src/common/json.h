#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <rapidjson/document.h>

#include "common/error.h"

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
