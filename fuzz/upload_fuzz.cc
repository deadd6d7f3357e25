// Fuzzer for the bodies POST /import reads. The first byte seeds the sizes of the pieces a
// body arrives in; the first line after it is the request's Content-Type and the rest is the
// body. A multipart body is parsed whole, then in pieces through the upload writer into a
// scratch upload folder: both must give the same parts, every file written must lie in that
// folder, hold exactly its part's bytes, and nothing else may stay behind. The body is also
// read as a path list.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/import_queue.h"
#include "app_fuzz_support.h"
#include "common/text.h"
#include "web/import_export.h"
#include "web/multipart.h"
#include "web/uploads.h"

namespace {

namespace fs = std::filesystem;

struct Part {
  app::PartHeaders headers;
  std::string data;
  bool ended = false;

  bool operator==(const Part& other) const {
    return headers.name == other.headers.name && headers.filename == other.headers.filename &&
           data == other.data && ended == other.ended;
  }
};

struct Parse {
  std::vector<Part> parts;
  std::string error;
  bool finished = false;

  bool operator==(const Parse&) const = default;
};

// Parses `body` fed in pieces of the sizes `sizes` gives (0: all at once), handing every
// event to `writer` as well when there is one.
template <typename Sizes>
Parse parse(const std::string& boundary, std::string_view body, Sizes sizes,
            app::UploadWriter* writer) {
  Parse out;
  app::MultipartParser parser(boundary,
                              {.begin =
                                   [&](const app::PartHeaders& headers) {
                                     out.parts.push_back({.headers = headers});
                                     return writer == nullptr || writer->begin_part(headers);
                                   },
                               .data =
                                   [&](std::string_view bytes) {
                                     if (out.parts.empty() || out.parts.back().ended) {
                                       fuzz_app::fail("content outside a part", body.size());
                                     }
                                     out.parts.back().data.append(bytes);
                                     return writer == nullptr || writer->write(bytes);
                                   },
                               .end =
                                   [&] {
                                     out.parts.back().ended = true;
                                     return writer == nullptr || writer->end_part();
                                   }});
  while (!body.empty()) {
    const size_t size = sizes();
    const size_t n = size == 0 ? body.size() : std::min(size, body.size());
    const bool going = parser.feed(body.substr(0, n));
    body.remove_prefix(n);
    if (!going) break;
  }
  if (writer != nullptr) writer->finish();
  out.error = parser.error();
  out.finished = parser.finished();
  return out;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Checks the upload folder against the parts the writer was given, then empties it.
void check_uploads(const fs::path& folder, const Parse& parsed,
                   const std::vector<std::string>& queued, size_t size) {
  std::vector<const Part*> files;
  for (const Part& part : parsed.parts) {
    if (part.headers.name == "file" && part.ended) files.push_back(&part);
  }
  if (queued.size() != files.size()) fuzz_app::fail("a complete file was not queued", size);
  std::set<fs::path> expected;
  for (size_t i = 0; i < queued.size(); ++i) {
    const fs::path path(queued[i]);
    if (path.parent_path() != folder || path.filename().empty() || path.filename() == "." ||
        path.filename() == "..") {
      fuzz_app::fail("an upload was written outside the upload folder", size);
    }
    if (read_file(path) != files[i]->data) fuzz_app::fail("an upload's bytes differ", size);
    expected.insert(path);
  }
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec)) {
    if (!expected.contains(entry.path())) fuzz_app::fail("a partial upload stayed", size);
  }
  for (const fs::directory_entry& entry : fs::directory_iterator(folder.parent_path(), ec)) {
    if (entry.path() != folder) fuzz_app::fail("a file appeared beside the upload folder", size);
  }
  for (const fs::path& path : expected)
    fs::remove(path, ec);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_app::quiet_logging();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const size_t newline = input.find('\n');
  const std::string_view content_type = input.substr(0, newline);
  const std::string_view body =
      newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);

  for (const std::string& path : app::parse_path_list(body)) {
    if (!app::is_valid_utf8(path)) fuzz_app::fail("a path that is not UTF-8", size);
  }

  const std::optional<std::string> essence = app::mime_essence(content_type);
  const std::optional<std::string> boundary = app::multipart_boundary(content_type);
  if (!essence || *essence != "multipart/form-data" || !boundary) return 0;

  const Parse whole = parse(
      *boundary, body, [] { return size_t(0); }, nullptr);

  static const fs::path kFolder = fuzz_app::scratch_dir() / "uploads";
  app::ImportQueue queue;
  app::UploadWriter writer(kFolder, queue);
  std::minstd_rand random(data[0]);
  // Mostly small pieces, so that delimiters and header lines are cut everywhere.
  const auto sizes = [&] {
    return size_t(random() % 8 == 0 ? 1 + random() % 4096 : 1 + random() % 16);
  };
  const Parse pieces = parse(*boundary, body, sizes, &writer);
  if (!(whole == pieces)) fuzz_app::fail("pieces gave other parts than the whole body", size);
  check_uploads(kFolder, pieces, writer.queued(), size);
  return 0;
}
