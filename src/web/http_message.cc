/*
 * Finds headers by linear scan, with same_header_name as the shared match test, and holds a
 * handler's answer until fill() in http_server.cc copies it out. Whole and streamed bodies sit in
 * separate fields. When a provider is set, fill() streams from it and ignores body_.
 */
#include "web/http_message.h"

#include <algorithm>
#include <cctype>

namespace app {

bool same_header_name(std::string_view a, std::string_view b) {
  // Sizes are compared first because std::equal reads as many characters from `b` as `a` has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // Without the cast, a negative char passed to tolower would be undefined behavior.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::optional<std::string_view> HttpRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (same_header_name(key, name)) return value;
  }
  return std::nullopt;
}

size_t HttpRequest::header_count(std::string_view name) const {
  return size_t(std::count_if(headers.begin(), headers.end(),
                              [&](const auto& h) { return same_header_name(h.first, name); }));
}

void HttpResponse::set_header(std::string_view name, std::string value) {
  headers_.emplace_back(std::string(name), std::move(value));
}

bool HttpResponse::has_header(std::string_view name) const {
  return std::any_of(headers_.begin(), headers_.end(),
                     [&](const auto& h) { return same_header_name(h.first, name); });
}

std::string HttpResponse::header_value(std::string_view name) const {
  for (const auto& [key, value] : headers_) {
    if (same_header_name(key, name)) return value;
  }
  return "";
}

void HttpResponse::set_content(std::string body, std::string_view content_type) {
  body_ = std::move(body);
  // set_header only appends, so an old type left here would still be the one header_value finds
  // first.
  std::erase_if(headers_, [](const auto& h) { return same_header_name(h.first, "Content-Type"); });
  set_header("Content-Type", std::string(content_type));
}

void HttpResponse::set_content_provider(uint64_t length, std::string_view content_type,
                                        ContentProvider provider) {
  // The type stays out of headers_, so has_header("Content-Type") does not see it.
  stream_length_ = length;
  stream_type_ = std::string(content_type);
  provider_ = std::move(provider);
}

}  // namespace app
