/*
 * Gives the application fuzzers one temporary folder per process, silent logging, a counting sink
 * and zips built in memory. The folder is made on the first scratch_dir call and shared
 * afterwards. If the folder or a zip cannot be made, the process aborts.
 */
#include "app_fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include <archive.h>
#include <archive_entry.h>
#include <unistd.h>

#include "common/logging.h"

namespace fuzz_app {

namespace {

struct ScratchDir {
  std::filesystem::path path;
  ScratchDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "fennrake-fuzz-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, so the pattern has to be a writable
    // string and becomes the path only after success.
    if (mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    path = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

}  // namespace

const std::filesystem::path& scratch_dir() {
  static const ScratchDir dir;
  return dir.path;
}

void quiet_logging() {
  ::setenv(app::kLogFilterVariable, "off", 1);
  app::init_logging("off");
}

void CountingSink::add_status(app::NewDocument) {
  ++posts;
}

app::Result<void> CountingSink::add_attachment(std::string_view, vorlane::ByteSpan data) {
  ++attachments;
  attachment_bytes += data.size();
  return {};
}

app::Result<void> CountingSink::forget_posts() {
  posts = 0;
  return {};
}

vorlane::Bytes make_zip(const std::vector<std::pair<std::string, std::string>>& entries) {
  size_t capacity = 1024;
  // A zip stores each name twice, in the local header and in the central directory. One entry with
  // a 5-byte name and 10 bytes of data gives 1024 + 10 + 10 + 256 = 1300.
  for (const auto& [name, data] : entries)
    capacity += 2 * name.size() + data.size() + 256;
  vorlane::Bytes out(capacity);
  size_t used = 0;
  archive* writer = archive_write_new();
  archive_write_set_format_zip(writer);
  archive_write_zip_set_compression_store(writer);
  bool ok = archive_write_open_memory(writer, out.data(), out.size(), &used) == ARCHIVE_OK;
  for (const auto& [name, data] : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, name.c_str());
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    archive_entry_set_size(entry, static_cast<la_int64_t>(data.size()));
    ok = ok && archive_write_header(writer, entry) == ARCHIVE_OK;
    ok = ok && archive_write_data(writer, data.data(), data.size()) ==
                   static_cast<la_ssize_t>(data.size());
    archive_entry_free(entry);
  }
  // Close stands before the && so that it runs even after an earlier failure. It writes the
  // central directory, so the used size is final only from here on.
  ok = archive_write_close(writer) == ARCHIVE_OK && ok;
  archive_write_free(writer);
  if (!ok) fail("could not write a zip in memory", capacity);
  out.resize(used);
  return out;
}

void fail(const char* what, size_t input_size) {
  std::fprintf(stderr, "%s (input of %zu bytes)\n", what, input_size);
  std::abort();
}

}  // namespace fuzz_app
