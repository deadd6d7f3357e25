/*
 * Checks the code that takes a multipart/form-data request apart: finding the boundary in the
 * header, reducing a content type to its essence, and the parser fed piece by piece. The helper
 * parse() turns the parser's callbacks into text events, so one input can be compared across piece
 * sizes. A false from feed() has two causes, told apart by error(): it holds a text for malformed
 * input and is empty when a callback asked to stop.
 */
#include "web/multipart.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace app {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(MultipartBoundaryTest, Table) {
  struct Case {
    const char* content_type;
    std::optional<std::string> boundary;
  };
  // A quoted value may hold blanks and semicolons, while an unquoted one ends at the semicolon and
  // loses trailing blanks. An empty or unclosed value counts as no boundary.
  const Case cases[] = {
      {"multipart/form-data; boundary=----WebKitFormBoundaryAbC9", "----WebKitFormBoundaryAbC9"},
      {"multipart/form-data; boundary=\"a b;c\"", "a b;c"},
      {"multipart/form-data; boundary=xyz; charset=utf-8", "xyz"},
      {"multipart/form-data;boundary=xyz ", "xyz"},
      {"multipart/form-data", std::nullopt},
      {"multipart/form-data; boundary=", std::nullopt},
      {"multipart/form-data; boundary=\"\"", std::nullopt},
      {"multipart/form-data; boundary=\"open", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content_type);
    EXPECT_EQ(multipart_boundary(c.content_type), c.boundary);
  }
}

