// Fuzzer for what the web service decodes from a request target: the path through the
// route table and its percent-decoding, and the query string into the records of the
// routes that read one. The first byte picks the method; the rest is the target.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app_fuzz_support.h"
#include "web/handlers.h"
#include "web/router.h"

namespace {

const app::Router& router() {
  static const app::Router* const kRouter = [] {
    auto* router = new app::Router();
    router->add(app::Method::kGet, "/");
    router->add(app::Method::kGet, "/index.html");
    router->add(app::Method::kGet, "/favicon.ico");
    router->add(app::Method::kPost, "/search");
    router->add(app::Method::kPost, "/count");
    router->add(app::Method::kGet, "/attachment/:source_type/*");
    router->add(app::Method::kGet, "/status");
    router->set_fallback(app::Method::kGet);
    return router;
  }();
  return *kRouter;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string_view target(reinterpret_cast<const char*>(data) + 1, size - 1);
  const size_t question = target.find('?');
  // Without a question mark the position is npos, so substr takes the whole target as the path and
  // the query stays empty.
  const std::string_view path = target.substr(0, question);
  const std::string_view query =
      question == std::string_view::npos ? std::string_view() : target.substr(question + 1);

  for (const bool plus : {false, true}) {
    // An escape such as %41 takes three bytes and decodes to one, so output longer than the input
    // is an error in both plus modes.
    if (app::percent_decode(target, plus).size() > target.size()) {
      fuzz_app::fail("decoding made the text longer", size);
    }
  }

  const app::QueryParams params = app::parse_query_string(query);
  (void)app::SearchQSE::from_query(params);
  (void)app::CountQSE::from_query(params);
  const app::Result<app::AttachmentQSE> attachment_query = app::AttachmentQSE::from_query(params);
  if (attachment_query.ok() && attachment_query->media_type) {
    (void)app::is_mime_type(*attachment_query->media_type);
  }

  static constexpr app::Method kMethods[] = {app::Method::kGet, app::Method::kPost,
                                             app::Method::kDelete};
  // Byte values 0 to 191 split evenly over the three methods, 64 each; the other 64 take the
  // unknown-method lookup. For example, 100 % 3 is 1, a POST, while 200 looks up the path alone.
  const app::RouteMatch match = data[0] < 3 * 64 ? router().find(kMethods[data[0] % 3], path)
                                                 : router().find_unknown_method(path);
  if (match.kind == app::RouteMatch::Kind::kFound && match.route == 5) {
    const app::Result<app::AttachmentPath> attachment =
        app::AttachmentPath::from_captures(match.captures);
    // Captures may be refused, but accepted ones must leave a non-empty rest.
    if (attachment.ok() && attachment->rest.empty()) {
      fuzz_app::fail("an attachment path without a name", size);
    }
  }
  return 0;
}
