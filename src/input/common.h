#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <rapidjson/document.h>

#include "vorlane/core/bytes.h"
#include "vorlane/core/utf8.h"
#include "vorlane/schema/date_time.h"

#include "common/error.h"

namespace app {

class NewDocument;  // db/insert.h; declared here so that the inserter can include this file

// Where an extractor puts what it finds: one call per post, one per attachment file.
// The database inserter is the real one; tests record the calls.
class PostSink {
 public:
  virtual ~PostSink() = default;
  // Takes one finished post. Never fails towards the extractor: a post the database
  // refuses is the sink's business.
  virtual void add_status(NewDocument document) = 0;
  // Stores one attachment file under `name`, the name the archive gives it. `name` is
  // archive text and must never be used as a file path. `data` is valid for the call.
  virtual Result<void> add_attachment(std::string_view name, vorlane::ByteSpan data) = 0;
};

// Receives an import's progress as a fraction from 0 to 1; it may be called often and
// need not reach 1.
using ProgressFn = std::function<void(float)>;
// Calls `progress` with `fraction` unless it is empty.
inline void report(const ProgressFn& progress, float fraction) {
  if (progress) progress(fraction);
}

// An extractor: reads all posts and attachments of one archive into a sink. Created by a
// format reader's open function and used once.
class DocIterator {
 public:
  virtual ~DocIterator() = default;
  // "twitter" or "mastodon": the source type of everything this extractor produces.
  virtual std::string_view source_type() const = 0;
  // Hands every post and attachment to `sink` and reports progress. Problems with one
  // record are logged and the record skipped; an error means the archive as a whole
  // could not be read, and whatever reached the sink must not be committed.
  virtual Result<void> process(PostSink& sink, const ProgressFn& progress) = 0;
};

inline constexpr std::string_view kSourceTwitter = "twitter";
inline constexpr std::string_view kSourceMastodon = "mastodon";

// JSON.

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

// Reading a large JSON text piece by piece: the elements of one array come out one at a
// time, each as a small tree of its own, while the rest of the text is only checked. So
// memory holds one element, never the whole text or its tree.

// The next piece of the bytes, empty at their end (FileGetter::read_block).
using ReadBlockFn = std::function<Result<vorlane::ByteSpan>()>;

// Which array of the text stream_json_array hands out.
struct JsonArraySelector {
  // The text starts at its first '[' ("window.YTD.tweets.part0 = [ ... ]"); without one
  // the parse fails with "couldnt find start of array".
  bool from_first_bracket = false;
  // Empty: the root value when it is an array. Otherwise the root object's first member
  // of this name, when it is an array. Other shapes give no elements.
  std::string member;
  // No value, key or run of white space may be longer: a tree keeps lengths in 32 bits.
  uint64_t max_value_bytes = (uint64_t(1) << 32) - 64;
};

// What reading and parsing a text as a stream found: exactly what reading it whole
// (FileGetter::read_to_string) and parsing that (JsonDocument::parse from the first '['
// or from the start) would have found.
struct JsonStreamResult {
  // The first read error, else "stream did not contain valid UTF-8" when some byte is
  // not: the result of read_to_string. The text read before a read error is parsed.
  Result<void> read;
  // The parser's error with its byte offset, "couldnt find start of array", or an error
  // for a value over the size limit. Text that is not UTF-8 counts as no text at all,
  // as read_to_string keeps none of it.
  Result<void> parse;
  uint64_t elements = 0;  // elements of the selected array seen, whatever their type
};

// One element of the selected array (valid during the call) and the offset in the text
// just past it.
using JsonElementFn = std::function<void(const rapidjson::Value& element, uint64_t end)>;

// Parses the text `read` yields and calls `take` for each element of the selected array,
// in order, as soon as it is complete; without `take` the elements are only counted. The
// whole text is always read to its end. Elements handed out before a failure stay handed
// out: the caller decides what a failed parse means for them. Values are those of
// JsonDocument::parse: member order, duplicate members and integers up to 2^64 - 1 kept.
JsonStreamResult stream_json_array(const ReadBlockFn& read, const JsonArraySelector& select,
                                   const JsonElementFn& take);

// The value as compact JSON text, members in their order. Iterative: safe at any depth.
std::string to_compact_json(const rapidjson::Value& value);
// The value as JSON indented by two spaces per level, for log lines; compact when it is
// nested more than 64 levels deep.
std::string to_pretty_json(const rapidjson::Value& value);

// The member `key` of `value`, or nullptr when `value` is not an object or lacks it.
const rapidjson::Value* json_member(const rapidjson::Value& value, std::string_view key);
// The member `key` when it is a JSON string.
std::optional<std::string_view> json_text(const rapidjson::Value& value, std::string_view key);
// A JSON string's text. REQUIRES: value.IsString().
inline std::string_view json_string(const rapidjson::Value& value) {
  return {value.GetString(), value.GetStringLength()};
}

// Dates.

// An RFC 3339 date-time: YYYY-MM-DDTHH:MM:SS, optional fraction, then Z or +HH:MM.
Result<vorlane::DateTime> parse_rfc3339(std::string_view text);
// RFC 3339 as older exports write it: also a space between date and time, space before
// the offset, and offsets without a colon ("2012-12-31 23:59:59 +0000").
Result<vorlane::DateTime> parse_rfc3339_relaxed(std::string_view text);
// `text` read completely with a strftime-style `format` ("%a %b %d %H:%M:%S %z %Y"),
// English names, numeric offset; the result is the instant in UTC.
Result<vorlane::DateTime> parse_time_with_format(std::string_view text, const char* format);

// Text.

using vorlane::is_valid_utf8;
// `text` with every invalid UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view text);
// A decimal unsigned 64-bit number, digits only; nothing on overflow or any other byte.
std::optional<uint64_t> parse_u64(std::string_view text);
using vorlane::debug_quoted;
// The components of an archive path: separators ('/') collapse, "." is dropped except at
// the start, a leading '/' is a component of its own. "a//b/" gives {"a", "b"}.
std::vector<std::string_view> path_components(std::string_view path);
// Words joined by one space.
std::string join_words(const std::vector<std::string>& words);

}  // namespace app
