// Fuzzer for meta.json, the commit point every opening of an index reads first. Any text
// must come back as a value or an error, and a value must write back to a meta.json that
// reads as the same commit.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "vorlane/directory/ram_directory.h"
#include "vorlane/index/index.h"
#include "vorlane/index/index_meta.h"
#include "vorlane/index/segment_meta.h"

#include "fuzz_support.h"

namespace {

using namespace vorlane;

using fuzz::check;

void fuzz_meta(std::string_view text) {
  auto inventory = SegmentMetaInventory::create();
  const Result<IndexMeta> meta = parse_index_meta(text, *inventory);
  if (meta.ok()) {
    const std::string written = index_meta_to_json(*meta);
    auto again_inventory = SegmentMetaInventory::create();
    const Result<IndexMeta> again = parse_index_meta(written, *again_inventory);
    check(again.ok(), "a parsed meta.json writes text that does not parse");
    check(index_meta_to_json(*again) == written, "meta.json does not survive a round trip");
  }
  // Opening an index over it reads the same text and checks the schema and settings.
  auto ram = RamDirectory::create();
  check(ram->atomic_write(kMetaFileName, as_bytes(text)).ok(), "a RAM write failed");
  const Result<Index> index = Index::open(ram);
  if (index.ok()) (void)index->searchable_segment_metas();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet_logs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  fuzz_meta(text);
  return 0;
}
