/*
 * Reads zip and gzip-compressed tar archives through libarchive, whose handles only move forward
 * over the entries. Each listing, lookup or walk therefore starts its own Reader over a shared
 * ArchiveSource, and the passes do not disturb one another because the read position lives in the
 * Reader. Content reaches callers through a FileGetter that borrows the Reader's handle, so it
 * must be consumed inside the callback, before the next header is fetched. A zip is listed once
 * when it is opened, and its walks number entries to match that list; a tar.gz is decompressed
 * from the start again on each pass.
 */
#include "input/solvent.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <set>

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/logging.h"
#include "input/common.h"

namespace app {
namespace detail {

// The bytes an archive is read from: an open file, read with pread so that readers do
// not share a file position, or a buffer in memory.
struct ArchiveSource {
  // Stays -1 for an archive held in memory; Reader::start picks the way of reading by this sign.
  int fd = -1;
  int64_t file_size = 0;
  // libarchive reads this buffer in place, so it must not change or go away while a Reader exists;
  // the Reader's shared pointer keeps it alive.
  vorlane::Bytes memory;

  ArchiveSource() = default;
  // A copy would close the same descriptor a second time.
  ArchiveSource(const ArchiveSource&) = delete;
  ArchiveSource& operator=(const ArchiveSource&) = delete;
  ~ArchiveSource() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace detail

namespace {

using detail::ArchiveSource;

constexpr size_t kBlockSize = 32768;                // the file is read in blocks of this size
constexpr int64_t kMaxReserve = int64_t(64) << 20;  // a header's size claim is not trusted further

spdlog::logger& logger() {
  return log("fennrake::input::solvent");
}

// Gives for example "No such file or directory (os error 2)" for ENOENT.
std::string os_error(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

// libarchive returns null when it has recorded no error text, and a std::string must not be built
// from null.
std::string archive_message(archive* a) {
  const char* s = archive_error_string(a);
  return s != nullptr ? std::string(s) : std::string("unknown archive error");
}

// libarchive converts entry names to the thread's character set; with the "C" locale
// every non-ASCII name would be lost. Within this scope the thread uses UTF-8.
class Utf8Names {
 public:
  Utf8Names() {
    // Created on first use and kept for the life of the process, since the thread may be using it
    // at any time. If the system lacks this locale the result is null and the thread's own locale
    // stays in force.
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(nullptr));
    // uselocale affects the calling thread alone and returns the locale it replaces, which the
    // destructor puts back.
    if (utf8 != locale_t(nullptr)) previous_ = uselocale(utf8);
  }
  ~Utf8Names() {
    if (previous_ != locale_t(nullptr)) uselocale(previous_);
  }
  Utf8Names(const Utf8Names&) = delete;
  Utf8Names& operator=(const Utf8Names&) = delete;

 private:
  locale_t previous_ = locale_t(nullptr);
};

// Position of one reader in a file source.
struct FileCursor {
  // Not owned; the Reader that holds this cursor also holds the source.
  const ArchiveSource* source;
  int64_t offset = 0;
  std::vector<uint8_t> block;
};

// libarchive's read callback: a positive result is the number of bytes in the block, 0 means end
// of file. The block is overwritten by the next call. A short read is fine, because the next call
// continues at the advanced offset.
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
  *buffer = c->block.data();
  return n;
}

// Moves ahead without reading, but not past the end of the file. With a file of 100000 bytes, an
// offset of 90000 and a request of 32768, it skips 10000. Once the offset is at or past the end it
// returns 0, and libarchive falls back on reading.
la_int64_t skip_bytes(archive*, void* data, la_int64_t request) {
  auto* c = static_cast<FileCursor*>(data);
  const int64_t skipped = std::clamp<int64_t>(c->source->file_size - c->offset, 0, request);
  c->offset += skipped;
  return skipped;
}

// libarchive's seek callback; SEEK_SET leaves the base at 0. In a file of 1000 bytes, offset -22
// from SEEK_END gives 978. A target before the start or beyond the integer range is refused, while
// one past the end is accepted and the next read reports end of file.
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

// One pass of libarchive over a source. Owns the libarchive handle.
class Reader {
 public:
  // Formats, filters and the seek callback have to be registered before the archive is opened,
  // because opening already reads data to detect the filters. The Reader is on the heap from the
  // start, so the address of its cursor given to libarchive stays valid when the pointer is moved
  // to the caller.
  static Result<std::unique_ptr<Reader>> start(std::shared_ptr<const ArchiveSource> source,
                                               ArchiveDecoder::Kind kind) {
    std::unique_ptr<Reader> r(new Reader(std::move(source)));
    archive* a = r->a_;
    if (a == nullptr) return Error("out of memory starting the archive reader");
    if (kind == ArchiveDecoder::Kind::kZip) {
      // This zip reader works from the central directory at the end of the file, which is why a
      // file source needs the seek callback.
      archive_read_support_format_zip_seekable(a);
    } else {
      archive_read_support_filter_gzip(a);
      archive_read_support_format_tar(a);
    }
    int rc;
    if (r->source_->fd >= 0) {
      r->cursor_.source = r->source_.get();
      // Must come before the open call: with an empty block pread would return 0, which libarchive
      // takes for end of file.
      r->cursor_.block.resize(kBlockSize);
      archive_read_set_seek_callback(a, seek_to);
      // The null open and close callbacks leave the descriptor to ArchiveSource, which other
      // readers may still be using.
      rc = archive_read_open2(a, &r->cursor_, nullptr, read_block, skip_bytes, nullptr);
    } else {
      rc = archive_read_open_memory(a, r->source_->memory.data(), r->source_->memory.size());
    }
    if (rc != ARCHIVE_OK) return Error(archive_message(a));
    // Only a gzip decoder may sit between the file and the tar reader: a plain tar or
    // a damaged gzip header must not be taken for a tar.gz.
    if (kind == ArchiveDecoder::Kind::kTarGz && archive_filter_code(a, 0) != ARCHIVE_FILTER_GZIP) {
      return Error("not in gzip format");
    }
    return r;
  }

