// Fuzzer for archive access and the whole import: the bytes are written to a file named
// as a gzip-compressed tar when they start with the gzip magic, else as a zip; the archive
// is listed, walked and read entry by entry, then imported into a database that lives as
// long as the fuzzer. Nothing may crash, and an import that fails must commit nothing.

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

#include "app_fuzz_support.h"
#include "db/database.h"
#include "input/archive.h"
#include "input/import.h"

namespace {

// Enough to reach every entry of a small archive; a decompression bomb stops here.
constexpr size_t kReadBudget = size_t{64} << 20;

app::Database& database() {
  static app::Database* const kDatabase = [] {
    fuzz_app::quiet_logging();
    app::Result<app::Database> db = app::Database::open(fuzz_app::scratch_dir() / "db", true);
    if (!db.ok()) fuzz_app::fail("cannot create the database", 0);
    return new app::Database(std::move(*db));
  }();
  return *kDatabase;
}

void walk(const app::Archive& archive, size_t size) {
  (void)archive.lone_folder();
  for (const std::string& name : archive.entries()) {
    if (!archive.contains(name)) fuzz_app::fail("a listed entry is not contained", size);
  }
  app::Result<app::EntryIterator> it = archive.walk();
  if (!it.ok()) return;
  size_t budget = kReadBudget;
  for (;;) {
    app::Result<bool> more = it->next();
    if (!more.ok() || !*more) break;
    if (it->encrypted()) continue;
    for (;;) {
      app::Result<vorlane::ByteSpan> block = it->reader().read_block();
      if (!block.ok() || block->empty()) break;
      if (block->size() >= budget) return;
      budget -= block->size();
    }
  }
  if (!archive.entries().empty()) {
    const std::string first = archive.entries().front();
    (void)archive.with_entry(first, [&](app::EntryReader& reader) -> app::Result<void> {
      uint8_t buffer[4096];
      size_t read = 0;
      for (;;) {
        app::Result<size_t> n = reader.read_some(buffer, sizeof buffer);
        if (!n.ok() || *n == 0 || (read += *n) > kReadBudget) break;
      }
      return {};
    });
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  app::Database& db = database();
  const bool gzip = size >= 2 && data[0] == 0x1f && data[1] == 0x8b;
  const std::filesystem::path path = fuzz_app::scratch_dir() / (gzip ? "in.tar.gz" : "in.zip");
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) fuzz_app::fail("cannot write the archive file", size);
  }

  app::Result<app::Archive> archive = app::Archive::open(path);
  if (archive.ok()) walk(*archive, size);

  const app::Result<std::unordered_set<uint64_t>> before = db.ids();
  if (!before.ok()) fuzz_app::fail("the database cannot be read", size);
  const app::Result<app::ImportSummary> summary = app::file_import(db, path, {});
  const app::Result<std::unordered_set<uint64_t>> after = db.ids();
  if (!after.ok()) fuzz_app::fail("the database cannot be read after an import", size);
  if (!summary.ok() && *after != *before) fuzz_app::fail("a failed import committed posts", size);
  if (summary.ok() && after->size() < before->size()) fuzz_app::fail("an import lost posts", size);

  // Keeps the index small, so that every run costs about the same.
  if (after->size() > 1000 && !db.clear().ok()) fuzz_app::fail("cannot clear the database", size);
  return 0;
}
