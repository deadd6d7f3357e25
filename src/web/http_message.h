#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A request and its answer as the web service's handlers see them, whatever HTTP library
// carries them (web/http_server.h is the one place that knows it).
namespace app {

// Hands each piece of a request body to the function given, in order, until the body ends
// or the function returns false. Returns false when the body broke off (the client went
// away, or sent less than it announced) or the function stopped it.
using BodyReader = std::function<bool(const std::function<bool(std::string_view)>&)>;

// One request. The views point into the server's copy of the request, valid while the
// handler runs. Header names compare without case.
struct HttpRequest {
  std::string_view method;  // "GET", "HEAD", ...
  std::string_view target;  // path and query string as sent
  std::vector<std::pair<std::string_view, std::string_view>> headers;
  BodyReader body;  // reads the body; a request without one reads as empty

  // The first value of header `name`, or nothing.
  std::optional<std::string_view> header(std::string_view name) const;
  // How many times header `name` was sent.
  size_t header_count(std::string_view name) const;
};

// One answer. Headers keep the order they were set in; set_header adds, never replaces.
class HttpResponse {
 public:
  // Writes bytes of a streamed body; false when the client is gone.
  using ChunkWriter = std::function<bool(const char* data, size_t size)>;
  // Sends the bytes from `offset` on (at most `length`) through the writer, at least one;
  // false to end the answer short.
  using ContentProvider =
      std::function<bool(uint64_t offset, uint64_t length, const ChunkWriter& write)>;

  int status = -1;  // -1: 200 once a handler ran

  void set_header(std::string_view name, std::string value);
  bool has_header(std::string_view name) const;
  // The first value of header `name`, or "".
  std::string header_value(std::string_view name) const;
  const std::vector<std::pair<std::string, std::string>>& headers() const { return headers_; }

  // The body, and its "Content-Type" in place of any set before.
  void set_content(std::string body, std::string_view content_type);
  const std::string& body() const { return body_; }

  // A body of `length` bytes (more than 0) of `content_type`, sent piece by piece after the
  // handler returns.
  void set_content_provider(uint64_t length, std::string_view content_type,
                            ContentProvider provider);
  uint64_t stream_length() const { return stream_length_; }
  const std::string& stream_type() const { return stream_type_; }
  const ContentProvider& provider() const { return provider_; }

  // The connection ends once this answer is sent: nothing the client sent after the
  // request's head is read as another request.
  void close_connection() { close_ = true; }
  bool closes_connection() const { return close_; }

 private:
  std::vector<std::pair<std::string, std::string>> headers_;
  std::string body_;
  uint64_t stream_length_ = 0;
  std::string stream_type_;
  ContentProvider provider_;
  bool close_ = false;
};

// True when `a` and `b` are the same header name.
bool same_header_name(std::string_view a, std::string_view b);

}  // namespace app
