// What the application fuzzers share: a scratch folder that lives as long as the process,
// a sink that keeps what an extractor hands over, and a zip written in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vorlane/core/bytes.h"

#include "db/new_document.h"
#include "db/post_sink.h"

namespace fuzz_app {

// A fresh folder under the system's temporary folder, removed at exit.
const std::filesystem::path& scratch_dir();

// Turns the logging down to errors: the readers warn about every damaged record, which
// would drown the fuzzer's own output.
void quiet_logging();

// Keeps the number of posts and the attachment bytes it is given; forget_posts drops the
// posts as an inserter would.
class CountingSink : public app::PostSink {
 public:
  void add_status(app::NewDocument document) override;
  app::Result<void> add_attachment(std::string_view name, vorlane::ByteSpan data) override;
  app::Result<void> forget_posts() override;

  size_t posts = 0;
  size_t attachments = 0;
  size_t attachment_bytes = 0;
};

// A zip holding `entries` (name, content), stored uncompressed.
vorlane::Bytes make_zip(const std::vector<std::pair<std::string, std::string>>& entries);

// Aborts with `what` and the input's size.
[[noreturn]] void fail(const char* what, size_t input_size);

}  // namespace fuzz_app
