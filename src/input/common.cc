#include "input/common.h"

#include <algorithm>
#include <cstring>
#include <locale>
#include <sstream>
#include <utility>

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

// The bytes of a ReadBlockFn as a RapidJSON input stream. Bytes reach the parser only
// once they are known to be UTF-8, so that the parse sees a prefix of exactly the text
// that reading the whole entry as a string would keep. The end of the text, a read error,
// bytes that are not UTF-8 or a value over the size limit all look like the end ('\0').
class BlockStream {
 public:
  using Ch = char;

  BlockStream(const ReadBlockFn& read, uint64_t max_value_bytes)
      : read_(read), max_value_bytes_(max_value_bytes), buf_(kBufferSize) {
    cur_ = end_ = checked_ = fill_ = buf_.data();
    limit_ = max_value_bytes_;
  }
  BlockStream(const BlockStream&) = delete;
  BlockStream& operator=(const BlockStream&) = delete;

  Ch Peek() { return cur_ != end_ ? *cur_ : peek_slow(); }
  Ch Take() {
    if (cur_ == end_ && !refill()) return '\0';
    return *cur_++;
  }
  size_t Tell() const { return size_t(base_ + uint64_t(cur_ - buf_.data())); }
  // The output side is for in-situ parsing only.
  Ch* PutBegin() {
    RAPIDJSON_ASSERT(false);
    return nullptr;
  }
  void Put(Ch) { RAPIDJSON_ASSERT(false); }
  void Flush() { RAPIDJSON_ASSERT(false); }
  size_t PutEnd(Ch*) {
    RAPIDJSON_ASSERT(false);
    return 0;
  }

  // A new value starts here: the size limit counts from this point.
  void mark() {
    limit_start_ = Tell();
    limit_ = limit_start_ + max_value_bytes_;
  }
  uint64_t limit_start() const { return limit_start_; }
  // Moves to the next byte `c`; false when the text ends first.
  bool skip_to(char c) {
    for (;;) {
      mark();
      if (cur_ == end_ && !refill()) return false;
      const void* hit = std::memchr(cur_, c, size_t(end_ - cur_));
      if (hit != nullptr) {
        cur_ = static_cast<char*>(const_cast<void*>(hit));
        return true;
      }
      cur_ = end_;
    }
  }
  // Reads the source to its end, still checking UTF-8, after the parser stopped.
  void read_rest() {
    for (;;) {
      if (bad_utf8_) checked_ = fill_;  // the verdict is in; only read errors count now
      cur_ = end_ = checked_;
      if (done_) break;
      pull();
      if (!bad_utf8_) check();
    }
    // A sequence cut short by the end.
    if (checked_ != fill_) bad_utf8_ = true;
  }

  bool bad_utf8() const { return bad_utf8_; }
  bool over_limit() const { return over_limit_; }
  const std::optional<Error>& read_error() const { return read_error_; }

 private:
  static constexpr size_t kBufferSize = 64 * 1024;

  Ch peek_slow() { return refill() ? *cur_ : '\0'; }

  // Makes bytes available at cur_; false at the end of the usable text.
  bool refill() {
    if (over_limit_) return false;
    for (;;) {
      if (checked_ > cur_) {
        const uint64_t pos = Tell();
        uint64_t avail = uint64_t(checked_ - cur_);
        if (pos + avail > limit_) avail = limit_ > pos ? limit_ - pos : 0;
        if (avail == 0) {
          over_limit_ = true;
          return false;
        }
        end_ = cur_ + avail;
        return true;
      }
      if (done_ || bad_utf8_) {
        if (checked_ != fill_) bad_utf8_ = true;
        return false;
      }
      pull();
      check();
    }
  }

  // Adds the next bytes of the source behind what the parser has not taken yet.
  void pull() {
    const size_t taken = size_t(cur_ - buf_.data());
    if (taken > 0) {
      std::memmove(buf_.data(), cur_, size_t(fill_ - cur_));
      base_ += taken;
      fill_ -= taken;
      checked_ -= taken;
      cur_ = end_ = buf_.data();
    }
    const size_t room = size_t(buf_.data() + buf_.size() - fill_);
    if (room == 0) return;
    if (pending_.empty()) {
      Result<vorlane::ByteSpan> block = read_();
      if (!block.ok()) {
        read_error_ = std::move(block).error();
        done_ = true;
        return;
      }
      if (block->empty()) {
        done_ = true;
        return;
      }
      pending_ = *block;
    }
    const size_t n = std::min(room, pending_.size());
    std::memcpy(fill_, pending_.data(), n);
    fill_ += n;
    pending_ = pending_.subspan(n);
  }

