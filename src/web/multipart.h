#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// Reading multipart/form-data bodies as they arrive: an upload of many gigabytes passes
// through a buffer of a few kilobytes, part by part.
namespace app {

// The boundary of a multipart "Content-Type" value: the text after the first "boundary=",
// unquoted when it is a quoted string, else up to a ';' or white space. Nothing when there
// is no "boundary=" or it is empty.
std::optional<std::string> multipart_boundary(std::string_view content_type);

// The essence of a MIME type, "type/subtype" lower-cased without parameters, or nothing when
// `text` is not a MIME type.
std::optional<std::string> mime_essence(std::string_view text);

// What the headers of one part say.
struct PartHeaders {
  std::string name;                     // the form field's name ("" when none is given)
  std::optional<std::string> filename;  // the file name as sent, when there is one
};

// A streaming multipart/form-data parser. Feed it the body in pieces of any size; it calls
// `begin` with each part's headers, `data` with its content in pieces, and `end` when the
// part's closing delimiter has arrived, so a part whose `end` came is complete even if the
// body breaks off later. A callback returning false stops the parser. Field names and file
// names are read as browsers send them: a quoted value ends at the next double quote (they
// send '"' as "%22"). A part whose headers are malformed or longer than kMaxHeaderBytes, or
// whose own type is multipart, stops it with an error. Memory stays within the header limit
// plus the last piece fed. Not thread-safe.
class MultipartParser {
 public:
  static constexpr size_t kMaxHeaderBytes = 64 * 1024;

  struct Callbacks {
    std::function<bool(const PartHeaders&)> begin;
    std::function<bool(std::string_view)> data;
    std::function<bool()> end;
  };

  MultipartParser(std::string boundary, Callbacks callbacks);

  // Takes the next bytes of the body. False once the parser has stopped, after an error
  // (error() says which) or when a callback returned false; bytes fed then, or after the
  // closing delimiter (finished()), are ignored.
  bool feed(std::string_view bytes);
  // True once the closing delimiter has been read.
  bool finished() const { return state_ == State::kEpilogue; }
  // Why parsing stopped, or "" when it did not stop on an error.
  const std::string& error() const { return error_; }

 private:
  enum class State { kPreamble, kAfterDelimiter, kHeaders, kBody, kEpilogue, kStopped };

  // Each step consumes what it can from the front of `pending_` and returns false when it
  // needs more bytes or the parser stopped.
  bool step_preamble();
  bool step_after_delimiter();
  bool step_headers();
  bool step_body();
  bool fail(std::string error);
  bool stop();

  // Constant after construction.
  const std::string delimiter_;  // "\r\n--" + boundary
  const Callbacks callbacks_;

  State state_ = State::kPreamble;
  std::string pending_;  // bytes received but not yet consumed
  size_t consumed_ = 0;  // bytes of pending_ already consumed
  std::string header_block_;
  std::string error_;
};

}  // namespace app