  // The handle is freed before the members are destroyed, so the cursor and the source outlive it.
  ~Reader() { archive_read_free(a_); }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  archive* get() const { return a_; }

  // The next entry header; libarchive's status code. `name` is empty when the entry's
  // name cannot be decoded.
  int next(archive_entry** entry, std::string& name) {
    // Covers both calls below, since the name may be converted while the header is read or only
    // when it is asked for.
    Utf8Names utf8;
    const int rc = archive_read_next_header(a_, entry);
    // Callers reuse one string for the whole walk; without this a failed header would seem to
    // carry the previous entry's name.
    name.clear();
    if ((rc == ARCHIVE_OK || rc == ARCHIVE_WARN) && *entry != nullptr) {
      const char* p = archive_entry_pathname(*entry);
      if (p != nullptr) name = p;
    }
    return rc;
  }

 private:
  explicit Reader(std::shared_ptr<const ArchiveSource> source)
      : a_(archive_read_new()), source_(std::move(source)) {}

  archive* a_;
  std::shared_ptr<const ArchiveSource> source_;
  // Used for file sources only; a memory source is handed to libarchive directly.
  FileCursor cursor_{nullptr, 0, {}};
};

// The descriptor goes straight into the shared source, so the returns after a successful open
// close it through the destructor.
Result<std::shared_ptr<const ArchiveSource>> open_file(const std::filesystem::path& path) {
  auto source = std::make_shared<ArchiveSource>();
  do {
    source->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (source->fd < 0 && errno == EINTR);
  if (source->fd < 0) {
    return Error("failed to open " + debug_quoted(path.native()) + ": " + os_error(errno));
  }
  struct stat st;
  if (::fstat(source->fd, &st) != 0) {
    return Error("failed to open " + debug_quoted(path.native()) + ": " + os_error(errno));
  }
  // Opening a directory read-only succeeds on Linux and only reading it fails, so it is turned
  // away here with a clear message.
  if (S_ISDIR(st.st_mode)) {
    return Error("failed to open " + debug_quoted(path.native()) + ": " + os_error(EISDIR));
  }
  source->file_size = st.st_size;
  return std::shared_ptr<const ArchiveSource>(std::move(source));
}

// Appends the rest of the current entry to `out` (a byte vector or a string). On an error
// `out` keeps what the reader handed out before it.
template <typename Buffer>
Result<void> read_into(archive* a, int64_t declared_size, Buffer& out) {
  const size_t start = out.size();
  try {
    // The reservation only saves reallocations. An entry declaring 10 GiB reserves 64 MiB, and the
    // buffer grows further only as data arrives; an unknown size of -1 reserves nothing.
    if (declared_size > 0) out.reserve(start + size_t(std::min(declared_size, kMaxReserve)));
    for (;;) {
      // The reader's own blocks are appended as they come: no zero-filled staging buffer.
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      const int rc = archive_read_data_block(a, &block, &size, &offset);
      if (rc == ARCHIVE_EOF) return {};
      if (rc != ARCHIVE_OK) return Error(archive_message(a));
      // A sparse tar entry skips its holes; they read as zeros, up to the entry's size.
      if (offset > 0 && uint64_t(offset) > out.size() - start) {
        // A hole may reach exactly to the declared size but not beyond it; with an unknown size
        // there is no such limit.
        if (declared_size >= 0 && offset > declared_size) {
          return Error("archive entry data lies past its size");
        }
        // With 100 bytes appended so far and a block at offset 4096, this adds 3996 zeros. `start`
        // keeps whatever the caller already had in the buffer out of the count.
        out.resize(start + uint64_t(offset));
      }
      const auto* bytes = static_cast<const char*>(block);
      // The block belongs to libarchive and is only good until the next read, so it is copied now.
      out.insert(out.end(), bytes, bytes + size);
    }
  } catch (const std::bad_alloc&) {
    return Error("archive entry is too large to hold in memory");
  } catch (const std::length_error&) {
    return Error("archive entry is too large to hold in memory");
  }
}

// The result is a view into the path's own string and must not outlive it. Empty when the path
// ends in something that names no file.
std::string_view last_component(const std::filesystem::path& path) {
  const std::vector<std::string_view> parts = path_components(path.native());
  if (parts.empty()) return {};
  const std::string_view last = parts.back();
  if (last == "." || last == ".." || last == "/") return {};
  return last;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

// FileGetter.

Result<void> FileGetter::read_to_end(vorlane::Bytes& out) {
  return read_into(reader_, size_, out);
}

// The check waits until all blocks are in, because a multi-byte character can be split between two
// of them. Only the newly added bytes are checked. If a read error cuts a character in half, the
// added text is dropped and the read error is returned, not the UTF-8 one.
Result<void> FileGetter::read_to_string(std::string& out) {
  const size_t old = out.size();
  Result<void> read = read_into(reader_, size_, out);
  if (!is_valid_utf8(std::string_view(out).substr(old))) {
    out.resize(old);
    return read.ok() ? Error("stream did not contain valid UTF-8") : read;
  }
  return read;
}

Result<vorlane::Bytes> FileGetter::read_vec() {
  vorlane::Bytes out;
  Result<void> r = read_to_end(out);
  if (!r.ok()) return std::move(r).error();
  return out;
}

// archive_read_data fills the holes of sparse entries with zeros itself, so no hole handling is
// needed here.
Result<size_t> FileGetter::read_some(uint8_t* buffer, size_t size) {
  const la_ssize_t n = archive_read_data(reader_, buffer, size);
  if (n < 0) return Error(archive_message(reader_));
  return size_t(n);
}

Result<vorlane::ByteSpan> FileGetter::read_block() {
  // Holes of sparse tar entries come out as zeros, as read_to_end fills them.
  static const uint8_t kZeros[kBlockSize] = {};
  // Each turn hands out zeros, then the pending block, and fetches another only when both are used
  // up. A first block of 512 bytes at offset 100000 comes out as three spans of 32768 zeros, one
  // of 1696 and then the 512 bytes.
  for (;;) {
    if (hole_ > 0) {
      const size_t n = size_t(std::min<uint64_t>(hole_, sizeof(kZeros)));
      hole_ -= n;
      handed_out_ += n;
      return vorlane::ByteSpan(kZeros, n);
    }
    // A block of length 0 is passed over and the loop fetches again, since an empty span would
    // tell the caller that the entry has ended.
    if (!pending_.empty()) {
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
    // No hole or block is outstanding at this point, so handed_out_ is the position in the entry
    // that the offset is compared with.
    if (offset > 0 && uint64_t(offset) > handed_out_) {
      if (size_ >= 0 && offset > size_) return Error("archive entry data lies past its size");
      hole_ = uint64_t(offset) - handed_out_;
    }
    pending_ = vorlane::ByteSpan(static_cast<const uint8_t*>(block), size);
  }
}

// ZipArchive.

ZipArchive::ZipArchive(std::shared_ptr<const ArchiveSource> source) : source_(std::move(source)) {}

Result<ZipArchive> ZipArchive::open(const std::filesystem::path& path) {
  Result<std::shared_ptr<const ArchiveSource>> source = open_file(path);
  if (!source.ok()) return std::move(source).error();
  ZipArchive zip(std::move(source).value());
  Result<void> listed = zip.list();
  if (!listed.ok()) return std::move(listed).error();
  return zip;
}

Result<ZipArchive> ZipArchive::from_bytes(vorlane::Bytes data) {
  auto source = std::make_shared<ArchiveSource>();
  source->memory = std::move(data);
  ZipArchive zip(std::move(source));
  Result<void> listed = zip.list();
  if (!listed.ok()) return std::move(listed).error();
  return zip;
}

// Headers that fail without being fatal are passed over. for_each leaves out the same entries,
// which keeps its positions equal to indexes into names_; change the two conditions together.
// Repeated names are kept.
Result<void> ZipArchive::list() {
  APP_TRY_ASSIGN_CTX(std::unique_ptr<Reader> reader,
                     Reader::start(source_, ArchiveDecoder::Kind::kZip), "invalid zip archive");
  archive_entry* entry = nullptr;
  std::string name;
  for (;;) {
    const int rc = reader->next(&entry, name);
    if (rc == ARCHIVE_EOF) return {};
    if (rc == ARCHIVE_FATAL) return Error("invalid zip archive: " + archive_message(reader->get()));
    if ((rc == ARCHIVE_OK || rc == ARCHIVE_WARN) && !name.empty()) names_.push_back(name);
  }
}

bool ZipArchive::contains(std::string_view name) const {
  return std::find(names_.begin(), names_.end(), name) != names_.end();
}

// Walks from the first header on every call, so fetching several entries this way repeats the
// walk; visit_entries and read_texts do it in one.
Result<void> ZipArchive::with_entry(std::string_view name,
                                    const std::function<Result<void>(FileGetter&)>& take) const {
  APP_TRY_ASSIGN_CTX(std::unique_ptr<Reader> reader,
                     Reader::start(source_, ArchiveDecoder::Kind::kZip), "invalid zip archive");
  archive_entry* entry = nullptr;
  std::string entry_name;
  for (;;) {
    const int rc = reader->next(&entry, entry_name);
    if (rc == ARCHIVE_EOF) break;
    if (rc == ARCHIVE_FATAL) return Error("invalid zip archive: " + archive_message(reader->get()));
    if ((rc != ARCHIVE_OK && rc != ARCHIVE_WARN) || entry_name != name) continue;
    if (archive_entry_is_encrypted(entry)) return Error("entry is encrypted");
    // -1 stands for an undeclared size and turns off both the reservation and the limit on holes.
    const int64_t size = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : -1;
    FileGetter getter(reader->get(), size);
    return take(getter);
  }
  return Error("no entry " + debug_quoted(name) + " in the archive");
}

Result<vorlane::Bytes> ZipArchive::read(std::string_view name) const {
  vorlane::Bytes out;
  // Bytes gathered before a read error are discarded with `out`; the caller gets the error alone.
  Result<void> r = with_entry(name, [&](FileGetter& g) { return g.read_to_end(out); });
  if (!r.ok()) return std::move(r).error();
  return out;
}

Result<std::string> ZipArchive::read_text(std::string_view name) const {
  std::string out;
  Result<void> r = with_entry(name, [&](FileGetter& g) { return g.read_to_string(out); });
  if (!r.ok()) return std::move(r).error();
  return out;
}

Result<ZipArchive::Texts> ZipArchive::read_texts(const std::vector<std::string>& names) const {
  Texts out;
  // The visitor reports success even when an entry fails, storing the error under its name, so one
  // bad entry does not keep the others from being read. Only a failure of the walk itself fails
  // the whole call.
  Result<void> walked = visit_entries(names, [&](std::string_view name, FileGetter* reader) {
    if (reader == nullptr) {
      out.emplace(name, Error("entry is encrypted"));
      return Result<void>();
    }
    std::string text;
    Result<void> r = reader->read_to_string(text);
    if (r.ok()) {
      out.emplace(name, std::move(text));
    } else {
      out.emplace(name, std::move(r).error());
    }
    return Result<void>();
  });
  if (!walked.ok()) return std::move(walked).error();
  return out;
}

Result<void> ZipArchive::visit_entries(const std::vector<std::string>& names,
                                       const NamedEntryVisitor& visitor) const {
  APP_TRY_ASSIGN_CTX(std::unique_ptr<Reader> reader,
                     Reader::start(source_, ArchiveDecoder::Kind::kZip), "invalid zip archive");
  // The views point into `names`, which must stay unchanged during the walk. Asking for "a", "b"
  // and "a" leaves two names to find.
  std::set<std::string_view> wanted(names.begin(), names.end());
  archive_entry* entry = nullptr;
  std::string name;
  while (!wanted.empty()) {
    const int rc = reader->next(&entry, name);
    if (rc == ARCHIVE_EOF) break;
    if (rc == ARCHIVE_FATAL) return Error("invalid zip archive: " + archive_message(reader->get()));
    const auto it = wanted.find(name);
    if ((rc != ARCHIVE_OK && rc != ARCHIVE_WARN) || it == wanted.end()) continue;
    // Erased before the visit, so a later entry of the same name is ignored and the loop can stop
    // early.
    wanted.erase(it);
    if (archive_entry_is_encrypted(entry)) {
      if (Result<void> r = visitor(name, nullptr); !r.ok()) return r;
      continue;
    }
    FileGetter getter(reader->get(),
                      archive_entry_size_is_set(entry) ? archive_entry_size(entry) : -1);
    if (Result<void> r = visitor(name, &getter); !r.ok()) return r;
  }
  return {};
}

Result<void> ZipArchive::for_each(const EntryVisitor& visitor) const {
  APP_TRY_ASSIGN_CTX(std::unique_ptr<Reader> reader,
                     Reader::start(source_, ArchiveDecoder::Kind::kZip), "invalid zip archive");
  archive_entry* entry = nullptr;
  std::string name;
  uint64_t index = 0;
  for (;;) {
    const int rc = reader->next(&entry, name);
    if (rc == ARCHIVE_EOF) return {};
    if (rc == ARCHIVE_FATAL) return Error("invalid zip archive: " + archive_message(reader->get()));
    if ((rc != ARCHIVE_OK && rc != ARCHIVE_WARN) || name.empty()) continue;  // not listed
    // The position is taken before the encryption check, so a skipped entry still uses up its
    // number: with the second of three entries encrypted, the visitor gets 0 and 2.
    const uint64_t i = index++;
    if (archive_entry_is_encrypted(entry)) continue;
    const int64_t size = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : -1;
    FileGetter getter(reader->get(), size);
    Result<void> r = visitor(i, name, getter);
    if (!r.ok()) return r;
  }
}

// ArchiveDecoder.

ArchiveDecoder::ArchiveDecoder(Kind kind, std::shared_ptr<const ArchiveSource> source,
                               std::unique_ptr<ZipArchive> zip)
    : kind_(kind), source_(std::move(source)), zip_(std::move(zip)) {}

Result<ArchiveDecoder> ArchiveDecoder::from_path(const std::filesystem::path& path) {
  const std::string_view name = last_component(path);
  if (name.size() >= 7 && ends_with(name, ".tar.gz")) {
    Result<std::shared_ptr<const ArchiveSource>> source = open_file(path);
    if (!source.ok()) return std::move(source).error();
    // The gzip header is not looked at yet; a file that is not gzip fails when the first Reader is
    // started.
    return ArchiveDecoder(Kind::kTarGz, std::move(source).value(), nullptr);
  }
  if (name.size() >= 4 && ends_with(name, ".zip")) {
    Result<ZipArchive> zip = ZipArchive::open(path);
    if (!zip.ok()) return std::move(zip).error();
    // The ZipArchive holds its own source, so the decoder's source_ stays null for a zip.
    return ArchiveDecoder(Kind::kZip, nullptr,
                          std::make_unique<ZipArchive>(std::move(zip).value()));
  }
  return Error("could not detect archive type " + debug_quoted(path.native()));
}

Result<std::vector<std::string>> ArchiveDecoder::entry_paths() const {
  if (kind_ == Kind::kZip) return zip_->names();
  APP_TRY_ASSIGN_CTX(std::unique_ptr<Reader> reader, Reader::start(source_, kind_),
                     "failed to read tar.gz archive");
  std::vector<std::string> out;
  archive_entry* entry = nullptr;
  std::string name;
  for (;;) {
    const int rc = reader->next(&entry, name);
    if (rc == ARCHIVE_EOF) break;
    if (rc == ARCHIVE_FATAL) {
      // A stream that breaks off after some entries still yields the names read so far; it is an
      // error only if no name was obtained.
      if (out.empty())
        return Error("failed to read tar.gz archive: " + archive_message(reader->get()));
      break;
    }
    if ((rc == ARCHIVE_OK || rc == ARCHIVE_WARN) && !name.empty()) out.push_back(name);
  }
  return out;
}

Result<void> ArchiveDecoder::for_each(const EntryVisitor& visitor) const {
  logger().trace("visiting archive entries");
  if (kind_ == Kind::kZip) return zip_->for_each(visitor);
  APP_TRY_ASSIGN_CTX(std::unique_ptr<Reader> reader, Reader::start(source_, kind_),
                     "failed to read tar.gz archive");
  archive_entry* entry = nullptr;
  std::string name;
  // The increment also runs on `continue`, so unreadable items use up a position. If the second of
  // three cannot be read, the visitor gets 0 and 2 while entry_paths lists two names; these
  // positions are therefore not indexes into that list.
  for (uint64_t index = 0;; ++index) {
    const int rc = reader->next(&entry, name);
    if (rc == ARCHIVE_EOF) return {};
    // Failing on the very first header means nothing could be read, which is an error; a later
    // fatal status ends the walk with success after the warning below.
    if (rc == ARCHIVE_FATAL && index == 0) {
      return Error("failed to read tar.gz archive: " + archive_message(reader->get()));
    }
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) {
      logger().warn("failed to read archive entry {}", archive_message(reader->get()));
      if (rc == ARCHIVE_FATAL) return {};  // the stream cannot be read past this point
      continue;
    }
    if (name.empty()) {
      logger().warn("failed to read archive entry path {}", archive_message(reader->get()));
      continue;
    }
    const int64_t size = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : -1;
    FileGetter getter(reader->get(), size);
    Result<void> r = visitor(index, name, getter);
    if (!r.ok()) return r;
  }
}

// ArchiveWrapper.

Result<ArchiveWrapper> ArchiveWrapper::open(const std::filesystem::path& path) {
  logger().trace("listing files");
  // The decoder lives only inside this lambda, so the file is closed again before the result is
  // built.
  Result<std::vector<std::string>> files = [&]() -> Result<std::vector<std::string>> {
    Result<ArchiveDecoder> decoder = ArchiveDecoder::from_path(path);
    if (!decoder.ok()) return std::move(decoder).error();
    return decoder->entry_paths();
  }();
  if (!files.ok()) return std::move(files).error();
  logger().trace("found {} files", files->size());
  return ArchiveWrapper{path, std::move(files).value()};
}

bool ArchiveWrapper::has_file(std::string_view name) const {
  for (const std::string& f : files) {
    // The cheap comparison goes first, so the UTF-8 check runs only on a path that matches.
    if (f == name && is_valid_utf8(f)) return true;
  }
  return false;
}

}  // namespace app
