/*
 * Looks up files embedded in the program and guesses content types from their names. get()
 * searches a table sorted by name, while size() and at() walk the same table by index; both ways
 * build their result through to_static_file().
 */
#include "web/static_files.h"

#include <algorithm>
#include <string>

namespace app {
namespace {

using static_files_detail::EmbeddedFile;
using static_files_detail::kFileCount;
using static_files_detail::kFiles;

StaticFile to_static_file(const EmbeddedFile& f) {
  return StaticFile{
      f.name, {f.begin, size_t(f.end - f.begin)}, std::span<const uint8_t, 32>(f.sha256, 32)};
}

}  // namespace

std::optional<StaticFile> StaticFiles::get(std::string_view name) {
  // A copy, because the view cannot be changed: "js\\a.js" is looked up as "js/a.js".
  std::string key(name);
  std::replace(key.begin(), key.end(), '\\', '/');
  const EmbeddedFile* end = kFiles + kFileCount;
  // string_view compares bytes as unsigned char, a prefix ordering first: the order the
  // table was sorted in.
  const EmbeddedFile* it = std::lower_bound(
      kFiles, end, key, [](const EmbeddedFile& f, const std::string& k) { return f.name < k; });
  // lower_bound gives the first name not less than the key, which may be another file's or the
  // end.
  if (it == end || it->name != key) return std::nullopt;
  return to_static_file(*it);
}

size_t StaticFiles::size() {
  return kFileCount;
}

// REQUIRES: i < size(); the index is not checked.
StaticFile StaticFiles::at(size_t i) {
  return to_static_file(kFiles[i]);
}

std::string_view guess_mime(std::string_view path) {
  // Without a slash rfind() gives npos, and npos + 1 wraps to 0, keeping the whole path. Looking
  // at the last segment alone keeps "a.js/readme" from counting as a script.
  const std::string_view last = path.substr(path.rfind('/') + 1);
  const size_t dot = last.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  const std::string_view ext = last.substr(dot + 1);
  struct Mime {
    std::string_view ext, type;
  };
  static constexpr Mime kTable[] = {
      {"js", "text/javascript"}, {"css", "text/css"},  {"txt", "text/plain"}, {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},    {"png", "image/png"}, {"gif", "image/gif"},  {"woff", "font/woff"},
      {"woff2", "font/woff2"},   {"ttf", "font/ttf"},
  };
  // Extensions compare by exact case, so "PNG" gets the default type.
  for (const Mime& m : kTable) {
    if (m.ext == ext) return m.type;
  }
  return "application/octet-stream";
}

std::string_view index_script_hashes() {
  return static_files_detail::kIndexScriptHashes;
}

}  // namespace app
