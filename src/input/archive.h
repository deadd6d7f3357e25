#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vorlane/core/bytes.h"

#include "common/error.h"

struct archive;

// Reading the archives users import: zip files and gzip-compressed tar files, opened once,
// listed once, and walked entry by entry as streams (nothing is unpacked to disk).
namespace app {

namespace detail {
struct ArchiveSource;
class ArchivePass;
}  // namespace detail

// An entry that unpacks to more than this many bytes...
inline constexpr uint64_t kBombSize = uint64_t(100) << 20;
// ...at more than this many times the bytes it was unpacked from is refused when read:
// no photo, video or text of an archive packs so tightly at that size, a decompression
// bomb does. (Deflate cannot pack more than about 1 030 to 1, so a bound near that would
// let the plainest bomb through.)
inline constexpr uint64_t kBombRatio = 100;

// The content of one archive entry, decompressed while it is read. Valid until the walk
// that produced it moves on. Every read function fails, and goes on failing, once the
// entry has unpacked to more than kBombSize bytes at more than kBombRatio times the
// archive bytes read for it ("archive entry <path> unpacks to more than ...: refused as
// a decompression bomb"); refused() tells. Not thread-safe.
class EntryReader {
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
  // The entry is a folder, whatever its name ends with, or a symbolic or hard link: it
  // has no content of its own, and readers pass it over.
  bool is_directory() const { return directory_; }
  // A read was refused: the entry looks like a decompression bomb.
  bool refused() const { return refused_; }

 private:
  friend class EntryIterator;
  EntryReader() = default;
  // `packed`: a count of the archive bytes read so far, null when unknown (an archive in
  // memory); `path`: the entry's path, for errors.
  void start(archive* reader, int64_t declared_size, bool directory, const uint64_t* packed,
             const std::string* path);
  // Checks the entry after `unpacked` bytes of it were handed out.
  Result<void> account(uint64_t unpacked);
  template <typename Buffer>
  Result<void> append_to(Buffer& out);

  archive* reader_ = nullptr;  // not owned
  int64_t size_ = -1;          // size the entry header declares, -1 when unknown
  bool directory_ = false;
  const uint64_t* packed_ = nullptr;   // not owned
  uint64_t packed_start_ = 0;          // *packed_ when the entry started
  uint64_t unpacked_ = 0;              // bytes handed out by read_some
  const std::string* path_ = nullptr;  // not owned
  bool refused_ = false;
  // read_block's place in the entry.
  uint64_t handed_out_ = 0;  // bytes returned so far, holes included
  uint64_t hole_ = 0;        // zeros still to return before pending_
  vorlane::ByteSpan pending_;
};

// One pass over the entries of an archive, in archive order: for zip the order of the
// listing, for tar.gz the order of the stream. Entries are numbered: for zip by their
// position in the listing, for tar.gz by their position in the stream, counting also the
// items that cannot be read. Not thread-safe; the archive must outlive the iterator.
class EntryIterator {
 public:
  EntryIterator(EntryIterator&&) noexcept;
  EntryIterator& operator=(EntryIterator&&) noexcept;
  ~EntryIterator();

  // Moves to the next entry; false after the last one. Entries outside the archive's root
  // folder (Archive::within), and that folder's own entry, are passed over unnumbered in a
  // zip; a tar numbers them as it numbers every item. A tar item that cannot be read, or
  // whose path cannot be decoded, is skipped with a warning ("failed to read archive entry
  // ...", "failed to read archive entry path ..."); when the tar stream cannot be read
  // further the walk ends after that warning. A zip entry that cannot be named is skipped
  // unnumbered. Errors: a zip whose entries cannot be read ("invalid zip archive: ..."), a
  // tar stream that fails on its first item ("failed to read tar.gz archive: ...").
  Result<bool> next();

  // The current entry. REQUIRES: the last next() gave true.
  uint64_t index() const { return index_; }
  // The entry's path exactly as stored, less the archive's root folder: bytes, not checked
  // to be UTF-8 and never to be used as a file system path.
  const std::string& path() const { return path_; }
  // An encrypted zip entry has no readable content.
  bool encrypted() const { return encrypted_; }
  // The current entry's content. REQUIRES: !encrypted().
  EntryReader& reader() { return reader_; }

 private:
  friend class Archive;
  // `quiet`: the pass that lists a tar.gz, which leaves unreadable items out silently and
  // fails only when the stream ends before any entry.
  EntryIterator(std::unique_ptr<detail::ArchivePass> pass, bool tar, bool quiet, std::string root);
  // Removes root_ from path_; false for a path outside it or the root folder itself.
  bool strip_root();

  std::unique_ptr<detail::ArchivePass> pass_;
  bool tar_;
  bool quiet_;
  std::string root_;    // prefix every path must have, removed from it
  uint64_t items_ = 0;  // tar: items seen; zip: entries numbered
  uint64_t yielded_ = 0;
  uint64_t index_ = 0;
  std::string path_;
  bool encrypted_ = false;
  EntryReader reader_;
};

// Called once per entry with its index and path (as EntryIterator gives them) and a
// reader over its content. An error stops the walk and is returned by it.
using EntryVisitor =
    std::function<Result<void>(uint64_t index, std::string_view path, EntryReader& reader)>;

// An input archive, open and listed: a zip (from a file or from memory, e.g. a zip inside
// a zip) or a tar stream compressed with gzip (read sequentially through 32 KiB blocks).
// Owns its file, which stays open, and so readable, until the archive is dropped. Zip
// entries are decompressed when read: stored, deflate, deflate64, bzip2, LZMA and
// Zstandard; other methods fail when read, encrypted entries cannot be read. Every walk
// is a new pass over the archive; a tar.gz is decompressed again for each. Not
// thread-safe.
class Archive {
 public:
  enum class Kind { kZip, kTarGz };

