/*
 * Opens zip and tar.gz archives through libarchive, lists their entry paths, and streams entry
 * contents on demand. Each walk is a fresh pass from the start of the archive: ArchivePass
 * connects libarchive to the bytes of an ArchiveSource, EntryIterator turns the headers into
 * numbered paths with the root folder removed, and its one EntryReader, reset for each entry,
 * hands out the data. Passes share the source but not a position in it. An entry's content must be
 * read before the iterator moves on, because libarchive only goes forward. Lookups by name are
 * walks too, so several names are cheaper to fetch in one visit_entries call.
 */
#include "input/archive.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <set>
#include <utility>

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/logging.h"
#include "common/text.h"

namespace app {
namespace detail {

// The bytes an archive is read from: an open file, read with pread so that readers do
// not share a file position, or a buffer in memory.
struct ArchiveSource {
  // A negative fd is what marks an archive in memory: the passes choose between the file callbacks
  // and the memory buffer by it, and as_zip() refuses such a source.
  int fd = -1;
  // Bounds skips and gives SEEK_END its base; it stays 0 for an archive in memory, where
  // libarchive tracks the length itself.
  int64_t file_size = 0;
  vorlane::Bytes memory;

  ArchiveSource() = default;
  ArchiveSource(const ArchiveSource&) = delete;
  ArchiveSource& operator=(const ArchiveSource&) = delete;
  // The source is shared by the archive and all passes over it, so the descriptor closes when the
  // last of them goes. Error returns while a source is still being set up close it the same way.
  ~ArchiveSource() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace detail

namespace {

using detail::ArchiveSource;

constexpr size_t kBlockSize = 32768;                // the file is read in blocks of this size
// A header may claim terabytes for a tiny entry. Up to 64 MiB is reserved ahead on its word;
// beyond that the buffer grows with the data that really arrives.
constexpr int64_t kMaxReserve = int64_t(64) << 20;  // a header's size claim is not trusted further

spdlog::logger& logger() {
  return log("fennrake::input::archive");
}

// Takes the errno value as an argument, so that it is read before other calls can change it. Error
// 2 gives "No such file or directory (os error 2)".
std::string os_error(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

std::string archive_message(archive* a) {
  const char* s = archive_error_string(a);
  return s != nullptr ? std::string(s) : std::string("unknown archive error");
}

// libarchive converts entry names to the thread's character set; with the "C" locale
// every non-ASCII name would be lost. Within this scope the thread uses UTF-8.
class Utf8Names {
 public:
  Utf8Names() {
    // Created once per process and never freed, since any thread may be using it. If the system
    // lacks this locale the value is null, previous_ stays null, and both constructor and
    // destructor leave the thread's locale alone.
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(nullptr));
    if (utf8 != locale_t(nullptr)) previous_ = uselocale(utf8);
  }
  ~Utf8Names() {
    if (previous_ != locale_t(nullptr)) uselocale(previous_);
  }
  // A copy would restore the old locale a second time, possibly in the middle of another scope.
  Utf8Names(const Utf8Names&) = delete;
  Utf8Names& operator=(const Utf8Names&) = delete;

 private:
  locale_t previous_ = locale_t(nullptr);
};

// Position of one reader in a file source.
struct FileCursor {
  // Not owned: the ArchivePass that holds the cursor also holds a shared_ptr to the source.
  const ArchiveSource* source;
  int64_t offset = 0;
  std::vector<uint8_t> block;
  uint64_t pulled = 0;  // bytes read from the file, for the packing ratio of entries
};

// libarchive's read callback. A return of 0 means end of file, which is what pread gives at or
// past the end. The block is reused, so the data behind `buffer` lasts until the next call.
la_ssize_t read_block(archive* a, void* data, const void** buffer) {
  auto* c = static_cast<FileCursor*>(data);
  ssize_t n;
  do {
    n = ::pread(c->source->fd, c->block.data(), c->block.size(), c->offset);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    archive_set_error(a, errno, "%s", os_error(errno).c_str());
    return ARCHIVE_FATAL;
  }
  c->offset += n;
  c->pulled += uint64_t(n);
  *buffer = c->block.data();
  return n;
}

// Moves ahead without reading and reports how far it got: at offset 90 of a 100-byte file, a
// request for 50 skips 10. Skipped bytes are not added to `pulled`, so they do not make an entry
// look less tightly packed.
la_int64_t skip_bytes(archive*, void* data, la_int64_t request) {
  auto* c = static_cast<FileCursor*>(data);
  const int64_t skipped = std::clamp<int64_t>(c->source->file_size - c->offset, 0, request);
  c->offset += skipped;
  return skipped;
}

// SEEK_SET keeps the base of 0. A target past the end is accepted, and the next read there reports
// end of file; a negative or overflowing one is fatal. Like a skip, a seek leaves `pulled` alone.
la_int64_t seek_to(archive*, void* data, la_int64_t offset, int whence) {
  auto* c = static_cast<FileCursor*>(data);
  int64_t base = 0;
  if (whence == SEEK_CUR) base = c->offset;
  if (whence == SEEK_END) base = c->source->file_size;
  int64_t target;
  if (__builtin_add_overflow(base, offset, &target) || target < 0) return ARCHIVE_FATAL;
  c->offset = target;
  return target;
}

}  // namespace

namespace detail {

// One pass of libarchive over a source, from its start. Owns the libarchive handle.
class ArchivePass {
 public:
  // The handle is owned by `r` from the first line on, so each error return below frees it.
  // Formats and callbacks have to be registered before the open call, which already reads from the
  // source to recognise the format.
  static Result<std::unique_ptr<ArchivePass>> start(std::shared_ptr<const ArchiveSource> source,
                                                    Archive::Kind kind) {
    std::unique_ptr<ArchivePass> r(new ArchivePass(std::move(source)));
    archive* a = r->a_;
    if (a == nullptr) return Error("out of memory starting the archive reader");
    if (kind == Archive::Kind::kZip) {
      // This reader starts from the directory at the end of the zip, so it depends on seeking:
      // seek_to for a file, libarchive's own seek for memory.
      archive_read_support_format_zip_seekable(a);
    } else {
      archive_read_support_filter_gzip(a);
      archive_read_support_format_tar(a);
    }
    int rc;
    if (r->source_->fd >= 0) {
      r->cursor_.source = r->source_.get();
      r->cursor_.block.resize(kBlockSize);
      archive_read_set_seek_callback(a, seek_to);
      // libarchive keeps the address of cursor_ for the whole pass. That works because the pass
      // lives on the heap behind a unique_ptr and cannot be copied: moving an EntryIterator moves
      // the pointer, not the cursor. No close callback is given, as the descriptor belongs to the
      // source.
      rc = archive_read_open2(a, &r->cursor_, nullptr, read_block, skip_bytes, nullptr);
    } else {
      rc = archive_read_open_memory(a, r->source_->memory.data(), r->source_->memory.size());
    }
    if (rc != ARCHIVE_OK) return Error(archive_message(a));
    // Only a gzip decoder may sit between the file and the tar reader: a plain tar or
    // a damaged gzip header must not be taken for a tar.gz.
    if (kind == Archive::Kind::kTarGz && archive_filter_code(a, 0) != ARCHIVE_FILTER_GZIP) {
      return Error("not in gzip format");
    }
    return r;
  }

