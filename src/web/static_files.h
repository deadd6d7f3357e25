#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

// The web front end, compiled into the program: every file of static/ and the third-party
// files static/vendor.manifest maps in, in a table built when the program is built
// (scripts/embed_static.py). Nothing is read from disk to serve the page.
namespace app {

// One embedded file. The views point into the program's read-only data: valid for the
// life of the process.
struct StaticFile {
  std::string_view name;              // relative to the front-end root, "/" between segments
  std::span<const uint8_t> data;      // the file's bytes
  std::span<const uint8_t, 32> hash;  // SHA-256 of data
};

// The embedded file set. Thread-safe (immutable).
class StaticFiles {
 public:
  // The file called `name`; a "\" in `name` counts as "/". Bisection over the table,
  // sorted by name in byte order.
  static std::optional<StaticFile> get(std::string_view name);
  // Every file, sorted by name in byte order.
  static size_t size();
  static StaticFile at(size_t i);
};

// The content type of a served file or attachment by the extension of its last path
// segment (after the last "."), compared exactly: "js" text/javascript, "css" text/css,
// "txt" text/plain, "jpg"/"jpeg" image/jpeg, "png", "gif", "woff", "woff2", "ttf";
// anything else, no extension or another case ("JPG") is application/octet-stream.
std::string_view guess_mime(std::string_view path);

// The Content-Security-Policy hash sources ("'sha256-...'", space separated) of the inline
// scripts of the embedded index.html, computed when the program was built; empty when
// the page has none.
std::string_view index_script_hashes();

namespace static_files_detail {
// One row of the generated table.
struct EmbeddedFile {
  const char* name;
  const unsigned char* begin;
  const unsigned char* end;
  const unsigned char* sha256;
};
extern const size_t kFileCount;
extern const EmbeddedFile kFiles[];
extern const char* const kIndexScriptHashes;
}  // namespace static_files_detail

}  // namespace app