  // Chooses the kind from the last component of the path, byte for byte and case
  // sensitive: a name ending in ".tar.gz" is a gzip-compressed tar, one ending in ".zip"
  // a zip; anything else fails with "could not detect archive type " and the quoted path.
  // Then opens the file ("failed to open <path>: <reason>"; anything but a regular file,
  // such as a FIFO or a device, fails at once with the reason "not a regular file") and
  // lists the entries: a zip's from its directory ("invalid zip archive" with the reader's
  // reason when that cannot be read), a tar.gz's by reading the whole stream ("failed to
  // read tar.gz archive").
  static Result<Archive> open(const std::filesystem::path& path);
  // A zip archive held in memory, listed.
  static Result<Archive> from_bytes(vorlane::Bytes data);
  // A zip archive held in an entry of another archive (a zip of media inside an export),
  // copied to an unnamed temporary file in $TMPDIR (else /tmp) first, never into memory,
  // and listed. The entry's read errors are returned as they come; "failed to store
  // inner archive: <reason>" when the copy cannot be written.
  static Result<Archive> from_entry(EntryReader& entry);

  Archive(Archive&&) noexcept;
  Archive& operator=(Archive&&) noexcept;
  ~Archive();

  Kind kind() const { return kind_; }
  // The path the archive was opened from; empty for one held in memory.
  const std::filesystem::path& path() const { return path_; }
  // The entry paths in walk order, directory entries included (a zip's end in '/'). A
  // tar.gz leaves out the items it cannot read or name.
  const std::vector<std::string>& entries() const { return entries_; }
  // True when some entry path is valid UTF-8 and equal to `name` byte for byte: no
  // folding of case, separators or a leading "./".
  bool has_file(std::string_view name) const;
  // True when some entry path equals `name` byte for byte.
  bool contains(std::string_view name) const;

  // The same open file read as a zip archive, whatever its name: the zip reader's error
  // for a tar.gz. Keeps the root folder. REQUIRES: the archive was opened from a file.
  Result<Archive> as_zip() const;

  // The one folder that holds every entry, as "name/": every path starts with it or is
  // the folder's own entry ("name" or "name/"), and some entry lies inside it. Entries of
  // "__MACOSX/", which macOS adds when it zips a folder, do not count. Empty when there
  // is no such folder.
  std::string lone_folder() const;
  // The archive read as if `folder` (as lone_folder gives it) were its root, which is
  // what a user gets after unpacking an archive and packing its folder again: entries
  // outside it and the folder's own entry are left out, and every path, in entries() and
  // in walks, loses the prefix.
  Archive within(std::string_view folder) &&;
  // The prefix that within() removed from every path, "" when none.
  const std::string& root() const { return root_; }

  // A new pass over the entries. Fails when the archive cannot be read from its start
  // ("invalid zip archive", "failed to read tar.gz archive").
  Result<EntryIterator> walk() const;

  // Visits every entry of a walk; encrypted entries are skipped. The first error of the
  // walk or of the visitor ends it and is returned unchanged.
  Result<void> for_each(const EntryVisitor& visitor) const;
  // Visits the first entries called `names`, in archive order, in one walk that ends once
  // all are found; `reader` is null for an encrypted entry. Names the archive lacks are
  // not visited.
  using NamedEntryVisitor = std::function<Result<void>(std::string_view name, EntryReader* reader)>;
  Result<void> visit_entries(const std::vector<std::string>& names,
                             const NamedEntryVisitor& visitor) const;
  // Hands a reader over the first entry named `name` to `take` and returns what `take`
  // returns; an error when there is no such entry ("no entry ... in the archive") or it is
  // encrypted ("entry is encrypted").
  Result<void> with_entry(std::string_view name,
                          const std::function<Result<void>(EntryReader&)>& take) const;
  // The complete content of the first entry named `name`.
  Result<vorlane::Bytes> read(std::string_view name) const;
  // The complete content of the first entry named `name` as UTF-8 text.
  Result<std::string> read_text(std::string_view name) const;
  // The same for a file that must be small: fails with "<name> is larger than <max_bytes>
  // bytes" once more than that is read, holding no more than that meanwhile.
  Result<std::string> read_small_text(std::string_view name, size_t max_bytes) const;
  // The texts of the first entries called `names`, read in one walk. Names the archive
  // lacks are absent from the result; an entry that cannot be read, or is not UTF-8, maps
  // to its error.
  using Texts = std::map<std::string, Result<std::string>, std::less<>>;
  Result<Texts> read_texts(const std::vector<std::string>& names) const;

 private:
  Archive(Kind kind, std::filesystem::path path,
          std::shared_ptr<const detail::ArchiveSource> source);
  // Reads the entry list: the walk that open() makes once.
  Result<void> list();
  Result<EntryIterator> start_walk(bool quiet) const;

  Kind kind_;
  std::filesystem::path path_;
  std::shared_ptr<const detail::ArchiveSource> source_;
  std::string root_;
  std::vector<std::string> entries_;
};

}  // namespace app
