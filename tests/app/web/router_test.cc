/*
 * Checks the path from a request line to a handler's input: Router picks a route for a method and
 * path, parse_query_string splits and decodes the query, and the from_query functions turn the
 * pairs into typed records or an error. Router hands back a number for each route added, and the
 * tests compare that number with the one in the match. A match also carries the captured segments,
 * or the Allow text when the path exists under another method. Nothing here needs a server or a
 * database.
 */
#include "web/router.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/support/app_test_support.h"
#include "web/handlers.h"

namespace app {
namespace {

using testing_app::AppErrorWith;
using testing_app::AppOk;

// The service's table: the routes a request can reach, by index.
class RouterTest : public ::testing::Test {
 public:
  // The two GET patterns and the POST pattern under /attachment overlap on purpose, so that a
  // result depends on how specific a pattern is. The fallback is set apart from the table and gets
  // an index of its own.
  RouterTest() {
    index_ = router_.add(Method::kGet, "/");
    search_ = router_.add(Method::kPost, "/search");
    status_ = router_.add(Method::kGet, "/status");
    queue_ = router_.add(Method::kDelete, "/import_queue");
    attachment_ = router_.add(Method::kGet, "/attachment/:source_type/*");
    named_ = router_.add(Method::kGet, "/attachment/twitter/special");
    param_then_rest_ = router_.add(Method::kPost, "/attachment/:source_type/x/*");
    fallback_ = router_.set_fallback(Method::kGet);
  }

