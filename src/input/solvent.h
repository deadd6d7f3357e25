#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vorlane/core/bytes.h"

#include "common/error.h"

struct archive;

namespace app {

namespace detail {
struct ArchiveSource;
}  // namespace detail

// The content of one archive entry, decompressed while it is read. Handed to an entry
// visitor and valid only during that visit. Not thread-safe.
class FileGetter {
 public:
  // Appends the rest of the entry to `out`. On a read error the bytes read before it stay
  // in `out`; the error carries the archive reader's message.
  Result<void> read_to_end(vorlane::Bytes& out);
  // Appends the rest of the entry, which must be UTF-8 text, to `out`. When the bytes are
  // not UTF-8, `out` is left as it was and the error says so; on a read error the text
  // read before it stays when it is UTF-8.
  Result<void> read_to_string(std::string& out);
  // The entry's bytes from here to its end, or the read error.
  Result<vorlane::Bytes> read_vec();
  // Reads up to `size` bytes into `buffer`; 0 at the end of the entry.
  Result<size_t> read_some(uint8_t* buffer, size_t size);
  // The next piece of the entry, empty at its end: the same bytes, and on a read error the
  // same prefix, as read_to_end gives, without holding them all. The span is valid until
  // the next call. Do not mix with the other read functions on one entry.
  Result<vorlane::ByteSpan> read_block();

  // The size the entry's header declares, -1 when it declares none. Never trusted: for
  // progress only.
  int64_t declared_size() const { return size_; }

 private:
  friend class ZipArchive;
  friend class ArchiveDecoder;
  FileGetter(archive* reader, int64_t declared_size) : reader_(reader), size_(declared_size) {}

  archive* reader_;  // not owned
  int64_t size_;     // size the entry header declares, -1 when unknown; never trusted
  // read_block's place in the entry.
  uint64_t handed_out_ = 0;  // bytes returned so far, holes included
  uint64_t hole_ = 0;        // zeros still to return before pending_
  vorlane::ByteSpan pending_;
};

// Called once per entry: its position, its path exactly as stored (bytes, not checked to
// be UTF-8 and never to be used as a file system path) and a reader over its content.
// An error stops the walk and is returned by it.
using EntryVisitor =
    std::function<Result<void>(uint64_t index, std::string_view path, FileGetter& reader)>;

// A zip archive read from a file or from memory (a zip inside a zip). Entries are
// decompressed when read: stored, deflate, deflate64, bzip2, LZMA and Zstandard; other
// methods and encrypted entries fail when read. Not thread-safe.
class ZipArchive {
 public:
  // Opens the file and reads the list of its entries; an unreadable or damaged archive
  // is an error with the zip reader's message.
  static Result<ZipArchive> open(const std::filesystem::path& path);
  // The same for an archive held in memory.
  static Result<ZipArchive> from_bytes(vorlane::Bytes data);

  // Entry paths in the reader's order (not necessarily the order in the file), including
  // directory entries (ending in '/'). Entries whose names cannot be decoded are absent.
  const std::vector<std::string>& names() const { return names_; }
  // True when an entry's path is exactly `name` (byte for byte).
  bool contains(std::string_view name) const;
  // The complete content of the first entry named `name`.
  Result<vorlane::Bytes> read(std::string_view name) const;
  // The complete content of the first entry named `name` as UTF-8 text.
  Result<std::string> read_text(std::string_view name) const;
  // Hands a reader over the first entry named `name` to `take` and returns what `take`
  // returns; an error when there is no such entry or it is encrypted.
  Result<void> with_entry(std::string_view name,
                          const std::function<Result<void>(FileGetter&)>& take) const;
  // The texts of the first entries called `names`, read in one walk over the archive.
  // Names the archive lacks are absent from the result; an entry that cannot be read, or
  // is not UTF-8, maps to its error.
  using Texts = std::map<std::string, Result<std::string>, std::less<>>;
  Result<Texts> read_texts(const std::vector<std::string>& names) const;
  // Visits the first entries called `names`, in archive order, in one walk that ends once
  // all are found; `reader` is null for an encrypted entry. A visitor error stops the
  // walk and is returned. Names the archive lacks are not visited.
  using NamedEntryVisitor = std::function<Result<void>(std::string_view name, FileGetter* reader)>;
  Result<void> visit_entries(const std::vector<std::string>& names,
                             const NamedEntryVisitor& visitor) const;
  // Visits every entry of names(), in that order, with its position in names(). Entries
  // that cannot be opened (encrypted ones) are skipped without a message.
  Result<void> for_each(const EntryVisitor& visitor) const;

 private:
  explicit ZipArchive(std::shared_ptr<const detail::ArchiveSource> source);
  Result<void> list();

  std::shared_ptr<const detail::ArchiveSource> source_;
  std::vector<std::string> names_;
};

// An open input archive: a zip file, or a tar stream compressed with gzip (read
// sequentially through a 32 KiB buffer). Owns its file and closes it when dropped.
// Not thread-safe.
class ArchiveDecoder {
 public:
  enum class Kind { kZip, kTarGz };

  // Chooses the kind from the last component of the path, byte for byte and case
  // sensitive: a name ending in ".tar.gz" is a gzip-compressed tar, one ending in ".zip"
  // a zip; anything else fails with "could not detect archive type " and the quoted
  // path. A zip's entry list is read here; a tar.gz is only opened.
  static Result<ArchiveDecoder> from_path(const std::filesystem::path& path);

  Kind kind() const { return kind_; }

  // The entry paths: for zip the reader's order; for tar.gz the stream order, reading the
  // whole stream once and leaving out entries that cannot be read or named.
  Result<std::vector<std::string>> entry_paths() const;

  // Visits the entries. Zip: as ZipArchive::for_each. Tar.gz: in stream order, with
  // positions counting every item, also the unreadable ones, which are logged at warn
  // level ("failed to read archive entry ...") and skipped; when the stream cannot be
  // read further the walk ends after that warning. An error is returned when the stream
  // cannot be started, or when the visitor fails (the rest is then not read).
  Result<void> for_each(const EntryVisitor& visitor) const;

 private:
  ArchiveDecoder(Kind kind, std::shared_ptr<const detail::ArchiveSource> source,
                 std::unique_ptr<ZipArchive> zip);

  Kind kind_;
  std::shared_ptr<const detail::ArchiveSource> source_;
  std::unique_ptr<ZipArchive> zip_;  // kZip only
};

// An input archive as the import keeps it between listing and extraction: its path and
// its entry paths. Holds no open file; the extractors reopen the archive from `path`.
struct ArchiveWrapper {
  std::filesystem::path path;
  std::vector<std::string> files;  // as ArchiveDecoder::entry_paths()

  // Opens the archive (ArchiveDecoder::from_path), lists it and closes it again.
  static Result<ArchiveWrapper> open(const std::filesystem::path& path);

  Result<ArchiveDecoder> decoder() const { return ArchiveDecoder::from_path(path); }

  // True when some entry path is valid UTF-8 and equal to `name` byte for byte: no
  // folding of case, separators or a leading "./".
  bool has_file(std::string_view name) const;
};

}  // namespace app