  // Moves checked_ over the complete UTF-8 sequences after it. A sequence that may only
  // be cut short by the end of the buffer waits for more bytes.
  void check() {
    const auto* p = reinterpret_cast<const uint8_t*>(checked_);
    const auto* end = reinterpret_cast<const uint8_t*>(fill_);
    while (p < end) {
      if (end - p >= 8) {
        uint64_t word;
        std::memcpy(&word, p, 8);
        if ((word & 0x8080808080808080ULL) == 0) {
          p += 8;
          continue;
        }
      }
      if (*p < 0x80) {
        ++p;
        continue;
      }
      char32_t cp;
      const size_t n = vorlane::decode_utf8(p, end, &cp);
      if (n == 0) {
        if (end - p >= 4) bad_utf8_ = true;
        break;
      }
      p += n;
    }
    checked_ = reinterpret_cast<char*>(const_cast<uint8_t*>(p));
  }

  const ReadBlockFn& read_;
  const uint64_t max_value_bytes_;
  std::vector<char> buf_;
  // buf_ holds [taken by the parser | cur_ .. end_ handed to it | .. checked_ known UTF-8
  // | .. fill_ not checked yet]; end_ <= checked_ <= fill_.
  char* cur_;
  char* end_;
  char* checked_;
  char* fill_;
  uint64_t base_ = 0;  // offset in the text of buf_[0]
  uint64_t limit_start_ = 0;
  uint64_t limit_;             // offset the parser may not reach
  vorlane::ByteSpan pending_;  // source bytes not yet in buf_
  bool done_ = false;          // the source is at its end or failed
  bool bad_utf8_ = false;
  bool over_limit_ = false;
  std::optional<Error> read_error_;
};

// Receives the parser's events, follows the nesting, and builds each element of the
// selected array as a tree of its own (a Document is itself a handler).
class ElementHandler {
 public:
  ElementHandler(const std::string& member, const JsonElementFn& take, BlockStream& in,
                 uint64_t& count)
      : member_(member), take_(take), in_(in), count_(count), pool_(kPoolSize) {}
  ElementHandler(const ElementHandler&) = delete;
  ElementHandler& operator=(const ElementHandler&) = delete;

  bool Null() {
    return scalar([](rapidjson::Document& d) { d.Null(); });
  }
  bool Bool(bool b) {
    return scalar([b](rapidjson::Document& d) { d.Bool(b); });
  }
  bool Int(int i) {
    return scalar([i](rapidjson::Document& d) { d.Int(i); });
  }
  bool Uint(unsigned i) {
    return scalar([i](rapidjson::Document& d) { d.Uint(i); });
  }
  bool Int64(int64_t i) {
    return scalar([i](rapidjson::Document& d) { d.Int64(i); });
  }
  bool Uint64(uint64_t i) {
    return scalar([i](rapidjson::Document& d) { d.Uint64(i); });
  }
  bool Double(double v) {
    return scalar([v](rapidjson::Document& d) { d.Double(v); });
  }
  bool RawNumber(const char* s, rapidjson::SizeType n, bool copy) {
    return scalar([=](rapidjson::Document& d) { d.RawNumber(s, n, copy); });
  }
  bool String(const char* s, rapidjson::SizeType n, bool copy) {
    return scalar([=](rapidjson::Document& d) { d.String(s, n, copy); });
  }
  bool Key(const char* s, rapidjson::SizeType n, bool copy) {
    in_.mark();
    if (in_element_) {
      if (doc_) doc_->Key(s, n, copy);
    } else if (depth_ == 1 && !member_.empty() && !member_found_ &&
               std::string_view(s, n) == member_) {
      // Only the first member of that name counts, as a lookup in the tree finds it.
      member_found_ = true;
      member_next_ = true;
    }
    return true;
  }
  bool StartObject() { return open(false); }
  bool StartArray() { return open(true); }
  bool EndObject(rapidjson::SizeType n) { return close(false, n); }
  bool EndArray(rapidjson::SizeType n) { return close(true, n); }

