#pragma once

#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "vorlane/core/bytes.h"

#include "common/error.h"

// Writing zip archives, entry after entry, to any byte sink (a file, a temporary file
// the web service sends, a buffer in a test). The zip format itself is libarchive's.
namespace app {

namespace detail {
struct ZipState;
}  // namespace detail

// Receives the archive's bytes in order. An error ends the archive: every later call of
// the writer fails with it.
using ZipSink = std::function<Result<void>(vorlane::ByteSpan)>;

// A sink that writes to the open file descriptor `fd` at its current position. Errors are
// I/O errors naming `path` (the file's name for messages; nothing is opened by it).
ZipSink fd_sink(int fd, std::filesystem::path path);

enum class ZipCompression {
  kStore,    // the bytes as they are: for media, which is already compressed
  kDeflate,  // deflate at zlib's default level
};

struct ZipOptions {
  // Zip64 extensions on every entry even when no size or offset needs them. Without it
  // they are used where needed: entries of unknown size (which might pass 4 GiB), offsets
  // past 4 GiB, more than 65535 entries. For testing the large-archive path with small data.
  bool force_zip64 = false;
};

// One zip archive being written. Entries go to the sink as they are written, nothing is
// sought back, and sizes and checksums follow each entry's data; memory stays small
// whatever the archive's size. Entry names are UTF-8 and marked as such.
//
// Entry times: the current UTC time at the start of each entry, written into the zip's
// date and time fields as it reads (zip times carry no time zone). A time the fields cannot
// hold is written as 1980-01-01 00:00:00.
//
// A writer dropped before finish() writes nothing more: the archive is incomplete. Not
// thread-safe.
class ZipWriter {
 public:
  static Result<ZipWriter> open(ZipSink sink, ZipOptions options = {});

  ZipWriter(ZipWriter&&) noexcept;
  ZipWriter& operator=(ZipWriter&&) noexcept;
  ~ZipWriter();

  // A directory entry. REQUIRES: `name` ends with "/".
  Result<void> add_directory(std::string_view name);
  // Starts a file entry, which takes the bytes of the write() calls that follow. With
  // `size`, exactly that many bytes must be written (writing more fails, fewer leave a
  // broken entry), and an entry below 4 GiB needs no Zip64 fields.
  Result<void> start_file(std::string_view name, ZipCompression compression,
                          std::optional<uint64_t> size = std::nullopt);
  // Appends to the file entry started last. REQUIRES: a file entry was started.
  Result<void> write(vorlane::ByteSpan data);
  // Ends the last entry, writes the central directory and hands the last bytes to the
  // sink. Nothing may be written after.
  Result<void> finish();

 private:
  explicit ZipWriter(std::unique_ptr<detail::ZipState> state);
  Result<void> start_entry(std::string_view name, bool directory, std::optional<uint64_t> size);
  Error failure(std::string_view action) const;

  std::unique_ptr<detail::ZipState> state_;
};

// The time the writer hands libarchive for an entry started at `now`: libarchive converts
// it to the zip fields as local time, so this is the instant whose local time reads as the
// UTC time of `now`. 1980-01-01 00:00:00 (read the same way) when the year is before
// 1980 or after 2107, the range of the zip fields.
std::time_t zip_entry_time(std::time_t now);

}  // namespace app
