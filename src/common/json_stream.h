#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <rapidjson/document.h>

#include "vorlane/core/bytes.h"

#include "common/error.h"

// Reading a large JSON text piece by piece: the elements of one array come out one at a
// time, each as a small tree of its own, while the rest of the text is only checked. So
// memory holds one element, never the whole text or its tree.
namespace app {

// The next piece of the bytes, empty at their end (an archive entry's read_block).
using ReadBlockFn = std::function<Result<vorlane::ByteSpan>()>;

// Which array of the text stream_json_array hands out.
struct JsonArraySelector {
  // The text starts at its first '[' ("window.YTD.tweets.part0 = [ ... ]"); without one
  // the parse fails with "couldnt find start of array".
  bool from_first_bracket = false;
  // Empty: the root value when it is an array. Otherwise every member of this name of the
  // root object whose value is an array, each numbered by its place among the members of
  // that name (a stream cannot know which one comes last, the one a tree lookup finds).
  // Other shapes give no elements.
  std::string member;
  // No value, key or run of white space may be longer: a tree keeps lengths in 32 bits.
  uint64_t max_value_bytes = (uint64_t(1) << 32) - 64;
};

// What reading and parsing a text as a stream found: exactly what reading it whole (as an
// archive entry's read_to_string does) and parsing that (JsonDocument::parse from the
// first '[' or from the start) would have found.
struct JsonStreamResult {
  // The first read error, else "stream did not contain valid UTF-8" when some byte is
  // not: the result of read_to_string. The text read before a read error is parsed.
  Result<void> read;
  // The parser's error with its byte offset, "couldnt find start of array", or an error
  // for a value over the size limit. Text that is not UTF-8 counts as no text at all,
  // as read_to_string keeps none of it.
  Result<void> parse;
  uint64_t elements = 0;  // elements of the selected arrays seen, whatever their type
  uint64_t members = 0;   // root members named JsonArraySelector::member, whatever their value
};

// One element of a selected array (valid during the call), the offset in the text just
// past it, and the number of the member holding the array (0 without a member name).
using JsonElementFn =
    std::function<void(const rapidjson::Value& element, uint64_t end, uint64_t member)>;

// Parses the text `read` yields and calls `take` for each element of the selected array,
// in order, as soon as it is complete; without `take` the elements are only counted. The
// whole text is always read to its end. Elements handed out before a failure stay handed
// out: the caller decides what a failed parse means for them. Values are those of
// JsonDocument::parse: member order, duplicate members and integers up to 2^64 - 1 kept.
JsonStreamResult stream_json_array(const ReadBlockFn& read, const JsonArraySelector& select,
                                   const JsonElementFn& take);

}  // namespace app
