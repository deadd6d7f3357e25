/*
 * Appends a footer to a file body and takes it off again, checking format and version. The footer
 * is JSON with version and checksum, followed by the JSON length and a magic number, four
 * little-endian bytes each. write_with_footer() makes real files through FooterProxy, while
 * with_json() wraps arbitrary JSON in a correct trailer so that parsing gets reached.
 * extract_footer() splits body from footer, and check_footer_version() judges the version in a
 * separate step.
 */
#include "vorlane/directory/footer_format.h"

#include <string>

#include "support/test_support.h"

namespace vorlane {
namespace {

// Writes `body` through a FooterProxy and returns everything that reached the sink.
Bytes write_with_footer(std::string_view body) {
  auto vec = std::make_unique<VecWriter>();
  // Taken before the move, as proxy owns the writer from then on; the bytes are read before proxy
  // is destroyed.
  VecWriter* sink = vec.get();
  FooterProxy proxy(std::move(vec));
  // Two writes make the proxy carry its checksum on from one to the next; "abc" arrives as "a" and
  // "bc". An empty body gives two empty writes.
  EXPECT_OK(proxy.write(body.substr(0, body.size() / 2)));
  EXPECT_OK(proxy.write(body.substr(body.size() / 2)));
  EXPECT_OK(proxy.terminate());
  EXPECT_TRUE(sink->terminated());
  return sink->bytes();
}

Bytes concat(std::string_view text, std::initializer_list<uint8_t> tail) {
  Bytes out(text.begin(), text.end());
  out.insert(out.end(), tail);
  return out;
}

TEST(FooterFormatTest, GoldenBytes) {
  // CRC-32 of "abc" is 891568578; the JSON is 85 bytes; 1337 = 0x539.
  const Bytes expected = concat(
      "abc{\"version\":{\"major\":0,\"minor\":16,\"patch\":0,\"index_format_version\":6},"
      "\"crc\":891568578}",
      {85, 0, 0, 0, 0x39, 0x05, 0, 0});
  EXPECT_EQ(write_with_footer("abc"), expected);

  // An empty body has checksum 0, one digit in place of nine, so the JSON shrinks from 85 to 77
  // bytes.
  const Bytes empty_body = concat(
      "{\"version\":{\"major\":0,\"minor\":16,\"patch\":0,\"index_format_version\":6},\"crc\":0}",
      {77, 0, 0, 0, 0x39, 0x05, 0, 0});
  EXPECT_EQ(write_with_footer(""), empty_body);
}

TEST(FooterFormatTest, ExtractReturnsBodyAndFooter) {
  for (const std::string& body : {std::string(), std::string("x"), std::string(100000, 'q')}) {
    SCOPED_TRACE(body.size());
    const FileSlice file = FileSlice::from_vector(write_with_footer(body));
    ASSERT_OK_AND_ASSIGN(const auto split, extract_footer(file));
    EXPECT_EQ(split.first.as_str(), body);
    EXPECT_EQ(split.second.version, kEngineVersion);
    EXPECT_OK(check_footer_version(split.second));
  }
}

// The error text is matched as a part of the message, so a case may give just the piece that
// identifies it.
struct CorruptCase {
  const char* name;
  Bytes file;
  const char* error;
};

Bytes valid_file() {
  return write_with_footer("body");
}

Bytes with_json(std::string_view json) {
  Bytes out = concat("body", {});
  put_bytes(out, json);
  // Length and magic fit the given JSON, so an error can come only from the JSON itself.
  put_u32_le(out, uint32_t(json.size()));
  put_u32_le(out, kFooterMagic);
  return out;
}

std::vector<CorruptCase> corrupt_cases() {
  std::vector<CorruptCase> cases;
  cases.push_back({"empty", {}, "File corrupted. The file is smaller than 4 bytes (len=0)."});
  cases.push_back({"three bytes", {1, 2, 3}, "The file is smaller than 4 bytes (len=3)."});
  // The magic is right, but length and magic together need 8 bytes and the file has 4.
  cases.push_back({"magic only", {0x39, 0x05, 0, 0}, "smaller than it's footer bytes (len=8)."});
  Bytes bad_magic = valid_file();
  // The last byte is the highest of the little-endian magic, normally 0.
  bad_magic.back() = 1;
  cases.push_back({"bad magic", bad_magic,
                   "Footer magic byte mismatch. File corrupted or index was created using old "
                   "an vorlane version which is not supported anymore. Please use vorlane 0.15 "
                   "or above to recreate the index."});
  Bytes huge_len = valid_file();
  // The length field starts 8 bytes before the end, low byte first. Its two upper bytes are
  // already 0, so two writes suffice. The length also exceeds the file size, so the expected
  // message shows that the limit is tested first.
  huge_len[huge_len.size() - 8] = 0x51;  // 50001 = 0xC351
  huge_len[huge_len.size() - 7] = 0xC3;
  cases.push_back({"json len above limit", huge_len,
                   "Footer seems invalid as it suggests a footer len of 50001. File is corrupted, "
                   "or the index was created with a different & old version of vorlane."});
  // Length 100 stays below that limit but needs 100 + 8 = 108 bytes in a file of 8.
  Bytes short_file = {100, 0, 0, 0, 0x39, 0x05, 0, 0};
  cases.push_back({"json len past start", short_file,
                   "File corrupted. The file is smaller than it's footer bytes (len=108)."});
  cases.push_back(
      {"json not parsable", with_json("{\"version\":"), "Footer JSON cannot be parsed"});
  cases.push_back({"json not an object", with_json("[1]"), "Footer JSON is not an object"});
  cases.push_back({"crc missing",
                   with_json("{\"version\":{\"major\":0,\"minor\":1,\"patch\":0,"
                             "\"index_format_version\":6}}"),
                   "Footer JSON has no field `crc`"});
  cases.push_back({"crc negative",
                   with_json("{\"version\":{\"major\":0,\"minor\":1,\"patch\":0,"
                             "\"index_format_version\":6},\"crc\":-1}"),
                   "Footer JSON field `crc` is not a u32"});
  return cases;
}

TEST(FooterFormatTest, CorruptFootersGiveTheirErrors) {
  for (const CorruptCase& c : corrupt_cases()) {
    SCOPED_TRACE(c.name);
    const auto result = extract_footer(FileSlice::from_vector(c.file));
    EXPECT_THAT(result, IsErrorWith(c.error));
    // error() is read only on failure, so a case that wrongly succeeds is reported by the check
    // above and the loop goes on.
    if (!result.ok()) {
      EXPECT_EQ(result.error().kind(), ErrorKind::kIo);
    }
  }
}

TEST(FooterFormatTest, EveryTruncationIsAnError) {
  const Bytes file = valid_file();
  // Any cut takes away part of the magic at the end: the last four bytes no longer match it, or
  // fewer than four are left.
  for (size_t len = 0; len < file.size(); ++len) {
    SCOPED_TRACE(len);
    // An exact-size copy, so that ASan catches any read past the end.
    EXPECT_FALSE(
        extract_footer(FileSlice::from_vector(Bytes(file.begin(), file.begin() + len))).ok());
  }
}

TEST(FooterFormatTest, OnlyFormatVersionsFourToSixAreReadable) {
  for (uint32_t v = 0; v < 9; ++v) {
    SCOPED_TRACE(v);
    // The checksum 0 is not that of "body", yet extraction succeeds: extract_footer returns the
    // stored value without comparing it with the body.
    const Footer footer{Version{0, 12, 3, v}, 0};
    const FileSlice file = FileSlice::from_vector(with_json(footer_json(footer)));
    ASSERT_OK_AND_ASSIGN(const auto split, extract_footer(file));
    EXPECT_EQ(split.second, footer);
    // Extraction accepts any format version; only this call refuses one, with kIncompatible
    // instead of the kIo used for damaged footers. The message takes its 0.12.x from the version
    // stored in the footer.
    const Result<void> check = check_footer_version(split.second);
    if (v >= 4 && v <= 6) {
      EXPECT_OK(check);
    } else {
      EXPECT_THAT(check,
                  IsErrorWith("Library version: 6, index version: " + std::to_string(v) +
                              ". Change vorlane to a version compatible with index "
                              "format " +
                              std::to_string(v) + " (e.g. 0.12.x) and rebuild your project."));
      EXPECT_EQ(check.error().kind(), ErrorKind::kIncompatible);
    }
  }
}

}  // namespace
}  // namespace vorlane
