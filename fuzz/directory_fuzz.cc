// Fuzzer for the files every reader opens first: the footer that closes each managed file,
// the section index of composite files, and the list of managed files. Any input must come
// back as a value or an error: no crash, no read outside the input, no sanitizer report.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>

#include "vorlane/directory/composite_file.h"
#include "vorlane/directory/footer_format.h"
#include "vorlane/directory/managed_directory.h"
#include "vorlane/directory/ram_directory.h"

#include "fuzz_support.h"

namespace {

using namespace vorlane;

using fuzz::check;

// Reads every byte of `bytes`, so that a section pointing outside its file shows up
// under AddressSanitizer.
uint64_t touch(ByteSpan bytes) {
  uint64_t sum = 0;
  for (const uint8_t b : bytes)
    sum += b;
  return sum;
}

void fuzz_composite(const FileSlice& body) {
  const Result<CompositeFile> file = CompositeFile::open(body);
  if (!file.ok()) return;
  uint64_t total = 0;
  for (const auto& [addr, section] : file->sections()) {
    touch(section.span());
    total += section.size();
    check(file->open_read_with_idx(addr.field, addr.idx).size() == section.size(),
          "a listed section reads back with another size");
  }
  check(total <= body.size(), "sections longer than the file");
}

void fuzz_managed_file(const FileSlice& file) {
  const auto split = extract_footer(file);
  if (split.ok()) {
    check(split->first.size() < file.size(), "a footer of no bytes");
    touch(split->first.span());
    (void)check_footer_version(split->second);
    fuzz_composite(split->first);
  }
  // The same through a managed directory, as segment readers see it.
  auto ram = RamDirectory::create();
  check(ram->atomic_write("f.idx", file.span()).ok(), "a RAM write failed");
  auto managed = ManagedDirectory::wrap(ram);
  check(managed.ok(), "wrapping a directory without .managed.json failed");
  const Result<FileSlice> body = (*managed)->open_read("f.idx");
  check(body.ok() == (split.ok() && check_footer_version(split->second).ok()),
        "open_read and extract_footer disagree");
  (void)(*managed)->validate_checksum("f.idx");
}

void fuzz_managed_list(ByteSpan json) {
  auto ram = RamDirectory::create();
  check(ram->atomic_write(kManagedFileName, json).ok(), "a RAM write failed");
  auto managed = ManagedDirectory::wrap(ram);
  if (!managed.ok()) return;
  // Whatever the list named, collecting garbage deletes what exists of it and rewrites a
  // list that parses again.
  const std::set<std::string> listed = (*managed)->list_managed_files();
  auto collected = (*managed)->garbage_collect([] { return std::set<std::string>(); });
  check(collected.ok(), "collecting garbage over a parsed list failed");
  check((*managed)->list_managed_files().empty(), "deleted names stayed managed");
  if (!listed.empty()) check(ManagedDirectory::wrap(ram).ok(), "the rewritten list does not parse");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet_logs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const ByteSpan rest(data + 1, size - 1);
  // A copy whose end is the end of an allocation, so over-reads are caught.
  const FileSlice file = OwnedBytes::from_vector(Bytes(rest.begin(), rest.end()));
  switch (data[0] % fuzz::directory_mode::kCount) {
    case fuzz::directory_mode::kManagedFile:
      fuzz_managed_file(file);
      break;
    case fuzz::directory_mode::kCompositeBody:
      fuzz_composite(file);
      break;
    case fuzz::directory_mode::kManagedList:
      fuzz_managed_list(file.span());
      break;
  }
  return 0;
}
