#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vorlane/schema/field.h"

#include "app/support/app_test_support.h"
#include "common/error.h"
#include "db/new_document.h"
#include "db/post_sink.h"
#include "input/archive.h"
#include "input/doc_iterator.h"

namespace app::testing_input {

// The shared matchers and log capture, under the names the input tests use.
using testing_app::AppErrorWith;
using testing_app::AppOk;
using testing_app::LogCapture;

// A sink that keeps every post and attachment it is given.
class RecordingSink : public PostSink {
 public:
  void add_status(NewDocument document) override { documents.push_back(std::move(document)); }
  Result<void> add_attachment(std::string_view name, vorlane::ByteSpan data) override;
  Result<void> forget_posts() override {
    documents.clear();
    ++forgotten;
    return {};
  }

  // Makes add_attachment fail from the n-th call on (counted from 0).
  void fail_attachments_from(size_t n) { fail_from_ = n; }

  std::vector<NewDocument> documents;
  std::map<std::string, std::string> attachments;  // name -> bytes
  std::vector<std::string> attachment_order;
  size_t forgotten = 0;  // calls of forget_posts

 private:
  std::optional<size_t> fail_from_;
};

// The values of one field of a document.
std::vector<std::string> texts(const NewDocument& doc, vorlane::Field field);
std::optional<std::string> text(const NewDocument& doc, vorlane::Field field);
std::optional<uint64_t> number(const NewDocument& doc, vorlane::Field field);
// The words of the "flags" value, sorted.
std::vector<std::string> flag_words(const NewDocument& doc);
// The words of a text value, sorted.
std::vector<std::string> sorted_words(const std::optional<std::string>& text);

// One entry of a zip built by build_zip.
struct ZipEntry {
  std::string name;
  std::string data;
  bool deflate = false;
  uint16_t method_override = 0xFFFF;  // write this method number instead
  bool bad_crc = false;
  bool bad_local_signature = false;
  bool encrypted = false;  // sets the encryption flag (the data is not encrypted)
  bool utf8_flag = true;
};
std::string build_zip(const std::vector<ZipEntry>& entries);

// One entry of a tar built by build_tar.
struct TarEntry {
  std::string name;
  std::string data;
  char type = '0';  // '0' file, '5' directory, '2' symlink, '1' hard link
  bool bad_checksum = false;
  std::string link = {};  // what a link names
};
// A ustar stream; names longer than 100 bytes get a pax header.
std::string build_tar(const std::vector<TarEntry>& entries);
std::string gzip(std::string_view data);

void write_file(const std::filesystem::path& path, std::string_view bytes);
std::string read_file(const std::filesystem::path& path);

// Records of small Mastodon archives. A public post with this status number: the Note
// object, which is also the post's stored "source" record.
std::string mastodon_note(uint64_t id, std::string_view published, std::string_view text);
// The Create activity around a Note.
std::string mastodon_create(std::string_view note);
// A boost: an Announce activity (its own "source" record) with no post number of its own,
// so the import can only recognise it by its address.
std::string mastodon_boost(uint64_t n, std::string_view published, std::string_view boosted_url);
// outbox.json holding `items`.
std::string mastodon_outbox(const std::vector<std::string>& items);

// A tweet record of the newer Twitter layouts, also its stored "source" record;
// `created_at` as in "Wed Oct 10 20:19:24 +0000 2018".
std::string twitter_tweet(uint64_t id, std::string_view created_at, std::string_view text);
// data/tweets.js holding `tweets`.
std::string twitter_tweets_js(const std::vector<std::string>& tweets);

// Opens the archive and runs the extractor the import would choose, into `sink`; `counts`
// gets what the extractor counted.
Result<void> import_archive(const std::filesystem::path& path, PostSink& sink,
                            std::vector<float>* progress = nullptr,
                            ExtractCounts* counts = nullptr);
// The archive at `path` opened with Archive::open and handed to twitter::open or
// mastodon::open.
Result<std::unique_ptr<DocIterator>> open_twitter(const std::filesystem::path& path);
Result<std::unique_ptr<DocIterator>> open_mastodon(const std::filesystem::path& path);

// Runs the Python program `script` with `args`; fails with its standard error unless
// it exits with 0.
Result<void> run_python(const std::string& script, const std::vector<std::string>& args);

// Runs scripts/gen_archive.py with `args`; true when it exits with 0.
bool run_generator(const std::vector<std::string>& args);

// One entry of a zip as Python's zipfile reads it.
struct ReadZipEntry {
  std::string name;
  bool dir = false;
  int method = -1;          // 0 stored, 8 deflated
  std::vector<int> time;    // the zip's date and time fields: Y, M, D, h, m, s
  bool utf8 = false;        // the UTF-8 name flag
  int extract_version = 0;  // "version needed to extract": 45 with Zip64 fields
  std::string data;
};
// Reads the zip at `path` with Python's zipfile, a reader independent of the writer, after
// checking every entry's CRC. Fails with the reader's message.
Result<std::vector<ReadZipEntry>> read_zip_with_python(const std::filesystem::path& path);

}  // namespace app::testing_input