  // Runs before the members are destroyed, so the cursor and the source still exist while
  // libarchive shuts down. A null handle is accepted.
  ~ArchivePass() { archive_read_free(a_); }
  ArchivePass(const ArchivePass&) = delete;
  ArchivePass& operator=(const ArchivePass&) = delete;

  archive* get() const { return a_; }
  // The count of bytes read from the file so far; null for an archive in memory.
  const uint64_t* pulled() const { return source_->fd >= 0 ? &cursor_.pulled : nullptr; }

  // The next entry header; libarchive's status code. `name` is empty when the entry's
  // name cannot be decoded.
  int next(archive_entry** entry, std::string& name) {
    // Has to cover both the header read and the pathname call, as either may convert the name. The
    // name is then copied, because libarchive reuses the entry for the next header.
    Utf8Names utf8;
    const int rc = archive_read_next_header(a_, entry);
    name.clear();
    if ((rc == ARCHIVE_OK || rc == ARCHIVE_WARN) && *entry != nullptr) {
      const char* p = archive_entry_pathname(*entry);
      if (p != nullptr) name = p;
    }
    return rc;
  }

 private:
  explicit ArchivePass(std::shared_ptr<const ArchiveSource> source)
      : a_(archive_read_new()), source_(std::move(source)) {}