  Router router_;
  size_t index_, search_, status_, queue_, attachment_, named_, param_then_rest_, fallback_;
};

TEST_F(RouterTest, DispatchTable) {
  using Kind = RouteMatch::Kind;
  struct Case {
    Method method;
    const char* path;
    Kind kind;
    // Names one of the fixture's index fields and is applied to the running test with ->* in the
    // loop. Rows of the other kinds hold nullptr, which the loop does not follow.
    size_t RouterTest::*route;  // for kFound
    const char* allow;          // for kWrongMethod
  };
  // POST on /attachment/twitter/special shows how Allow is built: two GET patterns fit the path,
  // the POST pattern does not because it wants "x" as third segment, and the text is still a
  // single "GET". The slash at the end of /search/ makes it a different path from /search.
  const Case cases[] = {
      {Method::kGet, "/", Kind::kFound, &RouterTest::index_, ""},
      {Method::kPost, "/search", Kind::kFound, &RouterTest::search_, ""},
      {Method::kGet, "/search", Kind::kWrongMethod, nullptr, "POST"},
      {Method::kPost, "/status", Kind::kWrongMethod, nullptr, "GET"},
      {Method::kGet, "/import_queue", Kind::kWrongMethod, nullptr, "DELETE"},
      {Method::kDelete, "/import_queue", Kind::kFound, &RouterTest::queue_, ""},
      // A literal segment wins over ":name", ":name" over "*".
      {Method::kGet, "/attachment/twitter/special", Kind::kFound, &RouterTest::named_, ""},
      {Method::kGet, "/attachment/twitter/a/b.jpg", Kind::kFound, &RouterTest::attachment_, ""},
      {Method::kPost, "/attachment/twitter/x/y", Kind::kFound, &RouterTest::param_then_rest_, ""},
      {Method::kPost, "/attachment/twitter/special", Kind::kWrongMethod, nullptr, "GET"},
      // "*" needs one segment at least: the fallback takes the rest.
      {Method::kGet, "/attachment/twitter", Kind::kFound, &RouterTest::fallback_, ""},
      {Method::kGet, "/js/lib.js", Kind::kFound, &RouterTest::fallback_, ""},
      {Method::kGet, "/search/", Kind::kFound, &RouterTest::fallback_, ""},
      // The fallback serves GET only, and never turns another method into a 405.
      {Method::kDelete, "/js/lib.js", Kind::kNotFound, nullptr, ""},
      {Method::kPost, "/", Kind::kWrongMethod, nullptr, "GET"},
      {Method::kPost, "/nothing/here", Kind::kNotFound, nullptr, ""},
      // Segments are compared decoded.
      {Method::kGet, "/st%61tus", Kind::kFound, &RouterTest::status_, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(method_text(c.method)) + " " + c.path);
    const RouteMatch m = router_.find(c.method, c.path);
    EXPECT_EQ(m.kind, c.kind);
    if (c.kind == Kind::kFound) {
      EXPECT_EQ(m.route, this->*c.route);
    }
    if (c.kind == Kind::kWrongMethod) {
      EXPECT_EQ(m.allow, c.allow);
    }
  }
}

TEST_F(RouterTest, CapturesAreDecodedAndInOrder) {
  // Splitting comes before decoding: "c%2Fd.png" stays one segment and becomes "c/d.png". Decoding
  // first would have given two segments.
  const RouteMatch m = router_.find(Method::kGet, "/attachment/mast%6Fdon/media/a%20b/c%2Fd.png");
  ASSERT_EQ(m.kind, RouteMatch::Kind::kFound);
  EXPECT_EQ(m.captures.get("source_type"), "mastodon");
  EXPECT_THAT(m.captures.rest, ::testing::ElementsAre("media", "a b", "c/d.png"));
  // An escape that is not hexadecimal is kept as written. The fallback puts the whole path into
  // rest, the first segment included.
  EXPECT_EQ(router_.find(Method::kGet, "/js/x%ZZ.js").captures.rest,
            (std::vector<std::string>{"js", "x%ZZ.js"}));
}

TEST_F(RouterTest, OtherMethodsAreRefusedWhereAPathExists) {
  // This lookup is for methods that have no Method value. The fallback does not count as an
  // existing path, so /js/lib.js is not found here although GET would be served.
  EXPECT_EQ(router_.find_unknown_method("/search").kind, RouteMatch::Kind::kWrongMethod);
  EXPECT_EQ(router_.find_unknown_method("/search").allow, "POST");
  EXPECT_EQ(router_.find_unknown_method("/js/lib.js").kind, RouteMatch::Kind::kNotFound);
}

TEST(RouterMethodTest, SeveralMethodsOnOnePathAreAllowed) {
  Router router;
  router.add(Method::kGet, "/x");
  router.add(Method::kPost, "/x");
  EXPECT_EQ(router.find_unknown_method("/x").allow, "GET, POST");
  // HEAD is routed as GET, so it needs no routes of its own.
  EXPECT_EQ(method_from_text("HEAD"), Method::kGet);
  EXPECT_EQ(method_from_text("PUT"), std::nullopt);
}

TEST(QueryStringTest, DecodesFormEncoding) {
  // A plus sign becomes a space while %2B becomes a plus. The empty piece between two ampersands
  // is dropped, "flag" without "=" gets an empty value, and "=x" is kept under an empty key.
  EXPECT_EQ(parse_query_string("q=a+b%2Bc&&max=25&flag&=x&k%C3%A9y=%E2%98%BE"),
            (QueryParams{{"q", "a b+c"}, {"max", "25"}, {"flag", ""}, {"", "x"}, {"kéy", "☾"}}));
  EXPECT_EQ(parse_query_string("q=%zz%4"), (QueryParams{{"q", "%zz%4"}}));
  // The byte FF cannot occur in UTF-8, so it is replaced by U+FFFD, which takes three bytes.
  EXPECT_EQ(parse_query_string("q=%FF"), (QueryParams{{"q", "\xEF\xBF\xBD"}}));
  EXPECT_EQ(parse_query_string(""), QueryParams{});
}

TEST(QueryRecordTest, SearchKeys) {
  struct Case {
    const char* query;
    const char* error;  // nullptr: accepted
  };
  // Repeating a key is an error for the known keys, while unknown ones such as "other" may repeat.
  // "%2B7" decodes to "+7" and is accepted as a number. 4294967296 is one more than 32 bits can
  // hold and fails, while 4294967295 is read in full below.
  const Case cases[] = {
      {"q=", nullptr},
      {"q=cats&offset=50&max=25&sort=media&other=1&other=2", nullptr},
      {"q=cats&max=%2B7", nullptr},
      {"max=25", "missing field `q`"},
      {"q=a&q=b", "duplicate field `q`"},
      {"q=a&max=1&max=2", "duplicate field `max`"},
      {"q=a&max=abc", "invalid digit"},
      {"q=a&max=", "invalid digit"},
      {"q=a&offset=-1", "invalid digit"},
      {"q=a&offset=4294967296", "invalid digit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const Result<SearchQSE> qse = SearchQSE::from_query(parse_query_string(c.query));
    if (c.error == nullptr) {
      EXPECT_THAT(qse, AppOk());
    } else {
      EXPECT_THAT(qse, AppErrorWith(c.error));
    }
  }
  const Result<SearchQSE> full =
      SearchQSE::from_query(parse_query_string("q=cats&offset=4294967295&max=25&sort=media"));
  ASSERT_THAT(full, AppOk());
  EXPECT_EQ(full->q, "cats");
  EXPECT_EQ(full->offset, 4294967295u);
  EXPECT_EQ(full->max, 25u);
  EXPECT_EQ(full->sort, "media");
  EXPECT_THAT(CountQSE::from_query(parse_query_string("max=1")), AppErrorWith("missing"));
  EXPECT_THAT(AttachmentQSE::from_query(parse_query_string("x=1")), AppOk());
}

TEST(QueryRecordTest, MimeTypes) {
  for (const char* valid : {"image/png", "video/mp4; codecs=avc1", "text/plain;charset=\"a b\"",
                            "application/vnd.x+json"}) {
    EXPECT_TRUE(is_mime_type(valid)) << valid;
  }
  // A parameter needs a name and a value after the semicolon. Line breaks are rejected as well,
  // which matters for a type that ends up in a response header.
  for (const char* invalid : {"", "image", "image/", "/png", "image/png;", "image/png; a",
                              "text/html\r\nX-Evil: 1", "image/png extra", "imäge/png"}) {
    EXPECT_FALSE(is_mime_type(invalid)) << invalid;
  }
}

}  // namespace
}  // namespace app
