#include "common/json.h"

#include <algorithm>
#include <utility>

#include <rapidjson/error/en.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/writer.h>

namespace app {
namespace {

constexpr unsigned kParseFlags = rapidjson::kParseInsituFlag | rapidjson::kParseIterativeFlag;
constexpr size_t kMaxPrettyDepth = 64;  // deeper values are printed compactly

// Appends the writer's output to a string without an intermediate buffer.
struct StringOutput {
  using Ch = char;
  std::string* out;
  void Put(char c) { out->push_back(c); }
  void Flush() {}
};

}  // namespace

size_t json_nesting_depth(const rapidjson::Value& root) {
  std::vector<std::pair<const rapidjson::Value*, size_t>> todo = {{&root, 0}};
  size_t deepest = 0;
  while (!todo.empty()) {
    const auto [v, depth] = todo.back();
    todo.pop_back();
    if (v->IsObject()) {
      deepest = std::max(deepest, depth + 1);
      for (const auto& m : v->GetObject())
        todo.emplace_back(&m.value, depth + 1);
    } else if (v->IsArray()) {
      deepest = std::max(deepest, depth + 1);
      for (const auto& e : v->GetArray())
        todo.emplace_back(&e, depth + 1);
    }
  }
  return deepest;
}

Result<std::unique_ptr<JsonDocument>> JsonDocument::parse(std::string text, size_t start) {
  // The tree keeps string lengths in 32 bits.
  if (text.size() >= size_t(UINT32_MAX)) {
    return Error("JSON text of " + std::to_string(text.size()) + " bytes is too large");
  }
  std::unique_ptr<JsonDocument> out(new JsonDocument());
  out->text_ = std::move(text);
  if (start > out->text_.size()) start = out->text_.size();
  // In-situ parsing decodes strings inside the text itself: the text is the only copy.
  out->doc_.ParseInsitu<kParseFlags>(out->text_.data() + start);
  if (out->doc_.HasParseError()) {
    return Error(json_parse_error(out->doc_.GetParseError(), start + out->doc_.GetErrorOffset()));
  }
  return out;
}

std::string json_parse_error(rapidjson::ParseErrorCode code, size_t offset) {
  return std::string("invalid JSON: ") + rapidjson::GetParseError_En(code) + " at byte " +
         std::to_string(offset);
}

std::string to_compact_json(const rapidjson::Value& value) {
  std::string out;
  StringOutput os{&out};
  rapidjson::Writer<StringOutput> w(os);
  write_json_value(value, w);
  return out;
}

std::string to_pretty_json(const rapidjson::Value& value) {
  // Indentation grows with depth, so a deeply nested value would print in quadratic size.
  if (json_nesting_depth(value) > kMaxPrettyDepth) return to_compact_json(value);
  std::string out;
  StringOutput os{&out};
  rapidjson::PrettyWriter<StringOutput> w(os);
  w.SetIndent(' ', 2);
  write_json_value(value, w);
  return out;
}

const rapidjson::Value* json_member(const rapidjson::Value& value, std::string_view key) {
  if (!value.IsObject()) return nullptr;
  // From the back: of a repeated name the last member counts, as in JavaScript. A real
  // outbox holds "orderedItems":[] before its "orderedItems" with every post.
  for (auto it = value.MemberEnd(); it != value.MemberBegin();) {
    --it;
    if (json_string(it->name) == key) return &it->value;
  }
  return nullptr;
}

std::optional<std::string_view> json_text(const rapidjson::Value& value, std::string_view key) {
  const rapidjson::Value* m = json_member(value, key);
  if (m == nullptr || !m->IsString()) return std::nullopt;
  return json_string(*m);
}

}  // namespace app
