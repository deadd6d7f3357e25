/*
 * Checks a table of static files against the source tree, along with name lookup, the guessed MIME
 * type and the page's security policy. A Python script lists the expected files, and each entry's
 * name, bytes and SHA-256 must match the file on disk, so table and script have to agree on order
 * as well as content. The policy test cuts the inline script out of the stored page, hashes it
 * independently and expects the same value in the header.
 */
#include "web/static_files.h"

#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "support/process.h"
#include "web/handlers.h"

namespace app {
namespace {

// A file that cannot be opened gives an empty string, which then shows up as a mismatch with the
// table's data.
std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Returns the 32 raw digest bytes, not hex. They may include NUL, so the string is built with an
// explicit size.
std::string sha256(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<const char*>(digest), size);
}

std::string text(std::span<const uint8_t> bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// The table holds exactly what scripts/list_static.py lists, in its order, byte for byte.
TEST(StaticFilesTest, TableIsWhatListStaticLists) {
  const testing_support::ProcessResult listed = testing_support::run_process(
      FENNRAKE_PYTHON3, {FENNRAKE_SOURCE_DIR "/scripts/list_static.py"});
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  std::istringstream lines(listed.out);
  std::string line;
  size_t i = 0;
  while (std::getline(lines, line)) {
    const size_t tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos) << line;
    // Stops before at() is called past the end when the script lists more files than the table;
    // the count after the loop catches the opposite case.
    ASSERT_LT(i, StaticFiles::size());
    const StaticFile file = StaticFiles::at(i++);
    SCOPED_TRACE(line);
    EXPECT_EQ(file.name, line.substr(0, tab));
    const std::string bytes = file_bytes(line.substr(tab + 1));
    EXPECT_EQ(text(file.data), bytes);
    EXPECT_EQ(text(file.hash), sha256(bytes));
  }
  EXPECT_EQ(i, StaticFiles::size());
  EXPECT_GT(i, 100u);  // the page, its scripts, fonts and the highlighter's styles
}

TEST(StaticFilesTest, LookupByName) {
  ASSERT_TRUE(StaticFiles::get("js/lib.js"));
  EXPECT_EQ(StaticFiles::get("js/lib.js")->name, "js/lib.js");
  EXPECT_EQ(StaticFiles::get("js\\lib.js")->name, "js/lib.js");
  EXPECT_TRUE(StaticFiles::get("highlight/styles/shades-of-purple.css"));
  EXPECT_TRUE(StaticFiles::get("favicon.ico"));
  for (const char* missing : {"", "js", "js/", "js/lib.j", "js/lib.jsx", "/js/lib.js", "zzz"}) {
    EXPECT_FALSE(StaticFiles::get(missing)) << missing;
  }
  // Strictly rising names also rule out duplicates. Writing i + 1 < size() instead of subtracting
  // avoids unsigned wraparound on an empty table.
  for (size_t i = 0; i + 1 < StaticFiles::size(); ++i) {
    EXPECT_LT(StaticFiles::at(i).name, StaticFiles::at(i + 1).name);
    // Compares pointers, so lookup has to return the table's own bytes and not an equal copy.
    EXPECT_EQ(StaticFiles::get(StaticFiles::at(i).name)->data.data(),
              StaticFiles::at(i).data.data());
  }
}

TEST(StaticFilesTest, GuessMime) {
  // Matching is case-sensitive and looks only at the last path component: "dir.png/file" has no
  // extension. Anything unlisted falls back to application/octet-stream.
  const std::pair<const char*, const char*> cases[] = {
      {"js/lib.js", "text/javascript"},
      {"index.css", "text/css"},
      {"a/LICENSE.txt", "text/plain"},
      {"x.jpg", "image/jpeg"},
      {"x.jpeg", "image/jpeg"},
      {"x.png", "image/png"},
      {"x.gif", "image/gif"},
      {"f.woff", "font/woff"},
      {"f.woff2", "font/woff2"},
      {"f.ttf", "font/ttf"},
      {"index.html", "application/octet-stream"},
      {"favicon.ico", "application/octet-stream"},
      {"v.mp4", "application/octet-stream"},
      {"X.JPG", "application/octet-stream"},
      {"highlight/LICENSE", "application/octet-stream"},
      {"dir.png/file", "application/octet-stream"},
      {"x.", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) {
    EXPECT_EQ(guess_mime(path), type) << path;
  }
}

// The policy admits the page's one inline script by the hash of its text.
TEST(StaticFilesTest, PolicyHashesTheInlineScript) {
  const std::string page = text(StaticFiles::get("index.html")->data);
  const size_t open = page.find("<script>");
  ASSERT_NE(open, std::string::npos);
  const size_t start = open + 8;
  // The browser hashes the exact text between the tags, so whitespace and newlines are kept.
  const std::string script = page.substr(start, page.find("</script>", start) - start);
  const std::string digest = sha256(script);
  // 32 bytes encode to 44 base64 characters plus a terminating NUL, which fits and lets the buffer
  // be read as a C string.
  unsigned char b64[64] = {};
  EVP_EncodeBlock(b64, reinterpret_cast<const unsigned char*>(digest.data()), 32);
  const std::string source = "'sha256-" + std::string(reinterpret_cast<char*>(b64)) + "'";
  EXPECT_EQ(index_script_hashes(), source);
  EXPECT_THAT(page_content_security_policy(),
              ::testing::StartsWith("default-src 'none'; script-src 'self' " + source +
                                    "; style-src 'self';"));
}

}  // namespace
}  // namespace app