  archive* a_;
  std::shared_ptr<const ArchiveSource> source_;
  FileCursor cursor_{nullptr, 0, {}, 0};
};

}  // namespace detail

namespace {

using detail::ArchivePass;

Result<std::shared_ptr<const ArchiveSource>> open_file(const std::filesystem::path& path) {
  auto source = std::make_shared<ArchiveSource>();
  // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come, and the
  // import with it.
  do {
    source->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (source->fd < 0 && errno == EINTR);
  if (source->fd < 0) {
    return Error("failed to open " + debug_quoted(path.native()) + ": " + os_error(errno));
  }
  struct stat st;
  if (::fstat(source->fd, &st) != 0) {
    return Error("failed to open " + debug_quoted(path.native()) + ": " + os_error(errno));
  }
  // Opening a folder read-only succeeds, so it has to be turned away here; EISDIR gives the
  // message a user would expect.
  if (S_ISDIR(st.st_mode)) {
    return Error("failed to open " + debug_quoted(path.native()) + ": " + os_error(EISDIR));
  }
  // A FIFO, socket or device has no end and no size to seek in: only a file is an archive.
  if (!S_ISREG(st.st_mode)) {
    return Error("failed to open " + debug_quoted(path.native()) + ": not a regular file");
  }
  source->file_size = st.st_size;
  return std::shared_ptr<const ArchiveSource>(std::move(source));
}

std::string_view last_component(const std::filesystem::path& path) {
  const std::vector<std::string_view> parts = path_components(path.native());
  if (parts.empty()) return {};
  const std::string_view last = parts.back();
  // Such a path names no file, so the empty result makes Archive::open() report an undetectable
  // type.
  if (last == "." || last == ".." || last == "/") return {};
  return last;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

int64_t declared_size_of(archive_entry* entry) {
  return archive_entry_size_is_set(entry) ? archive_entry_size(entry) : -1;
}

}  // namespace

// EntryReader.

void EntryReader::start(archive* reader, int64_t declared_size, bool directory,
                        const uint64_t* packed, const std::string* path) {
  // The iterator reuses one reader for all entries, so every field is reset here. A refusal left
  // over would block the next entry, and an old pending_ would point into a block libarchive has
  // since reused.
  reader_ = reader;
  size_ = declared_size;
  directory_ = directory;
  packed_ = packed;
  // A snapshot, so that the packed size counts only archive bytes fetched after this entry's
  // header was read.
  packed_start_ = packed != nullptr ? *packed : 0;
  unpacked_ = 0;
  path_ = path;
  refused_ = false;
  handed_out_ = 0;
  hole_ = 0;
  pending_ = {};
}

// Once set, refused_ stays set for the entry, even if the ratio later falls. With 150 MiB
// unpacked, 1 MiB of packed input gives 150 and is refused, while 2 MiB gives 75 and passes.
// Without a packed count, as for an archive in memory, nothing is refused.
Result<void> EntryReader::account(uint64_t unpacked) {
  if (!refused_ && unpacked > kBombSize && packed_ != nullptr) {
    // Data libarchive had already buffered can leave this difference at 0; the minimum of 1 keeps
    // the division valid.
    const uint64_t packed = std::max<uint64_t>(*packed_ - packed_start_, 1);
    refused_ = unpacked / packed > kBombRatio;
  }
  if (!refused_) return {};
  return Error("archive entry " + debug_quoted(path_ != nullptr ? *path_ : std::string()) +
               " unpacks to more than " + std::to_string(kBombSize >> 20) + " MiB at more than " +
               std::to_string(kBombRatio) +
               " times its packed size: refused as a decompression bomb");
}

// Appends the rest of the current entry to `out` (a byte vector or a string). On an error
// `out` keeps what the reader handed out before it.
template <typename Buffer>
Result<void> EntryReader::append_to(Buffer& out) {
  // `out` may already hold other data, while libarchive's offsets count from the start of the
  // entry, so positions below are relative to this.
  const size_t start = out.size();
  try {
    if (size_ > 0) out.reserve(start + size_t(std::min(size_, kMaxReserve)));
    for (;;) {
      // Checked before each further block is fetched, so the entry passes the limit by no more
      // than one block. The last block is checked too, because the end is only seen on the
      // following round.
      APP_TRY(account(out.size() - start));
      // The reader's own blocks are appended as they come: no zero-filled staging buffer.
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      const int rc = archive_read_data_block(reader_, &block, &size, &offset);
      if (rc == ARCHIVE_EOF) return {};
      // Warnings count as failures here, unlike for headers: content that libarchive has doubts
      // about is not passed on as complete.
      if (rc != ARCHIVE_OK) return Error(archive_message(reader_));
      // A sparse tar entry skips its holes; they read as zeros, up to the entry's size.
      if (offset > 0 && uint64_t(offset) > out.size() - start) {
        // Both checks come before the resize, so a huge offset in a header cannot make the program
        // allocate that much. With 4096 bytes appended and a block at offset 10000, 5904 zeros are
        // filled in first.
        if (size_ >= 0 && offset > size_) return Error("archive entry data lies past its size");
        APP_TRY(account(uint64_t(offset)));
        out.resize(start + uint64_t(offset));
      }
      const auto* bytes = static_cast<const char*>(block);
      out.insert(out.end(), bytes, bytes + size);
    }
  } catch (const std::bad_alloc&) {
    return Error("archive entry is too large to hold in memory");
  } catch (const std::length_error&) {
    return Error("archive entry is too large to hold in memory");
  }
}

Result<void> EntryReader::read_to_end(vorlane::Bytes& out) {
  return append_to(out);
}

Result<void> EntryReader::read_to_string(std::string& out) {
  const size_t old = out.size();
  Result<void> read = append_to(out);
  // A read error can cut a character in half, which makes the new text invalid. It is then
  // dropped, and the read error is returned rather than the UTF-8 one, as it is the real cause.
  if (!is_valid_utf8(std::string_view(out).substr(old))) {
    out.resize(old);
    return read.ok() ? Error("stream did not contain valid UTF-8") : read;
  }
  return read;
}

Result<vorlane::Bytes> EntryReader::read_vec() {
  vorlane::Bytes out;
  APP_TRY(read_to_end(out));
  return out;
}

// The check covers the bytes of earlier calls, so a refusal shows on the call after the one that
// crossed the limit. archive_read_data fills holes with zeros itself, so none are handled here.
Result<size_t> EntryReader::read_some(uint8_t* buffer, size_t size) {
  APP_TRY(account(unpacked_));
  const la_ssize_t n = archive_read_data(reader_, buffer, size);
  if (n < 0) return Error(archive_message(reader_));
  unpacked_ += uint64_t(n);
  return size_t(n);
}

Result<vorlane::ByteSpan> EntryReader::read_block() {
  // Holes of sparse tar entries come out as zeros, as read_to_end fills them.
  static const uint8_t kZeros[kBlockSize] = {};
  for (;;) {
    APP_TRY(account(handed_out_));
    // The hole goes out before the block that follows it. With 10 bytes handed out and a block at
    // offset 40010, the hole is 40000 bytes: 32768 zeros, then 7232, then the block.
    if (hole_ > 0) {
      const size_t n = size_t(std::min<uint64_t>(hole_, sizeof(kZeros)));
      hole_ -= n;
      handed_out_ += n;
      return vorlane::ByteSpan(kZeros, n);
    }
    if (!pending_.empty()) {
      // Still points into libarchive's own block, which stays valid because the next block is not
      // fetched until this one has been returned.
      const vorlane::ByteSpan out = pending_;
      pending_ = {};
      handed_out_ += out.size();
      return out;
    }
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    const int rc = archive_read_data_block(reader_, &block, &size, &offset);
    if (rc == ARCHIVE_EOF) return vorlane::ByteSpan();
    if (rc != ARCHIVE_OK) return Error(archive_message(reader_));
    if (offset > 0 && uint64_t(offset) > handed_out_) {
      if (size_ >= 0 && offset > size_) return Error("archive entry data lies past its size");
      hole_ = uint64_t(offset) - handed_out_;
    }
    // Stored instead of returned, so that a hole can go first and an empty block sends the loop
    // round again. Returning an empty span would tell the caller that the entry has ended.
    pending_ = vorlane::ByteSpan(static_cast<const uint8_t*>(block), size);
  }
}

// EntryIterator.

EntryIterator::EntryIterator(std::unique_ptr<ArchivePass> pass, bool tar, bool quiet,
                             std::string root)
    : pass_(std::move(pass)), tar_(tar), quiet_(quiet), root_(std::move(root)) {}
// The move operations and destructor are defined here because ArchivePass is an incomplete type in
// the header, and unique_ptr needs the full type to delete it.
EntryIterator::EntryIterator(EntryIterator&&) noexcept = default;
EntryIterator& EntryIterator::operator=(EntryIterator&&) noexcept = default;
EntryIterator::~EntryIterator() = default;

Result<bool> EntryIterator::next() {
  archive* a = pass_->get();
  archive_entry* entry = nullptr;
  for (;;) {
    const int rc = pass_->next(&entry, path_);
    if (rc == ARCHIVE_EOF) return false;
    // An entry with a warning is still usable; other codes than these two carry no entry to hand
    // out.
    const bool readable = rc == ARCHIVE_OK || rc == ARCHIVE_WARN;
    if (!tar_) {
      // The zip reader works from the central directory: a fatal error leaves nothing
      // that could be read further.
      if (rc == ARCHIVE_FATAL) return Error("invalid zip archive: " + archive_message(a));
      if (!readable || path_.empty()) continue;  // not listed, not numbered
      if (!strip_root()) continue;
      // Numbered only after the filters above, so the index is also the position in
      // Archive::entries(), whose listing applies the same filters. If the second of three zip
      // entries has no name, the others get 0 and 1; in a tar they would get 0 and 2.
      index_ = items_++;
      encrypted_ = archive_entry_is_encrypted(entry) != 0;
    } else {
      // Tar items are numbered in the stream, unreadable ones included.
      const uint64_t item = items_++;
      // A listing fails if the stream breaks before it has yielded an entry; otherwise it keeps
      // the paths it has. A normal walk fails only when the very first item breaks, and later
      // breaks end it with a warning.
      if (rc == ARCHIVE_FATAL && (quiet_ ? yielded_ == 0 : item == 0)) {
        return Error("failed to read tar.gz archive: " + archive_message(a));
      }
      if (!readable) {
        if (!quiet_) logger().warn("failed to read archive entry {}", archive_message(a));
        if (rc == ARCHIVE_FATAL) return false;  // the stream cannot be read past this point
        continue;
      }
      if (path_.empty()) {
        if (!quiet_) logger().warn("failed to read archive entry path {}", archive_message(a));
        continue;
      }
      if (!strip_root()) continue;
      index_ = item;
      encrypted_ = false;
    }
    ++yielded_;
    // A link, symbolic or hard, has no content of its own; what it names is never
    // followed, so it is passed over as a folder is.
    const bool no_content = archive_entry_filetype(entry) == AE_IFDIR ||
                            archive_entry_filetype(entry) == AE_IFLNK ||
                            archive_entry_hardlink(entry) != nullptr;
    // The reader borrows the address of path_, so its errors name the entry as callers see it,
    // without the root folder.
    reader_.start(a, declared_size_of(entry), no_content, pass_->pulled(), &path_);
    return true;
  }
}

// The comparison of sizes is strict in effect, so the root's own entry is left out. With root
// "export/", "export/a.txt" becomes "a.txt", while "export/" and "export" are passed over.
bool EntryIterator::strip_root() {
  if (root_.empty()) return true;
  if (path_.size() <= root_.size() || !path_.starts_with(root_)) return false;
  path_.erase(0, root_.size());
  return true;
}

// Archive.

Archive::Archive(Kind kind, std::filesystem::path path, std::shared_ptr<const ArchiveSource> source)
    : kind_(kind), path_(std::move(path)), source_(std::move(source)) {}
Archive::Archive(Archive&&) noexcept = default;
Archive& Archive::operator=(Archive&&) noexcept = default;
Archive::~Archive() = default;

Result<Archive> Archive::open(const std::filesystem::path& path) {
  const std::string_view name = last_component(path);
  Kind kind;
  // The kind is settled from the name before the disk is touched. "photos.zip" is a zip, while
  // "photos.ZIP" and "photos.tgz" are refused.
  if (name.size() >= 7 && ends_with(name, ".tar.gz")) {
    kind = Kind::kTarGz;
  } else if (name.size() >= 4 && ends_with(name, ".zip")) {
    kind = Kind::kZip;
  } else {
    return Error("could not detect archive type " + debug_quoted(path.native()));
  }
  APP_TRY_ASSIGN(std::shared_ptr<const ArchiveSource> source, open_file(path));
  Archive opened(kind, path, std::move(source));
  APP_TRY(opened.list());
  return opened;
}

// Takes over the buffer without copying it. Its entries have no packed count, so their readers do
// not apply the bomb ratio.
Result<Archive> Archive::from_bytes(vorlane::Bytes data) {
  auto source = std::make_shared<ArchiveSource>();
  source->memory = std::move(data);
  Archive opened(Kind::kZip, {}, std::move(source));
  APP_TRY(opened.list());
  return opened;
}

Result<Archive> Archive::from_entry(EntryReader& entry) {
  const char* dir = std::getenv("TMPDIR");
  // A modifiable string, because mkostemp writes the chosen name over the X characters, and unlink
  // needs that name.
  std::string name =
      std::string(dir != nullptr && dir[0] != '\0' ? dir : "/tmp") + "/fennrake-inner-XXXXXX";
  auto source = std::make_shared<ArchiveSource>();
  source->fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (source->fd < 0) return Error("failed to store inner archive: " + os_error(errno));
  // Unnamed from the start: nothing is left behind, whatever happens next.
  ::unlink(name.c_str());
  for (;;) {
    // The outer entry's bomb check runs inside read_block, so an oversized inner zip stops the
    // copy early.
    APP_TRY_ASSIGN(const vorlane::ByteSpan piece, entry.read_block());
    if (piece.empty()) break;
    // write may take only part of a piece, so the rest is sent again from where it stopped.
    for (size_t done = 0; done < piece.size();) {
      const ssize_t n = ::write(source->fd, piece.data() + done, piece.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Error("failed to store inner archive: " + os_error(errno));
      done += size_t(n);
    }
    // Kept in step with the data written, since seeks from the end rely on it. The file position
    // is left at the end, which does no harm because readers use pread.
    source->file_size += int64_t(piece.size());
  }
  Archive opened(Kind::kZip, {}, std::move(source));
  APP_TRY(opened.list());
  return opened;
}

// Both archives share one descriptor, and each pass keeps its own offset. The root is set before
// listing, so that the new list has the same prefix removed.
Result<Archive> Archive::as_zip() const {
  VL_CHECK(source_->fd >= 0, "Archive::as_zip() of an archive in memory");
  Archive zip(Kind::kZip, path_, source_);
  zip.root_ = root_;
  APP_TRY(zip.list());
  return zip;
}

// "x/a.txt" with "x/b/" gives "x/"; adding "y.txt" gives "". A single top-level "a.txt" also gives
// "", because nothing lies inside it.
std::string Archive::lone_folder() const {
  std::string_view folder;
  bool inside = false;
  for (const std::string& entry : entries_) {
    const size_t slash = entry.find('/');
    // Without a slash this is the whole path, so a folder stored as "name" is matched with
    // "name/...".
    const std::string_view first = std::string_view(entry).substr(0, slash);
    if (first == "__MACOSX") continue;
    if (first.empty()) return "";  // an absolute path has no folder to descend into
    if (folder.empty()) folder = first;
    if (first != folder) return "";
    if (slash != std::string::npos && slash + 1 < entry.size()) inside = true;
  }
  return inside ? std::string(folder) + "/" : "";
}

// Filters the list by the same test strip_root() uses, so entries() and later walks agree.
// `folder` is read again after entries_ is replaced, so it must not be a view into entries().
Archive Archive::within(std::string_view folder) && {
  std::vector<std::string> entries;
  for (std::string& entry : entries_) {
    if (entry.size() > folder.size() && entry.starts_with(folder)) {
      entries.push_back(entry.substr(folder.size()));
    }
  }
  entries_ = std::move(entries);
  // Appended, so that calls can be nested: "a/" and then "b/" leaves the root "a/b/", which is
  // matched against the stored paths.
  root_ += folder;
  return std::move(*this);
}

// Adds to entries_ without clearing it, so it is meant to run once on a new archive. The pass is
// quiet, which leaves the warnings about bad tar items to later walks.
Result<void> Archive::list() {
  logger().trace("listing files");
  APP_TRY_ASSIGN(EntryIterator it, start_walk(true));
  for (;;) {
    APP_TRY_ASSIGN(const bool more, it.next());
    if (!more) break;
    entries_.push_back(it.path());
  }
  logger().trace("found {} files", entries_.size());
  return {};
}

Result<EntryIterator> Archive::start_walk(bool quiet) const {
  const char* context =
      kind_ == Kind::kZip ? "invalid zip archive" : "failed to read tar.gz archive";
  APP_TRY_ASSIGN_CTX(std::unique_ptr<ArchivePass> pass, ArchivePass::start(source_, kind_),
                     context);
  return EntryIterator(std::move(pass), kind_ == Kind::kTarGz, quiet, root_);
}

Result<EntryIterator> Archive::walk() const {
  return start_walk(false);
}

bool Archive::has_file(std::string_view name) const {
  for (const std::string& entry : entries_) {
    // UTF-8 is checked only once the bytes match, so the scan does not validate every path.
    if (entry == name && is_valid_utf8(entry)) return true;
  }
  return false;
}

bool Archive::contains(std::string_view name) const {
  return std::find(entries_.begin(), entries_.end(), name) != entries_.end();
}

Result<void> Archive::for_each(const EntryVisitor& visitor) const {
  logger().trace("visiting archive entries");
  APP_TRY_ASSIGN(EntryIterator it, walk());
  for (;;) {
    APP_TRY_ASSIGN(const bool more, it.next());
    if (!more) return {};
    if (it.encrypted()) continue;
    APP_TRY(visitor(it.index(), it.path(), it.reader()));
  }
}

Result<void> Archive::visit_entries(const std::vector<std::string>& names,
                                    const NamedEntryVisitor& visitor) const {
  APP_TRY_ASSIGN(EntryIterator it, walk());
  // A set, so a name given twice is visited once. The views point into `names`, which must stay
  // unchanged while the visitor runs.
  std::set<std::string_view> wanted(names.begin(), names.end());
  while (!wanted.empty()) {
    APP_TRY_ASSIGN(const bool more, it.next());
    if (!more) break;
    const auto found = wanted.find(it.path());
    if (found == wanted.end()) continue;
    // Removed before the visit, so a later entry with the same path is ignored and the walk can
    // stop early.
    wanted.erase(found);
    APP_TRY(visitor(it.path(), it.encrypted() ? nullptr : &it.reader()));
  }
  return {};
}

Result<void> Archive::with_entry(std::string_view name,
                                 const std::function<Result<void>(EntryReader&)>& take) const {
  APP_TRY_ASSIGN(EntryIterator it, walk());
  for (;;) {
    APP_TRY_ASSIGN(const bool more, it.next());
    if (!more) break;
    if (it.path() != name) continue;
    if (it.encrypted()) return Error("entry is encrypted");
    // The reader belongs to this local walk, so `take` must not keep it after returning.
    return take(it.reader());
  }
  return Error("no entry " + debug_quoted(name) + " in the archive");
}

Result<vorlane::Bytes> Archive::read(std::string_view name) const {
  vorlane::Bytes out;
  APP_TRY(with_entry(name, [&](EntryReader& entry) { return entry.read_to_end(out); }));
  return out;
}

Result<std::string> Archive::read_text(std::string_view name) const {
  std::string out;
  APP_TRY(with_entry(name, [&](EntryReader& entry) { return entry.read_to_string(out); }));
  return out;
}

Result<std::string> Archive::read_small_text(std::string_view name, size_t max_bytes) const {
  std::string out;
  APP_TRY(with_entry(name, [&](EntryReader& entry) -> Result<void> {
    for (;;) {
      APP_TRY_ASSIGN(const vorlane::ByteSpan piece, entry.read_block());
      if (piece.empty()) return {};
      // out.size() never exceeds max_bytes, so the subtraction cannot wrap. With a limit of 10 and
      // 8 bytes held, a piece of 3 is refused before it is appended.
      if (piece.size() > max_bytes - out.size()) {
        return Error(debug_quoted(name) + " is larger than " + std::to_string(max_bytes) +
                     " bytes");
      }
      out.append(reinterpret_cast<const char*>(piece.data()), piece.size());
    }
  }));
  // Checked on the whole text, since a piece may end in the middle of a character.
  if (!is_valid_utf8(out)) return Error("stream did not contain valid UTF-8");
  return out;
}

Result<Archive::Texts> Archive::read_texts(const std::vector<std::string>& names) const {
  Texts out;
  // The visitor reports success even for a bad entry and stores the error under its name, so one
  // failure does not cost the other texts. Only an error of the walk itself fails the call.
  APP_TRY(visit_entries(names, [&](std::string_view name, EntryReader* entry) {
    if (entry == nullptr) {
      out.emplace(name, Error("entry is encrypted"));
      return Result<void>();
    }
    std::string text;
    Result<void> read = entry->read_to_string(text);
    if (read.ok()) {
      out.emplace(name, std::move(text));
    } else {
      out.emplace(name, std::move(read).error());
    }
    return Result<void>();
  }));
  return out;
}

}  // namespace app
