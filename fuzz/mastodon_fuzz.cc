// Fuzzer for the Mastodon outbox: the bytes are outbox.json, read as a tree item by item
// and, inside a zip with one media file, streamed by the extractor to the end.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "app_fuzz_support.h"
#include "common/json.h"
#include "input/archive.h"
#include "input/mastodon_archive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool kQuiet = (fuzz_app::quiet_logging(), true);
  (void)kQuiet;
  const std::string text(reinterpret_cast<const char*>(data), size);

  app::Result<std::unique_ptr<app::JsonDocument>> json = app::JsonDocument::parse(text);
  if (json.ok()) {
    fuzz_app::CountingSink sink;
    app::mastodon::import_outbox(sink, (*json)->root(), {});
  }

  app::Result<app::Archive> zip = app::Archive::from_bytes(fuzz_app::make_zip(
      {{"outbox.json", text}, {"media_attachments/files/1/a.png", "png"}, {"actor.json", "{}"}}));
  if (!zip.ok()) fuzz_app::fail("a zip written in memory does not open", size);
  app::Result<std::unique_ptr<app::DocIterator>> extractor = app::mastodon::open(std::move(*zip));
  if (!extractor.ok()) fuzz_app::fail("an archive with outbox.json was refused", size);
  fuzz_app::CountingSink sink;
  const app::Result<void> done = (*extractor)->process(sink, {});
  if (done.ok() && sink.attachments != 1) fuzz_app::fail("the media file was not stored", size);
  return 0;
}