TEST(MimeEssenceTest, Table) {
  struct Case {
    const char* text;
    std::optional<std::string> essence;
  };
  // The essence is lower case and without parameters, but the parameters still have to be well
  // formed: "text/plain; charset" yields nothing because charset has no value.
  const Case cases[] = {
      {"text/plain", "text/plain"},
      {"Text/Plain; charset=UTF-8", "text/plain"},
      {"  multipart/form-data; boundary=x", "multipart/form-data"},
      {"application/json", "application/json"},
      {"text", std::nullopt},
      {"", std::nullopt},
      {"text/plain; charset", std::nullopt},
      {"text/pl ain", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(mime_essence(c.text), c.essence);
  }
}

// What a parser run saw, as one line per event.
struct Recorded {
  std::vector<std::string> events;
  std::string error;
  bool finished = false;
  bool stopped = false;
};

// Feeds `body` in pieces of `piece` bytes (0: whole).
Recorded parse(const std::string& boundary, std::string_view body, size_t piece = 0,
               bool stop_on_begin = false) {
  Recorded out;
  // How content is split over the data calls depends on the piece size, so it is gathered here and
  // written as one event. An empty part thus shows begin and end with nothing between.
  std::string data;
  const auto flush_data = [&] {
    if (!data.empty()) out.events.push_back("data " + data);
    data.clear();
  };
  MultipartParser parser(boundary,
                         {.begin =
                              [&](const PartHeaders& part) {
                                out.events.push_back("begin " + part.name + " " +
                                                     part.filename.value_or("(no file name)"));
                                return !stop_on_begin;
                              },
                          .data =
                              [&](std::string_view bytes) {
                                data.append(bytes);
                                return true;
                              },
                          .end =
                              [&] {
                                flush_data();
                                out.events.push_back("end");
                                return true;
                              }});
  // An empty body never enters the loop, so feed() is not called and the result shows the parser's
  // first state.
  if (piece == 0) piece = std::max<size_t>(body.size(), 1);
  for (size_t at = 0; at < body.size(); at += piece) {
    if (!parser.feed(body.substr(at, piece))) {
      out.stopped = true;
      break;
    }
  }
  // Content of a part that was cut off has not seen the end callback; this puts it on record,
  // without an "end" after it.
  flush_data();
  out.error = parser.error();
  out.finished = parser.finished();
  return out;
}

// The first content holds near misses, "-- XyZ" and "--Xy", that must stay content. The second is
// a lone CRLF: of the two line ends after the blank line, the first is content and the second
// belongs to the closing delimiter. The epilogue repeats the boundary, which must start nothing
// once the parser has finished.
constexpr std::string_view kTwoParts =
    "preamble to ignore\r\n"
    "--XyZ\r\n"
    "Content-Disposition: form-data; name=\"file\"; filename=\"a.zip\"\r\n"
    "Content-Type: application/zip\r\n"
    "\r\n"
    "first\r\n-- XyZ\r\n--Xy\r\n"
    "--XyZ  \r\n"
    "content-disposition: FORM-DATA; filename=\"b\\c.zip\"; name=other\r\n"
    "\r\n"
    "\r\n"
    "\r\n"
    "--XyZ--\r\n"
    "epilogue --XyZ\r\n";

TEST(MultipartParserTest, PartsAreTheSameWhateverThePieces) {
  // The delimiter with its line end, "\r\n--XyZ", is 7 bytes long, so the smaller sizes cut it in
  // different places.
  for (size_t piece : {0, 1, 2, 3, 5, 7, 64}) {
    SCOPED_TRACE(piece);
    const Recorded r = parse("XyZ", kTwoParts, piece);
    EXPECT_THAT(r.events, ElementsAre("begin file a.zip", "data first\r\n-- XyZ\r\n--Xy", "end",
                                      "begin other b\\c.zip", "data \r\n", "end"));
    EXPECT_TRUE(r.finished);
    EXPECT_FALSE(r.stopped);
    EXPECT_EQ(r.error, "");
  }
}

TEST(MultipartParserTest, Shapes) {
  struct Case {
    const char* name;
    std::string body;
    std::vector<std::string> events;
    bool finished;
    std::string error;
  };
  const std::string disposition = "Content-Disposition: form-data; name=\"f\"\r\n";
  // In the row cut inside a part's content, "second half" arrives as "second " because the last 4
  // bytes, one less than the 5 of the delimiter "\r\n--b", are held back until more input comes.
  // The rows with an error have no events, since each fails before begin is called. The last row
  // shows that the header limit applies even when no line end arrives.
  const Case cases[] = {
      {"empty body", "", {}, false, ""},
      {"only the closing delimiter", "--b--", {}, true, ""},
      {"line ends without CR",
       "--b\nContent-Disposition: form-data; name=f\n\nx\r\n--b--",
       {"begin f (no file name)", "data x", "end"},
       true,
       ""},
      {"an empty part",
       "--b\r\n" + disposition + "\r\n\r\n--b--",
       {"begin f (no file name)", "end"},
       true,
       ""},
      {"no headers at all",
       "--b\r\n\r\nx\r\n--b--",
       {"begin  (no file name)", "data x", "end"},
       true,
       ""},
      {"not form-data",
       "--b\r\nContent-Disposition: attachment; name=\"f\"\r\n\r\nx\r\n--b--",
       {"begin  (no file name)", "data x", "end"},
       true,
       ""},
      {"cut inside a part's content",
       "--b\r\n" + disposition + "\r\nfirst\r\n--b\r\n" + disposition + "\r\nsecond half",
       {"begin f (no file name)", "data first", "end", "begin f (no file name)", "data second "},
       false,
       ""},
      {"cut inside the headers",
       "--b\r\n" + disposition + "\r\nx\r\n--b\r\nContent-Dis",
       {"begin f (no file name)", "data x", "end"},
       false,
       ""},
      {"header without a colon",
       "--b\r\nnonsense\r\n\r\nx\r\n--b--",
       {},
       false,
       "malformed part header"},
      {"unclosed quote",
       "--b\r\nContent-Disposition: form-data; name=\"f\r\n\r\nx\r\n--b--",
       {},
       false,
       "malformed Content-Disposition of a part"},
      {"nested multipart",
       "--b\r\n" + disposition + "Content-Type: multipart/mixed; boundary=c\r\n\r\nx\r\n--b--",
       {},
       false,
       "nested multipart part"},
      {"garbage after a delimiter",
       "--bx\r\n" + disposition + "\r\nx\r\n--b--",
       {},
       false,
       "malformed delimiter line"},
      {"headers beyond the limit",
       "--b\r\nX-Long: " + std::string(MultipartParser::kMaxHeaderBytes, 'a') + "\r\n\r\n",
       {},
       false,
       "part headers too long"},
      {"one header line beyond the limit without its end",
       "--b\r\nX-Long: " + std::string(MultipartParser::kMaxHeaderBytes, 'a'),
       {},
       false,
       "part headers too long"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (size_t piece : {0, 1, 4}) {
      SCOPED_TRACE(piece);
      const Recorded r = parse("b", c.body, piece);
      EXPECT_EQ(r.events, c.events);
      EXPECT_EQ(r.finished, c.finished);
      EXPECT_EQ(r.error, c.error);
      // The callbacks accept everything here, so a stop can only come from an error.
      EXPECT_EQ(r.stopped, !c.error.empty());
    }
  }
}

TEST(MultipartParserTest, ACallbackStopsIt) {
  const Recorded r = parse("XyZ", kTwoParts, 3, /*stop_on_begin=*/true);
  // Neither data nor end may follow a begin that returned false.
  EXPECT_THAT(r.events, ElementsAre("begin file a.zip"));
  EXPECT_TRUE(r.stopped);
  EXPECT_THAT(r.error, IsEmpty());
}

// A part much larger than the pieces fed keeps the parser's buffer small.
TEST(MultipartParserTest, LargePartsPassThroughInPieces) {
  // Every CR could be the start of a delimiter, so this content puts the holding back to its
  // hardest use.
  const std::string content(1 << 20, '\r');
  std::string body = "--b\r\nContent-Disposition: form-data; name=\"file\"\r\n\r\n";
  body += content + "\r\n--b--\r\n";
  size_t received = 0;
  size_t largest = 0;
  MultipartParser parser("b", {.begin = [](const PartHeaders&) { return true; },
                               .data =
                                   [&](std::string_view bytes) {
                                     received += bytes.size();
                                     largest = std::max(largest, bytes.size());
                                     return true;
                                   },
                               .end = [] { return true; }});
  for (size_t at = 0; at < body.size(); at += 4096) {
    ASSERT_TRUE(parser.feed(std::string_view(body).substr(at, 4096)));
  }
  EXPECT_TRUE(parser.finished());
  EXPECT_EQ(received, content.size());
  // One call may pass on the 4096 bytes just fed plus what was held back before: for "\r\n--b"
  // that is up to 4 bytes, and the bound allows 8.
  EXPECT_LE(largest, 4096u + 8u);
}

}  // namespace
}  // namespace app
