/*
 * Splits a multipart/form-data body into parts while it arrives, and reads the header values
 * needed for that. feed() appends each piece to one buffer and runs the step for the current state
 * until a step lacks bytes or parsing ends. The path is preamble, delimiter line, headers, body,
 * then back to the delimiter line for the next part or on to the epilogue. The steps share the
 * buffer and an offset into it, which feed() trims once they are done. Callbacks run inside
 * feed(), in the order begin, data, end for a part.
 */
#include "web/multipart.h"

#include <algorithm>
#include <cctype>

#include "web/handlers.h"

namespace app {
namespace {

// Spaces or tabs a sender may put after a delimiter before its line end.
constexpr size_t kMaxTransportPadding = 1024;

std::string lower(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char matters: tolower is undefined for the negative values that bytes
  // above 127 can have as plain char.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
    text.remove_suffix(1);
  return text;
}

// Reads `form-data; name="file"; filename="a.zip"` into `part`; false when malformed.
bool parse_content_disposition(std::string_view value, PartHeaders& part) {
  const size_t semicolon = value.find(';');
  const bool form_data = lower(trim(value.substr(0, semicolon))) == "form-data";
  value = semicolon == std::string_view::npos ? std::string_view() : value.substr(semicolon);
  // Each round starts at the ';' before a parameter and leaves the value at the next one. For `;
  // name="file"; filename="a.zip"` the first round reads name and leaves `; filename="a.zip"`.
  while (!value.empty()) {
    value = trim(value);
    if (value.empty()) break;
    if (value.front() != ';') return false;
    value = trim(value.substr(1));
    const size_t stop = value.find_first_of("=;");
    const std::string key = lower(trim(value.substr(0, stop)));
    if (stop == std::string_view::npos || value[stop] == ';') {
      value = stop == std::string_view::npos ? std::string_view() : value.substr(stop);
      continue;  // a parameter without a value
    }
    value = trim(value.substr(stop + 1));
    std::string_view param;
    if (!value.empty() && value.front() == '"') {
      // A quoted value runs to the next quote, so a ';' inside it, as in "a;b.zip", belongs to the
      // value. Anything but blanks or a ';' after the closing quote fails in the next round.
      const size_t close = value.find('"', 1);
      if (close == std::string_view::npos) return false;
      param = value.substr(1, close - 1);
      value = value.substr(close + 1);
    } else {
      const size_t end = value.find(';');
      param = trim(value.substr(0, end));
      value = end == std::string_view::npos ? std::string_view() : value.substr(end);
    }
    // Parameters of another disposition are still checked for form, but leave the part without a
    // name. Of a repeated parameter the last one wins.
    if (!form_data) continue;
    if (key == "name") part.name = std::string(param);
    if (key == "filename") part.filename = std::string(param);
  }
  return true;
}

}  // namespace

std::optional<std::string> multipart_boundary(std::string_view content_type) {
  constexpr std::string_view kKey = "boundary=";
  const size_t at = content_type.find(kKey);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = content_type.substr(at + kKey.size());
  std::string_view boundary;
  if (!rest.empty() && rest.front() == '"') {
    const size_t close = rest.find('"', 1);
    if (close == std::string_view::npos) return std::nullopt;
    boundary = rest.substr(1, close - 1);
  } else {
    boundary = rest.substr(0, rest.find_first_of("; \t"));
  }
  if (boundary.empty()) return std::nullopt;
  return std::string(boundary);
}

// The whole text, parameters included, has to pass as a MIME type before they are cut off: "
// Text/Plain; charset=utf-8" gives "text/plain".
std::optional<std::string> mime_essence(std::string_view text) {
  text = trim(text);
  if (!is_mime_type(text)) return std::nullopt;
  return lower(trim(text.substr(0, text.find(';'))));
}

MultipartParser::MultipartParser(std::string boundary, Callbacks callbacks)
    : delimiter_("\r\n--" + boundary), callbacks_(std::move(callbacks)), pending_("\r\n") {
  // The line end in front of the first delimiter belongs to it; a body that starts with
  // the delimiter has none, so the parser starts as if one had come.
}

bool MultipartParser::feed(std::string_view bytes) {
  if (state_ == State::kStopped) return false;
  if (state_ == State::kEpilogue) return true;
  pending_.append(bytes);
  // One piece may hold several headers or whole parts, so the steps repeat while they make
  // progress.
  for (bool progress = true; progress;) {
    switch (state_) {
      case State::kPreamble:
        progress = step_preamble();
        break;
      case State::kAfterDelimiter:
        progress = step_after_delimiter();
        break;
      case State::kHeaders:
        progress = step_headers();
        break;
      case State::kBody:
        progress = step_body();
        break;
      case State::kEpilogue:
      case State::kStopped:
        progress = false;
        break;
    }
  }
  // Erasing once per piece, not once per step, avoids moving the rest of the buffer again and
  // again. It also ends the life of the views given to the data callback, which must copy what it
  // wants to keep.
  pending_.erase(0, consumed_);
  consumed_ = 0;
  if (state_ == State::kEpilogue) pending_.clear();
  return state_ != State::kStopped;
}

bool MultipartParser::step_preamble() {
  const size_t at = std::string_view(pending_).find(delimiter_, consumed_);
  if (at == std::string::npos) {
    // What precedes the first delimiter is ignored; keep only what may begin it.
    consumed_ =
        std::max(consumed_, pending_.size() - std::min(pending_.size(), delimiter_.size() - 1));
    return false;
  }
  consumed_ = at + delimiter_.size();
  state_ = State::kAfterDelimiter;
  return true;
}

bool MultipartParser::step_after_delimiter() {
  const std::string_view rest = std::string_view(pending_).substr(consumed_);
  // Two bytes are needed to tell the closing "--" from a line end. Nothing is consumed until the
  // delimiter line is complete, so a later call examines it again from its start.
  if (rest.size() < 2) return false;
  if (rest.starts_with("--")) {
    state_ = State::kEpilogue;
    return false;
  }
  size_t n = 0;
  while (n < rest.size() && (rest[n] == ' ' || rest[n] == '\t'))
    ++n;
  if (n > kMaxTransportPadding) return fail("malformed delimiter line");
  // A '\r' at the end of the buffer may be half of a "\r\n" split between two pieces, so wait for
  // the next byte.
  if (n == rest.size() || (rest[n] == '\r' && n + 1 == rest.size())) return false;
  if (rest.substr(n).starts_with("\r\n")) {
    n += 2;
  } else if (rest[n] == '\n') {
    n += 1;
  } else {
    return fail("malformed delimiter line");
  }
  consumed_ += n;
  header_block_.clear();
  state_ = State::kHeaders;
  return true;
}

bool MultipartParser::step_headers() {
  const size_t newline = pending_.find('\n', consumed_);
  if (newline == std::string::npos) {
    // The unfinished line counts towards the limit too; otherwise a line that never ends would
    // grow the buffer without bound.
    if (header_block_.size() + (pending_.size() - consumed_) > kMaxHeaderBytes) {
      return fail("part headers too long");
    }
    return false;
  }
  std::string_view line = std::string_view(pending_).substr(consumed_, newline - consumed_);
  consumed_ = newline + 1;
  if (line.ends_with('\r')) line.remove_suffix(1);
  // Lines are gathered with a plain '\n' and parsed only once the empty line that ends the headers
  // has come.
  if (!line.empty()) {
    if (header_block_.size() + line.size() + 1 > kMaxHeaderBytes) {
      return fail("part headers too long");
    }
    header_block_.append(line);
    header_block_.push_back('\n');
    return true;
  }

  PartHeaders part;
  std::string_view block = header_block_;
  while (!block.empty()) {
    const size_t end = block.find('\n');
    const std::string_view header = block.substr(0, end);
    // Each stored line ends with '\n', so `end` is always a real position here.
    block.remove_prefix(end + 1);
    const size_t colon = header.find(':');
    if (colon == std::string_view::npos) return fail("malformed part header");
    const std::string name = lower(trim(header.substr(0, colon)));
    const std::string_view value = trim(header.substr(colon + 1));
    if (name == "content-disposition" && !parse_content_disposition(value, part)) {
      return fail("malformed Content-Disposition of a part");
    }
    if (name == "content-type") {
      const std::optional<std::string> essence = mime_essence(value);
      if (essence && essence->starts_with("multipart/")) return fail("nested multipart part");
    }
  }
  header_block_.clear();
  // The state moves on before the callback, so that stop() has the last word when begin returns
  // false.
  state_ = State::kBody;
  if (!callbacks_.begin(part)) return stop();
  return true;
}

// Passes content on as early as possible. With boundary "abc" the delimiter has 7 bytes, so 100
// pending bytes without it give 94 to the callback and keep 6, which could be the start of a
// delimiter cut by the end of the piece.
bool MultipartParser::step_body() {
  const std::string_view pending(pending_);
  const size_t at = pending.find(delimiter_, consumed_);
  // Without a delimiter, everything but a tail that may begin one is content.
  const size_t end =
      at != std::string_view::npos
          ? at
          : std::max(consumed_, pending.size() - std::min(pending.size(), delimiter_.size() - 1));
  // The callback gets no empty pieces: a part without content goes from begin straight to end.
  if (end > consumed_ && !callbacks_.data(pending.substr(consumed_, end - consumed_))) {
    return stop();
  }
  consumed_ = end;
  if (at == std::string_view::npos) return false;
  consumed_ += delimiter_.size();
  state_ = State::kAfterDelimiter;
  if (!callbacks_.end()) return stop();
  return true;
}

// Only this path sets the error text; a stop asked for by a callback leaves it empty, which is how
// a caller tells the two apart.
bool MultipartParser::fail(std::string error) {
  error_ = std::move(error);
  return stop();
}

bool MultipartParser::stop() {
  state_ = State::kStopped;
  return false;
}

}  // namespace app
