#include "input/common.h"

#include <algorithm>
#include <cstring>
#include <locale>
#include <sstream>

#include <date/date.h>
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

// Emits `root` through a RapidJSON writer with an explicit stack instead of recursion,
// so that a record nested a hundred thousand levels deep cannot exhaust the call stack.
template <typename Writer>
void write_json(const rapidjson::Value& root, Writer& w) {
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
size_t nesting_depth(const rapidjson::Value& root) {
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

// Two decimal digits at `pos` as a number.
bool two_digits(std::string_view s, size_t pos, int& out) {
  if (pos + 2 > s.size()) return false;
  const char a = s[pos];
  const char b = s[pos + 1];
  if (a < '0' || a > '9' || b < '0' || b > '9') return false;
  out = (a - '0') * 10 + (b - '0');
  return true;
}

Result<vorlane::DateTime> parse_rfc3339_impl(std::string_view s, bool relaxed) {
  auto fail = [&](const std::string& why) {
    return Error("invalid date-time " + debug_quoted(s) + ": " + why);
  };
  vorlane::OffsetDateTime t;
  int year_hi = 0;
  int year_lo = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  if (!two_digits(s, 0, year_hi) || !two_digits(s, 2, year_lo) || s.size() < 5 || s[4] != '-' ||
      !two_digits(s, 5, month) || s.size() < 8 || s[7] != '-' || !two_digits(s, 8, day)) {
    return fail("bad date");
  }
  if (s.size() < 11 || !(s[10] == 'T' || s[10] == 't' || (relaxed && s[10] == ' '))) {
    return fail("missing time");
  }
  if (!two_digits(s, 11, hour) || s.size() < 14 || s[13] != ':' || !two_digits(s, 14, minute) ||
      s.size() < 17 || s[16] != ':' || !two_digits(s, 17, second)) {
    return fail("bad time");
  }
  size_t pos = 19;
  uint32_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    const size_t first = pos;
    uint32_t scale = 100000000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      nanos += uint32_t(s[pos] - '0') * scale;  // digits past the ninth are dropped
      scale /= 10;
      ++pos;
    }
    if (pos == first) return fail("empty fraction");
  }
  if (relaxed && pos < s.size() && s[pos] == ' ') ++pos;
  if (pos >= s.size()) return fail("missing offset");
  int offset = 0;
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    const int sign = s[pos] == '-' ? -1 : 1;
    int oh = 0;
    int om = 0;
    if (!two_digits(s, pos + 1, oh)) return fail("bad offset");
    pos += 3;
    if (pos < s.size() && s[pos] == ':') {
      ++pos;
    } else if (!relaxed) {
      return fail("bad offset");
    }
    if (!two_digits(s, pos, om) || oh > 23 || om > 59) return fail("bad offset");
    pos += 2;
    offset = sign * (oh * 3600 + om * 60);
  } else {
    return fail("bad offset");
  }
  if (pos != s.size()) return fail("trailing input");
  t.year = year_hi * 100 + year_lo;
  t.month = uint8_t(month);
  t.day = uint8_t(day);
  t.hour = uint8_t(hour);
  t.minute = uint8_t(minute);
  t.second = uint8_t(second);
  t.nanosecond = nanos;
  t.offset_seconds = offset;
  vorlane::Result<vorlane::DateTime> r = vorlane::DateTime::from_offset(t);
  if (!r.ok()) return fail(r.error().to_string());
  return *r;
}

}  // namespace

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
    return Error(std::string("invalid JSON: ") +
                 rapidjson::GetParseError_En(out->doc_.GetParseError()) + " at byte " +
                 std::to_string(start + out->doc_.GetErrorOffset()));
  }
  return out;
}

std::string to_compact_json(const rapidjson::Value& value) {
  std::string out;
  StringOutput os{&out};
  rapidjson::Writer<StringOutput> w(os);
  write_json(value, w);
  return out;
}

std::string to_pretty_json(const rapidjson::Value& value) {
  // Indentation grows with depth, so a deeply nested value would print in quadratic size.
  if (nesting_depth(value) > kMaxPrettyDepth) return to_compact_json(value);
  std::string out;
  StringOutput os{&out};
  rapidjson::PrettyWriter<StringOutput> w(os);
  w.SetIndent(' ', 2);
  write_json(value, w);
  return out;
}

const rapidjson::Value* json_member(const rapidjson::Value& value, std::string_view key) {
  if (!value.IsObject()) return nullptr;
  const auto it = value.FindMember(rapidjson::Value(rapidjson::StringRef(key.data(), key.size())));
  return it == value.MemberEnd() ? nullptr : &it->value;
}

std::optional<std::string_view> json_text(const rapidjson::Value& value, std::string_view key) {
  const rapidjson::Value* m = json_member(value, key);
  if (m == nullptr || !m->IsString()) return std::nullopt;
  return json_string(*m);
}

Result<vorlane::DateTime> parse_rfc3339(std::string_view text) {
  return parse_rfc3339_impl(text, false);
}

Result<vorlane::DateTime> parse_rfc3339_relaxed(std::string_view text) {
  return parse_rfc3339_impl(text, true);
}

Result<vorlane::DateTime> parse_time_with_format(std::string_view text, const char* format) {
  std::istringstream in{std::string(text)};
  in.imbue(std::locale::classic());
  date::sys_seconds tp;
  in >> date::parse(format, tp);
  if (in.fail() || in.peek() != std::char_traits<char>::eof()) {
    return Error("input does not match " + std::string(format));
  }
  // The engine's instants cover the years 1677 to 2262.
  const int64_t secs = tp.time_since_epoch().count();
  if (secs < -9223372036LL || secs > 9223372035LL) return Error("input is out of range");
  return vorlane::DateTime::from_timestamp_secs(secs);
}

std::string lossy_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const size_t n = vorlane::utf8_sequence_length(text.substr(i));
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::optional<uint64_t> parse_u64(std::string_view text) {
  if (text.empty()) return std::nullopt;
  uint64_t v = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    if (__builtin_mul_overflow(v, 10, &v) || __builtin_add_overflow(v, uint64_t(c - '0'), &v)) {
      return std::nullopt;
    }
  }
  return v;
}

std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> out;
  size_t pos = 0;
  if (!path.empty() && path.front() == '/') {
    out.push_back(path.substr(0, 1));
    pos = 1;
  }
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(pos, end - pos);
    if (!part.empty() && !(part == "." && !(out.empty() && pos == 0))) out.push_back(part);
    pos = end + 1;
  }
  return out;
}

std::string join_words(const std::vector<std::string>& words) {
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += ' ';
    out += words[i];
  }
  return out;
}

}  // namespace app
