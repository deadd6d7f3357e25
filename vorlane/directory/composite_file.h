#pragma once

// A file made of one section per field (and sub-index), closed by an index of the sections.
// Layout of the body (the managed directory appends its footer after it):
//
//   composite := section* index index_len
//   section   := bytes written for one (field, idx), in the order the sections were opened
//   index     := vint(count) entry^count
//   entry     := vint(start - previous start; the first relative to 0)
//                u32 little-endian field  vint(idx)
//   index_len := u32 little-endian, byte length of index
//
// A section ends where the next one starts; the last one ends where `index` starts.
// Reading a (field, idx) without a section yields an empty slice.

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "vorlane/core/bytes.h"
#include "vorlane/core/write.h"
#include "vorlane/schema/field.h"

namespace vorlane {

// Key of one section: the field number and a sub-index (always 0 for the program's fields).
struct FileAddr {
  Field field;
  uint32_t idx = 0;

  friend auto operator<=>(const FileAddr&, const FileAddr&) = default;
};

// Writes a composite file section by section. Not thread-safe.
class CompositeWrite {
 public:
  explicit CompositeWrite(WritePtr out) : out_(std::move(out)) {}

  // Starts the section of `field` and returns the writer to fill it; the writer stays
  // valid until close(), and the section runs until the next for_field() or close().
  // REQUIRES: (field, idx) was not opened before (a duplicate stops the program).
  Write& for_field(Field field) { return for_field_with_idx(field, 0); }
  Write& for_field_with_idx(Field field, uint32_t idx);

  // Writes the section index and terminates the underlying writer.
  Result<void> close();

 private:
  CountingWriter out_;
  std::vector<std::pair<FileAddr, uint64_t>> offsets_;  // in opening order
};

// Read side: the sections of one composite file. Cheap to copy; slices share the file.
// Thread-safe.
class CompositeFile {
 public:
  CompositeFile() = default;

  // Parses the section index of `data` (a file body without footer). Fails with
  // kDataCorrupted when the index is truncated or points outside the data.
  static Result<CompositeFile> open(const FileSlice& data);

  // The section of `field`, or an empty slice when the file has none.
  FileSlice open_read(Field field) const { return open_read_with_idx(field, 0); }
  FileSlice open_read_with_idx(Field field, uint32_t idx) const;

  // Every section, ordered by (field, idx).
  const std::map<FileAddr, FileSlice>& sections() const { return sections_; }

 private:
  std::map<FileAddr, FileSlice> sections_;
};

}  // namespace vorlane
