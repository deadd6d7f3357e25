/*
 * Drives libarchive's zip writer and hands its output to a sink. open() sets up the archive,
 * start_entry() writes a header, write() feeds the open file entry, and finish() closes the
 * archive; libarchive calls write_block whenever it has bytes to pass on. All of them share one
 * ZipState, whose flags reject calls out of order and whose stored sink error makes later failures
 * report the original cause.
 */
#include "app/zip_writer.h"

#include <cerrno>
#include <string>
#include <utility>

#include <archive.h>
#include <archive_entry.h>
#include <unistd.h>

namespace app {

namespace detail {

struct ZipState {
  ~ZipState() {
    if (handle != nullptr) {
      // Freeing an open archive would finish it; a dropped writer must not write on.
      abandoned = true;
      // Freeing may call write_block once more, so the flag has to be set before this and the sink
      // must still exist; the members are destroyed only after this body.
      archive_write_free(handle);
    }
  }

  ZipSink sink;
  archive* handle = nullptr;
  std::optional<Error> sink_error;  // the first failure of the sink
  bool file_open = false;
  bool finished = false;
  bool abandoned = false;
};

}  // namespace detail

namespace {

constexpr int kBlockSize = 1 << 16;

la_ssize_t write_block(archive* a, void* client, const void* buffer, size_t length) {
  auto* state = static_cast<detail::ZipState*>(client);
  // After the first sink failure nothing more reaches the sink, so its output never continues past
  // a gap.
  if (state->abandoned || state->sink_error) return -1;
  Result<void> written =
      state->sink(vorlane::ByteSpan(static_cast<const uint8_t*>(buffer), length));
  if (!written.ok()) {
    archive_set_error(a, EIO, "%s", written.error().to_string().c_str());
    // Moves the error out, so its text has to be copied for libarchive before this.
    state->sink_error = std::move(written).error();
    return -1;
  }
  return la_ssize_t(length);
}

}  // namespace

ZipSink fd_sink(int fd, std::filesystem::path path) {
  return [fd, path = std::move(path)](vorlane::ByteSpan data) -> Result<void> {
    while (!data.empty()) {
      const ssize_t n = ::write(fd, data.data(), data.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return io_error(path, errno);
      // A write may take only part of the data; the loop goes on with the rest.
      data = data.subspan(size_t(n));
    }
    return {};
  };
}

std::time_t zip_entry_time(std::time_t now) {
  std::tm fields{};
  // tm_year counts from 1900, so 80 is 1980 and 207 is 2107.
  if (gmtime_r(&now, &fields) == nullptr || fields.tm_year < 80 || fields.tm_year > 207) {
    fields = std::tm{};
    fields.tm_year = 80;
    fields.tm_mday = 1;
  }
  // Lets mktime work out whether daylight saving time applies to these fields. Where local time is
  // two hours ahead of UTC, a `now` of 12:00 UTC gives the instant 10:00 UTC, which reads 12:00
  // locally.
  fields.tm_isdst = -1;
  return std::mktime(&fields);
}

ZipWriter::ZipWriter(std::unique_ptr<detail::ZipState> state) : state_(std::move(state)) {}
ZipWriter::ZipWriter(ZipWriter&&) noexcept = default;
ZipWriter& ZipWriter::operator=(ZipWriter&&) noexcept = default;
ZipWriter::~ZipWriter() = default;

Result<ZipWriter> ZipWriter::open(ZipSink sink, ZipOptions options) {
  auto state = std::make_unique<detail::ZipState>();
  state->sink = std::move(sink);
  state->handle = archive_write_new();
  if (state->handle == nullptr) return Error("failed to start a zip archive: out of memory");
  // libarchive keeps the raw address of the ZipState as its callback data. The state lives on the
  // heap, so moving the writer, as the return below does, leaves that address valid.
  ZipWriter writer(std::move(state));
  archive* a = writer.state_->handle;
  // Names are stored as UTF-8 with the flag that says so; without a padded last block the
  // archive ends with its central directory, where readers look for it.
  if (archive_write_set_format_zip(a) != ARCHIVE_OK ||
      archive_write_set_options(a, "zip:hdrcharset=UTF-8") != ARCHIVE_OK ||
      (options.force_zip64 && archive_write_set_options(a, "zip:zip64") != ARCHIVE_OK) ||
      archive_write_set_bytes_per_block(a, kBlockSize) != ARCHIVE_OK ||
      archive_write_set_bytes_in_last_block(a, 1) != ARCHIVE_OK ||
      archive_write_open(a, writer.state_.get(), nullptr, write_block, nullptr) != ARCHIVE_OK) {
    return writer.failure("failed to start a zip archive");
  }
  return writer;
}

Error ZipWriter::failure(std::string_view action) const {
  // The sink's own error comes first because libarchive holds at most its text, without the Error
  // itself.
  if (state_->sink_error) return state_->sink_error->context(std::string(action));
  const char* message = archive_error_string(state_->handle);
  return Error(std::string(action) + ": " + (message != nullptr ? message : "unknown error"));
}

Result<void> ZipWriter::start_entry(std::string_view name, bool directory,
                                    std::optional<uint64_t> size) {
  VL_CHECK(!state_->finished, "zip entry added after finish()");
  const std::string action = "failed to add " + std::string(name) + " to the zip archive";
  if (state_->sink_error) return state_->sink_error->context(action);
  std::unique_ptr<archive_entry, void (*)(archive_entry*)> entry(archive_entry_new(),
                                                                 archive_entry_free);
  if (entry == nullptr) return Error(action + ": out of memory");
  archive_entry_set_pathname_utf8(entry.get(), std::string(name).c_str());
  archive_entry_set_filetype(entry.get(), directory ? AE_IFDIR : AE_IFREG);
  archive_entry_set_perm(entry.get(), directory ? 0755 : 0644);
  archive_entry_set_mtime(entry.get(), zip_entry_time(std::time(nullptr)), 0);
  if (directory) {
    archive_entry_set_size(entry.get(), 0);
  } else if (size) {
    // With no size given the field stays unset, which tells libarchive that the length is unknown
    // until the data ends.
    archive_entry_set_size(entry.get(), la_int64_t(*size));
  }
  // Cleared before the header is written, so that after a failed header write() cannot append to
  // an entry that was never started.
  state_->file_open = false;
  if (archive_write_header(state_->handle, entry.get()) != ARCHIVE_OK) return failure(action);
  state_->file_open = !directory;
  return {};
}

Result<void> ZipWriter::add_directory(std::string_view name) {
  VL_CHECK(name.ends_with('/'), "zip directory name without a trailing slash");
  return start_entry(name, true, 0);
}

Result<void> ZipWriter::start_file(std::string_view name, ZipCompression compression,
                                   std::optional<uint64_t> size) {
  // libarchive applies the compression to entries whose header comes later, so it is chosen before
  // start_entry().
  const int set = compression == ZipCompression::kDeflate
                      ? archive_write_zip_set_compression_deflate(state_->handle)
                      : archive_write_zip_set_compression_store(state_->handle);
  if (set != ARCHIVE_OK) {
    return failure("failed to add " + std::string(name) + " to the zip archive");
  }
  return start_entry(name, false, size);
}

Result<void> ZipWriter::write(vorlane::ByteSpan data) {
  VL_CHECK(state_->file_open, "zip data written without a file entry");
  while (!data.empty()) {
    const la_ssize_t n = archive_write_data(state_->handle, data.data(), data.size());
    // Zero counts as a failure too: libarchive accepts no bytes beyond a declared size, and the
    // loop would otherwise never end.
    if (n <= 0) return failure("failed to write to the zip archive");
    data = data.subspan(size_t(n));
  }
  return {};
}

Result<void> ZipWriter::finish() {
  VL_CHECK(!state_->finished, "zip archive finished twice");
  // Set before closing, so a failed close also counts as finished and cannot be tried again.
  state_->finished = true;
  state_->file_open = false;
  if (archive_write_close(state_->handle) != ARCHIVE_OK) {
    return failure("failed to finish the zip archive");
  }
  return {};
}

}  // namespace app
