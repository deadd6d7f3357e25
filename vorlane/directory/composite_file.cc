/*
 * Packs sections, keyed by field and idx, into one file and finds them again. The writer sends the
 * sections through one counted stream and notes where each begins; close() then appends an index
 * of those starts, followed by the index length. The reader works backwards from the last four
 * bytes to the index, checks it and cuts the data into slices.
 */
#include "vorlane/directory/composite_file.h"

#include <algorithm>
#include <string>

#include "vorlane/core/vint.h"

namespace vorlane {
namespace {

// The smallest encoded entry: one-byte vint, u32 field, one-byte vint.
constexpr size_t kMinEntryLen = 6;

Error corrupted(const std::string& what) {
  return Error::data_corrupted("composite file: " + what);
}

}  // namespace

// Returns the same stream for every section, and a section runs until the next call. Finish
// writing one before opening another, or its bytes land in the newer section.
Write& CompositeWrite::for_field_with_idx(Field field, uint32_t idx) {
  const FileAddr addr{field, idx};
  for (const auto& [opened, offset] : offsets_) {
    if (opened == addr) {
      VL_PANIC("Field " + std::to_string(field.field_id()) + " with idx " + std::to_string(idx) +
               " already opened in composite file");
    }
  }
  offsets_.emplace_back(addr, out_.written_bytes());
  return out_;
}

Result<void> CompositeWrite::close() {
  Bytes index;
  write_vint(offsets_.size(), index);
  uint64_t previous = 0;
  for (const auto& [addr, offset] : offsets_) {
    // Starts are stored as differences: 0, 100 and 250 are written as 0, 100 and 150.
    write_vint(offset - previous, index);
    put_u32_le(index, addr.field.field_id());
    write_vint(addr.idx, index);
    previous = offset;
  }
  // The size is taken before the four bytes are appended, so the stored length does not include
  // them, as open() expects.
  put_u32_le(index, uint32_t(index.size()));
  VL_TRY(out_.write(index));
  return out_.terminate();
}

Result<CompositeFile> CompositeFile::open(const FileSlice& data) {
  if (data.size() < 4) {
    return corrupted("file of " + std::to_string(data.size()) +
                     " bytes has no room for the section index length");
  }
  const size_t index_len = decode_u32_le(data.data() + data.size() - 4);
  // Must come before data_end is computed, where a larger length would wrap around.
  if (index_len > data.size() - 4) {
    return corrupted("section index of " + std::to_string(index_len) + " bytes in a file of " +
                     std::to_string(data.size()) + " bytes");
  }
  const size_t data_end = data.size() - 4 - index_len;
  ByteReader in(data.span().subspan(data_end, index_len));

  VL_TRY_ASSIGN(const uint64_t count, read_vint(in));
  // Checked before reserve(), so a corrupt count cannot ask for a huge allocation. Dividing avoids
  // the overflow that multiplying the count could cause: 13 remaining bytes allow at most 2
  // entries.
  if (count > in.remaining() / kMinEntryLen) {
    return corrupted("section count " + std::to_string(count) + " does not fit in " +
                     std::to_string(index_len) + " index bytes");
  }
  std::vector<std::pair<FileAddr, uint64_t>> starts;
  starts.reserve(count);
  uint64_t start = 0;
  for (uint64_t i = 0; i < count; ++i) {
    VL_TRY_ASSIGN(const uint64_t delta, read_vint(in));
    VL_TRY_ASSIGN(const uint32_t field, in.read_u32_le());
    VL_TRY_ASSIGN(const uint64_t idx, read_vint(in));
    // `start` stays at or below data_end, so neither this subtraction nor the addition below can
    // wrap. Equality is allowed and gives an empty last section.
    if (delta > data_end - start) {
      return corrupted("section " + std::to_string(i) + " starts past the data end " +
                       std::to_string(data_end));
    }
    if (idx > UINT32_MAX) {
      return corrupted("section " + std::to_string(i) + " has idx " + std::to_string(idx));
    }
    start += delta;
    starts.emplace_back(FileAddr{Field(field), uint32_t(idx)}, start);
  }
  if (!in.empty()) {
    return corrupted(std::to_string(in.remaining()) + " bytes left after the section index");
  }

  CompositeFile file;
  for (size_t i = 0; i < starts.size(); ++i) {
    // Starts of 0 and 100 with data_end 250 give the ranges 0 to 100 and 100 to 250.
    const uint64_t end = i + 1 < starts.size() ? starts[i + 1].second : data_end;
    const auto [it, inserted] =
        file.sections_.emplace(starts[i].first, data.slice(starts[i].second, end));
    if (!inserted) {
      return corrupted("field " + std::to_string(it->first.field.field_id()) + " idx " +
                       std::to_string(it->first.idx) + " has two sections");
    }
  }
  return file;
}

// A missing section is not an error: the caller gets a default-constructed FileSlice.
FileSlice CompositeFile::open_read_with_idx(Field field, uint32_t idx) const {
  const auto it = sections_.find(FileAddr{field, idx});
  return it == sections_.end() ? FileSlice() : it->second;
}

}  // namespace vorlane