 private:
  static constexpr size_t kPoolSize = 64 * 1024;  // most elements fit without a heap chunk

  bool at_element() const { return array_depth_ != 0 && depth_ == array_depth_; }

  template <typename Event>
  bool scalar(Event&& event) {
    in_.mark();
    if (in_element_) {
      if (doc_) event(*doc_);
    } else if (at_element()) {
      begin();
      if (doc_) event(*doc_);
      finish(in_.Tell());
    }
    member_next_ = false;
    return true;
  }

  bool open(bool array) {
    in_.mark();
    if (!in_element_ && at_element()) begin();
    if (in_element_) {
      if (doc_) array ? doc_->StartArray() : doc_->StartObject();
    } else if (array && ((depth_ == 0 && member_.empty()) || member_next_)) {
      array_depth_ = depth_ + 1;
    }
    member_next_ = false;
    ++depth_;
    return true;
  }

  bool close(bool array, rapidjson::SizeType n) {
    in_.mark();
    --depth_;
    if (in_element_) {
      if (doc_) array ? doc_->EndArray(n) : doc_->EndObject(n);
      // The parser takes the closing bracket after this event.
      if (depth_ == array_depth_) finish(in_.Tell() + 1);
    } else if (depth_ + 1 == array_depth_) {
      array_depth_ = 0;  // the selected array is over; no other one follows
    }
    return true;
  }

  void begin() {
    in_element_ = true;
    ++count_;
    if (take_) doc_.emplace(&allocator_);
  }

  // `end`: the offset just past the element.
  void finish(uint64_t end) {
    in_element_ = false;
    if (!doc_) return;
    // The events went in already; this only moves the finished value into the document.
    auto done = [](rapidjson::Document&) { return true; };
    doc_->Populate(done);
    take_(*doc_, end);
    doc_.reset();
    allocator_.Clear();
  }

  const std::string& member_;
  const JsonElementFn& take_;
  BlockStream& in_;
  uint64_t& count_;
  std::vector<char> pool_;
  rapidjson::MemoryPoolAllocator<> allocator_{pool_.data(), pool_.size()};
  std::optional<rapidjson::Document> doc_;  // the element being built
  size_t depth_ = 0;                        // arrays and objects open around the parser
  size_t array_depth_ = 0;                  // depth of the selected array's elements; 0: none
  bool in_element_ = false;
  bool member_found_ = false;  // the member was seen (whatever its value)
  bool member_next_ = false;   // the next value is the member's
};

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
    return Error(json_parse_error(out->doc_.GetParseError(), start + out->doc_.GetErrorOffset()));
  }
  return out;
}

std::string json_parse_error(rapidjson::ParseErrorCode code, size_t offset) {
  return std::string("invalid JSON: ") + rapidjson::GetParseError_En(code) + " at byte " +
         std::to_string(offset);
}

JsonStreamResult stream_json_array(const ReadBlockFn& read, const JsonArraySelector& select,
                                   const JsonElementFn& take) {
  JsonStreamResult out;
  BlockStream in(read, select.max_value_bytes);
  const bool started = !select.from_first_bracket || in.skip_to('[');
  rapidjson::ParseResult parsed;
  if (started) {
    ElementHandler handler(select.member, take, in, out.elements);
    in.mark();
    rapidjson::Reader reader;
    parsed = reader.Parse<rapidjson::kParseIterativeFlag>(in, handler);
  }
  // Reading the whole text decides about read errors and UTF-8, wherever the parser
  // stopped.
  in.read_rest();
  if (in.read_error()) {
    out.read = *in.read_error();
  } else if (in.bad_utf8()) {
    out.read = Error("stream did not contain valid UTF-8");
  }
  if (in.bad_utf8()) {
    out.parse = select.from_first_bracket
                    ? Error("couldnt find start of array")
                    : Error(json_parse_error(rapidjson::kParseErrorDocumentEmpty, 0));
  } else if (!started) {
    out.parse = Error("couldnt find start of array");
  } else if (in.over_limit()) {
    out.parse =
        Error("JSON value after byte " + std::to_string(in.limit_start()) +
              " is too large (more than " + std::to_string(select.max_value_bytes) + " bytes)");
  } else if (parsed.IsError()) {
    out.parse = Error(json_parse_error(parsed.Code(), parsed.Offset()));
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
