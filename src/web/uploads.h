#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/import_queue.h"
#include "web/multipart.h"

// Archives uploaded through the page: each "file" part of an upload is written to a file of
// its own in the upload folder as it arrives, and queued for import once it is complete.
namespace app {

// The largest upload file kept; a bigger one is cut short and dropped.
inline constexpr uint64_t kMaxUploadBytes = 512'000'000'000;
// The longest upload file name, in bytes, before a number is added to make it unique: well
// under the file system's limit of 255.
inline constexpr size_t kMaxUploadNameBytes = 200;

// The file name an upload is stored under, from the name the browser sent: invalid UTF-8
// replaced, reduced to its last component ('/' and '\' both separate), control characters
// replaced by '_', cut to kMaxUploadNameBytes keeping its extension. A name that is missing
// or reduces to "", "." or ".." becomes a random UUID. Never names a path outside the
// folder it is joined to.
std::string upload_file_name(const std::optional<std::string>& sent);

// The extension of a file name: from its last '.', or from ".tar" before it (".tar.gz");
// "" when there is none, the dot is the first byte, or it is longer than 32 bytes.
std::string_view file_extension(std::string_view name);

// `name` with "-" + n before its extension: ("archive.zip", 2) -> "archive-2.zip".
std::string numbered_file_name(std::string_view name, uint64_t n);

// Writes the "file" parts of one upload into `folder` and pushes each complete file to
// `queue` with the remove flag on. A file gets the part's file name (upload_file_name),
// numbered when that name is taken by a file in the folder or by a queued or running entry,
// so two uploads of "archive.zip" both import. A part that cannot be stored is logged and
// skipped; its partial file is removed. Parts of other fields are ignored. Not thread-safe;
// one per request.
class UploadWriter {
 public:
  UploadWriter(std::filesystem::path folder, ImportQueue& queue);
  ~UploadWriter();
  UploadWriter(const UploadWriter&) = delete;
  UploadWriter& operator=(const UploadWriter&) = delete;

  // The parser's callbacks; each returns true, so that a failed part never stops the others.
  bool begin_part(const PartHeaders& part);
  bool write(std::string_view bytes);
  bool end_part();

  // Drops a part still open when the body ended (the browser went away or the body was
  // cut): its partial file is removed and it is not queued.
  void finish();

  // The paths queued by this upload, in order.
  const std::vector<std::string>& queued() const { return queued_; }

 private:
  // Creates the part's file under a free name; -1 (logged) when it cannot.
  int create_file(const std::string& name);
  bool flush();
  void drop_part(const std::string& reason);
  void close_file();

  // Constant after construction.
  const std::filesystem::path folder_;
  ImportQueue& queue_;

  int fd_ = -1;         // the open part's file, or -1 (none, or a part being skipped)
  std::string path_;    // its path
  uint64_t size_ = 0;   // bytes of the part received so far
  std::string buffer_;  // received bytes not yet written
  std::vector<std::string> queued_;
};

}  // namespace app
