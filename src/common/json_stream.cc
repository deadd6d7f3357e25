#include "common/json_stream.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include <rapidjson/reader.h>

#include "vorlane/core/utf8.h"

#include "common/json.h"

namespace app {
namespace {

// The output side of a RapidJSON stream, which only in-situ parsing uses: the streams
// below are read from.
struct InputOnlyStream {
  using Ch = char;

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
};

// The bytes of a ReadBlockFn as a RapidJSON input stream. Bytes reach the parser only
// once they are known to be UTF-8, so that the parse sees a prefix of exactly the text
// that reading the whole entry as a string would keep. The end of the text, a read error,
// bytes that are not UTF-8 or a value over the size limit all look like the end ('\0').
class BlockStream : public InputOnlyStream {
 public:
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

// The bytes of a BlockStream as the parser takes them, with each number too large for a
// double handed over as a string of its text: the parser would otherwise refuse the
// whole text for one absurd value ("Number too big to be stored in double"), and every
// record after it would be lost. Such a number is text to the record that holds it.
// Strings are followed, so that digits inside them are never taken for a number.
class NumberGuard : public InputOnlyStream {
 public:
  explicit NumberGuard(BlockStream& in) : in_(in) {}
  NumberGuard(const NumberGuard&) = delete;
  NumberGuard& operator=(const NumberGuard&) = delete;

  // Inside a string, where nearly every byte of a post is, nothing is held back or quoted:
  // the byte passes straight through, without a call.
  [[gnu::always_inline]] Ch Peek() { return in_string_ ? in_.Peek() : peek_outside_string(); }
  [[gnu::always_inline]] Ch Take() {
    if (!in_string_) return take_outside_string();
    const char c = in_.Take();
    if (escaped_) {
      escaped_ = false;
    } else if (c == '\\') {
      escaped_ = true;
    } else if (c == '"') {
      in_string_ = false;
    }
    return c;
  }
  // Offsets of the text as read; a number turned into a string adds its two quotes.
  size_t Tell() const { return in_.Tell() - (pending_.size() - at_); }

 private:
  // No double has more digits than this before its exponent matters; a longer number is
  // looked at as a whole before the parser sees it.
  static constexpr size_t kPlainNumber = 300;
  // A number text is held up to this size; beyond it, it cannot be a double and the rest
  // goes to the parser as it comes, inside the quotes.
  static constexpr size_t kMaxHeldNumber = 4096;

  [[gnu::noinline]] Ch peek_outside_string() {
    if (at_ < pending_.size()) return pending_[at_];
    const char c = in_.Peek();
    if (quoting_) return is_number_char(c) ? c : '"';
    if (!starts_number(c)) return c;
    load_number();
    return Peek();
  }
  [[gnu::noinline]] Ch take_outside_string() {
    if (at_ < pending_.size()) {
      const char c = pending_[at_++];
      if (at_ == pending_.size()) {
        pending_.clear();
        at_ = 0;
      }
      return c;
    }
    const char c = in_.Peek();
    if (quoting_) {
      if (is_number_char(c)) return in_.Take();
      quoting_ = false;
      return '"';
    }
    if (starts_number(c)) {
      load_number();
      return Take();
    }
    in_.Take();
    if (c == '"') in_string_ = true;
    return c;
  }

  static bool starts_number(char c) { return c == '-' || (c >= '0' && c <= '9'); }
  static bool is_number_char(char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
  }

  // Reads the number that starts at the next byte into pending_, quoted when it is too
  // large for a double.
  void load_number() {
    pending_.clear();
    at_ = 0;
    bool exponent = false;
    while (pending_.size() < kMaxHeldNumber && is_number_char(in_.Peek())) {
      const char c = in_.Take();
      exponent = exponent || c == 'e' || c == 'E';
      pending_.push_back(c);
    }
    if (pending_.size() == kMaxHeldNumber) {
      pending_.insert(pending_.begin(), '"');
      quoting_ = true;
      return;
    }
    if (!exponent && pending_.size() <= kPlainNumber) return;
    errno = 0;
    const double value = std::strtod(pending_.c_str(), nullptr);
    if (errno == ERANGE && std::isinf(value)) {
      pending_.insert(pending_.begin(), '"');
      pending_.push_back('"');
    }
  }

  BlockStream& in_;
  std::string pending_;   // bytes handed out before any more of in_
  size_t at_ = 0;         // next byte of pending_
  bool quoting_ = false;  // the rest of a long number, then its closing quote, come next
  bool in_string_ = false;
  bool escaped_ = false;
};

// Receives the parser's events, follows the nesting, and builds each element of the
// selected array as a tree of its own (a Document is itself a handler).
class ElementHandler {
 public:
  ElementHandler(const std::string& member, const JsonElementFn& take, BlockStream& in,
                 JsonStreamResult& out)
      : member_(member), take_(take), in_(in), out_(out), pool_(kPoolSize) {}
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
    } else if (depth_ == 1 && !member_.empty() && std::string_view(s, n) == member_) {
      occurrence_ = out_.members++;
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
      array_depth_ = 0;  // the selected array is over; another member may select the next
    }
    return true;
  }

  void begin() {
    in_element_ = true;
    ++out_.elements;
    if (take_) doc_.emplace(&allocator_);
  }

  // `end`: the offset just past the element.
  void finish(uint64_t end) {
    in_element_ = false;
    if (!doc_) return;
    // The events went in already; this only moves the finished value into the document.
    auto done = [](rapidjson::Document&) { return true; };
    doc_->Populate(done);
    take_(*doc_, end, occurrence_);
    doc_.reset();
    allocator_.Clear();
  }

  const std::string& member_;
  const JsonElementFn& take_;
  BlockStream& in_;
  JsonStreamResult& out_;
  std::vector<char> pool_;
  rapidjson::MemoryPoolAllocator<> allocator_{pool_.data(), pool_.size()};
  std::optional<rapidjson::Document> doc_;  // the element being built
  size_t depth_ = 0;                        // arrays and objects open around the parser
  size_t array_depth_ = 0;                  // depth of the selected array's elements; 0: none
  bool in_element_ = false;
  uint64_t occurrence_ = 0;   // number of the member whose value is being read
  bool member_next_ = false;  // the next value is the member's
};

}  // namespace

JsonStreamResult stream_json_array(const ReadBlockFn& read, const JsonArraySelector& select,
                                   const JsonElementFn& take) {
  JsonStreamResult out;
  BlockStream in(read, select.max_value_bytes);
  const bool started = !select.from_first_bracket || in.skip_to('[');
  rapidjson::ParseResult parsed;
  if (started) {
    ElementHandler handler(select.member, take, in, out);
    in.mark();
    rapidjson::Reader reader;
    NumberGuard guarded(in);
    parsed = reader.Parse<rapidjson::kParseIterativeFlag>(guarded, handler);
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

}  // namespace app
