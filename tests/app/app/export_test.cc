/*
 * Checks the zip that export_database() writes, by filling a temporary database and reading the
 * export back with other tools. Tests store posts through store() or the real importers, then call
 * export_and_read(), which runs unzip and Python's zipfile over the result. Expected contents are
 * spelled out in the test, read from the database itself, or taken from a manifest the generator
 * writes. LogCapture watches the exporter's log target and must exist before the export whose
 * messages a test examines. The last test uses no file and gives the exporter sinks that run out
 * of room.
 */
#include "app/export.h"

#include <algorithm>
#include <ctime>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "app/input/input_test_util.h"
#include "common/json.h"
#include "db/database.h"
#include "db/insert.h"
#include "db/schema.h"
#include "input/import.h"
#include "support/process.h"
#include "support/test_support.h"

namespace app {
namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;
using testing_input::AppErrorWith;
using testing_input::AppOk;
using testing_input::LogCapture;
using testing_input::read_file;
using testing_input::read_zip_with_python;
using testing_input::ReadZipEntry;
using testing_input::run_generator;
using testing_support::TempDir;

constexpr std::string_view kLogTarget = "fennrake::app::export";

// The entries of an export without records or media, in their order.
const std::vector<std::string> kSkeleton = {
    "fennrake-export/",
    "fennrake-export/activitypub.jsonlines",
    "fennrake-export/twitter.jsonlines",
    "fennrake-export/attachments/",
};

std::vector<std::string> names_of(const std::vector<ReadZipEntry>& entries) {
  std::vector<std::string> names;
  for (const ReadZipEntry& e : entries) {
    names.push_back(e.name);
  }
  return names;
}

const ReadZipEntry* find_entry(const std::vector<ReadZipEntry>& entries, std::string_view name) {
  for (const ReadZipEntry& e : entries) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

// The lines of `text`, each without its line feed; the text must end with one.
std::multiset<std::string> lines_of(const std::string& text) {
  EXPECT_TRUE(text.empty() || text.back() == '\n');
  // A multiset ignores the order of lines but counts repeats, so a record exported twice or lost
  // once shows up: "a\nb\na\n" gives a twice and b once.
  std::multiset<std::string> lines;
  for (size_t start = 0; start < text.size();) {
    const size_t end = text.find('\n', start);
    lines.insert(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Gives each test a database of its own in a temporary folder. dir_ is declared first and so
// destroyed last, after the database that lives inside it.
class ExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Result<Database> db = Database::open(dir_ / "db", true);
    ASSERT_THAT(db, AppOk());
    db_ = std::make_unique<Database>(std::move(db).value());
  }

  // Exports into a file and reads it back with Python's zipfile; also checks that unzip
  // accepts it.
  std::vector<ReadZipEntry> export_and_read(ZipOptions options = {}) {
    const std::filesystem::path path = dir_ / "export.zip";
    // O_TRUNC lets one test export twice to the same path without leaving the tail of a longer
    // first zip.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    const Result<void> exported = export_database(*db_, fd_sink(fd, path), options);
    ::close(fd);
    EXPECT_THAT(exported, AppOk());
    const testing_support::ProcessResult unzip =
        testing_support::run_process("/usr/bin/unzip", {"-t", path.string()});
    EXPECT_EQ(unzip.exit_code, 0) << unzip.out << unzip.err;
    // Failures are expectations here, because ASSERT_ macros need a function that returns void; a
    // failed read is reported and yields an empty list.
    Result<std::vector<ReadZipEntry>> entries = read_zip_with_python(path);
    EXPECT_THAT(entries, AppOk());
    return entries.ok() ? std::move(entries).value() : std::vector<ReadZipEntry>{};
  }

  // The stored `source` texts of every post of source type `code`.
  std::multiset<std::string> stored_records(uint64_t code) {
    std::multiset<std::string> out;
    Result<SearchResult> all = db_->search("", 0, 100000, Sort());
    EXPECT_THAT(all, AppOk());
    if (!all.ok()) return out;
    for (const vorlane::VorlaneDocument& post : all->posts) {
      const vorlane::OwnedValue* type = post.get_first(schema().source_type);
      const vorlane::OwnedValue* source = post.get_first(schema().source);
      if (type != nullptr && *type->as_u64() == code && source != nullptr) {
        out.insert(*source->as_str());
      }
    }
    return out;
  }

  // Stores posts of one source with the given records and attachment files.
  void store(std::string_view source, const std::vector<std::string>& records,
             const std::map<std::string, std::string>& files) {
    ASSERT_APP_OK_AND_ASSIGN(DatabaseInserter inserter, db_->inserter(source));
    for (const std::string& record : records) {
      NewDocument doc;
      // next_id_ belongs to the fixture, so ids stay unique across several store() calls, whatever
      // id the record text itself carries.
      doc.id(++next_id_).body("post").source(record);
      doc.source_type(source == kSourceTwitter ? kSourceTypeTwitter : kSourceTypeMastodon);
      inserter.add_status(std::move(doc));
    }
    for (const auto& [name, data] : files) {
      ASSERT_THAT(inserter.add_attachment(name, vorlane::as_bytes(data)), AppOk());
    }
    ASSERT_THAT(inserter.commit(), AppOk());
  }

  TempDir dir_;
  std::unique_ptr<Database> db_;
  uint64_t next_id_ = 0;
};

// With nothing stored the zip still holds six entries: the four of kSkeleton and one folder per
// source, in that order. Both line files must be marked deflated (method 8) though they are empty.
TEST_F(ExportTest, EmptyDatabaseGivesTheFoldersAndEmptyLineFiles) {
  const std::vector<ReadZipEntry> entries = export_and_read();
  std::vector<std::string> expected = kSkeleton;
  expected.push_back("fennrake-export/attachments/mastodon/");
  expected.push_back("fennrake-export/attachments/twitter/");
  EXPECT_EQ(names_of(entries), expected);
  for (const ReadZipEntry& e : entries) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(e.dir, e.name.ends_with('/'));
    EXPECT_EQ(e.data, "");
    if (!e.dir) {
      EXPECT_EQ(e.method, 8);
    }
  }
}

// Archives as the generator writes them, imported by the real importers: every line file
// holds exactly the stored records, and every media file the importers stored is in the
// export with the bytes they stored, including Twitter videos whose variant addresses carry
// a query string and Mastodon attachments with absolute addresses.
TEST_F(ExportTest, RoundTripOfGeneratedArchivesKeepsEveryRecordAndMediaFile) {
  struct Source {
    std::string kind;
    std::vector<std::string> options;
    std::string_view name;
  };
  const std::vector<Source> sources = {
      {"mastodon-zip", {"--absolute-media-urls"}, kSourceMastodon},
      {"twitter-tweets", {"--nested-media", "--parts", "2"}, kSourceTwitter},
  };
  std::map<std::string_view, std::unique_ptr<JsonDocument>> manifests;
  for (const Source& s : sources) {
    const std::filesystem::path archive = dir_ / (s.kind + ".zip");
    const std::filesystem::path manifest = dir_ / (s.kind + ".json");
    std::vector<std::string> args = {s.kind,      archive.string(), "--posts",
                                     "40",        "--media-every",  "1",
                                     "--records", "--manifest",     manifest.string()};
    args.insert(args.end(), s.options.begin(), s.options.end());
    ASSERT_TRUE(run_generator(args));
    ASSERT_THAT(file_import(*db_, archive, {}), AppOk());
    ASSERT_APP_OK_AND_ASSIGN(manifests[s.name], JsonDocument::parse(read_file(manifest)));
  }

  LogCapture log(kLogTarget);
  const std::vector<ReadZipEntry> entries = export_and_read();
  const std::vector<std::string> names = names_of(entries);
  ASSERT_GE(names.size(), kSkeleton.size());
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 4), kSkeleton);

  // The line files: deflated, one stored record a line.
  const std::map<std::string, uint64_t> line_files = {
      {"fennrake-export/activitypub.jsonlines", kSourceTypeMastodon},
      {"fennrake-export/twitter.jsonlines", kSourceTypeTwitter}};
  for (const auto& [name, code] : line_files) {
    SCOPED_TRACE(name);
    const ReadZipEntry* e = find_entry(entries, name);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->method, 8);
    EXPECT_EQ(lines_of(e->data), stored_records(code));
    // Without this, two empty sets would compare equal above and the test would pass on an export
    // with no records.
    EXPECT_FALSE(lines_of(e->data).empty());
  }

  // The media files: stored, each once, under its source's folder, exactly the files the
  // importers stored, with their bytes.
  for (const Source& s : sources) {
    SCOPED_TRACE(s.kind);
    const std::string folder = "fennrake-export/attachments/" + std::string(s.name) + "/";
    ASSERT_NE(find_entry(entries, folder), nullptr);
    std::set<std::string> exported;
    for (const ReadZipEntry& e : entries) {
      // The folder's own entry starts with the same prefix and is not a file. For the others the
      // rest of the name is the attachment name, as in "tweet_media/5-p.jpg".
      if (!e.name.starts_with(folder) || e.name == folder) continue;
      const std::string name = e.name.substr(folder.size());
      EXPECT_TRUE(exported.insert(name).second) << name << " twice";
      EXPECT_EQ(e.method, 0) << name;
      ASSERT_APP_OK_AND_ASSIGN(const vorlane::Bytes stored, db_->get_attachment(s.name, name));
      EXPECT_EQ(e.data, std::string(vorlane::as_string_view(stored))) << name;
    }
    std::set<std::string> imported;
    for (const rapidjson::Value& name : manifests[s.name]->root()["attachments"].GetArray()) {
      imported.insert(name.GetString());
    }
    // Equality works in both directions: a file missing from the export fails, and so does one the
    // manifest does not list.
    EXPECT_EQ(exported, imported);
    // The bound lies above the 40 posts requested, so one file per post would not be enough.
    EXPECT_GT(exported.size(), 40u);
  }

  // Only the video playlists, which no archive holds, are missing.
  const std::vector<std::string> warnings = log.at(spdlog::level::warn);
  EXPECT_FALSE(warnings.empty());
  // MatchesRegex has to match the whole message, so a warning about any other file, such as a
  // .jpg, fails here; tweet_media/12-a832k1.m3u8 is a name that fits.
  for (const std::string& w : warnings) {
    EXPECT_THAT(
        w, testing::MatchesRegex("failed to get attachment tweet_media/[0-9]+-[a-h][0-9]+k[0-9]"
                                 "\\.m3u8: couldnt open attachment .*"));
  }

  // The same export with Zip64 fields on every entry reads the same.
  const std::vector<ReadZipEntry> zip64 = export_and_read(ZipOptions{.force_zip64 = true});
  ASSERT_EQ(names_of(zip64), names_of(entries));
  for (size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(entries[i].name);
    EXPECT_EQ(zip64[i].data, entries[i].data);
    EXPECT_EQ(zip64[i].method, entries[i].method);
    if (!zip64[i].dir) {
      // 45 stands for version 4.5 of the zip format, the first with Zip64; folder entries are
      // exempt from the check.
      EXPECT_GE(zip64[i].extract_version, 45);
    }
  }
}

// Four tweets share one photo, and id_str becomes part of the file name: "5" twice gives a single
// entry, "6" has no stored file and is only warned about, and ".." gives "..-p.jpg", an ordinary
// name because the dots are not a whole path segment. The Mastodon escape.png is stored too, so
// its absence from the zip comes from the check of its name. The export as a whole still has to
// succeed.
TEST_F(ExportTest, RepeatedMissingAndUnsafeNamesAreLeftOut) {
  const std::string photo =
      R"(,"extended_entities":{"media":[{"media_url":"http://pbs.twimg.com/media/p.jpg"}]}})";
  store(kSourceTwitter,
        {R"({"id":"1","id_str":"5")" + photo,
         // The same tweet stored again under another number names the same file.
         R"({"id":"2","id_str":"5")" + photo, R"({"id":"3","id_str":"6")" + photo,
         R"({"id":"4","id_str":"..")" + photo, R"({"tweet_id":"7","text":"a CSV row"})"},
        {{"tweet_media/5-p.jpg", "five"}, {"tweet_media/..-p.jpg", "dots"}});
  store(
      kSourceMastodon,
      {R"({"type":"Note","attachment":[{"url":"/media_attachments/files/a.png"},)"
       R"({"url":"/media_attachments/../../../escape.png"}]})"},
      {{"media_attachments/files/a.png", "png"}, {"media_attachments/../../../escape.png", "out"}});

  LogCapture log(kLogTarget);
  const std::vector<ReadZipEntry> entries = export_and_read();
  std::vector<std::string> expected = kSkeleton;
  // Twitter's files follow the order of their records, not of their names: "5-p.jpg" precedes
  // "..-p.jpg" although "." is the smaller byte.
  expected.insert(expected.end(),
                  {"fennrake-export/attachments/mastodon/",
                   "fennrake-export/attachments/mastodon/media_attachments/files/a.png",
                   "fennrake-export/attachments/twitter/",
                   "fennrake-export/attachments/twitter/tweet_media/5-p.jpg",
                   "fennrake-export/attachments/twitter/tweet_media/..-p.jpg"});
  EXPECT_EQ(names_of(entries), expected);
  EXPECT_EQ(find_entry(entries, expected.back())->data, "dots");
  // Leaving out a file does not leave out its record: all five tweets, the CSV row included, keep
  // their lines.
  EXPECT_EQ(lines_of(find_entry(entries, "fennrake-export/twitter.jsonlines")->data).size(), 5u);
  EXPECT_THAT(
      log.at(spdlog::level::warn),
      ElementsAre("failed to get attachment media_attachments/../../../escape.png: not a safe zip "
                  "entry name",
                  HasSubstr("failed to get attachment tweet_media/6-p.jpg: couldnt open attachment "
                            "tweet_media/6-p.jpg: No such file or directory")));
}

// ElementsAre fixes the number and order of the messages: line files first, then attachments
// source by source, with a count logged even for a source that has none.
TEST_F(ExportTest, LogsEachStep) {
  store(kSourceMastodon, {R"({"attachment":[{"url":"/media_attachments/x.png"}]})"},
        {{"media_attachments/x.png", "x"}});
  LogCapture log(kLogTarget);
  export_and_read();
  std::vector<std::string> lines;
  for (const LogCapture::Line& line : log.lines()) {
    lines.push_back(line.text);
  }
  EXPECT_THAT(lines,
              ElementsAre("starting activitypub.jsonlines", "starting twitter.jsonlines",
                          "archiving attachments", "exporting 1 attachments for mastodon",
                          "archiving fennrake-export/attachments/mastodon/media_attachments/x.png",
                          "exporting 0 attachments for twitter"));
}

TEST_F(ExportTest, SinkFailureAnywhereFailsTheExport) {
  std::string big(300000, '\0');
  for (size_t i = 0; i < big.size(); ++i) {
    // Takes bits 13 to 20 of the product, so the bytes vary instead of repeating one value: i = 0
    // gives 0 and i = 1 gives 0xBB.
    big[i] = char(i * 2654435761u >> 13);
  }
  store(kSourceMastodon, {R"({"attachment":[{"url":"/media_attachments/big.bin"}]})"},
        {{"media_attachments/big.bin", big}});
  store(kSourceTwitter, {R"({"id_str":"1","full_text":"hello"})"}, {});
  std::string whole;
  ASSERT_THAT(export_database(*db_,
                              [&](vorlane::ByteSpan data) -> Result<void> {
                                whole.append(vorlane::as_string_view(data));
                                return {};
                              }),
              AppOk());
  // Budget 0 refuses the first bytes, and one byte less than the whole refuses only the last
  // piece. A third is at least 100,000 bytes, since the media file is stored uncompressed, which
  // puts the failure inside that file's 300,000 bytes.
  for (const size_t budget : {size_t{0}, whole.size() / 3, whole.size() - 1}) {
    SCOPED_TRACE(budget);
    size_t left = budget;
    const Result<void> exported =
        export_database(*db_, [&](vorlane::ByteSpan data) -> Result<void> {
          // A refused piece leaves `left` unchanged, so a later, smaller one could still fit; the
          // exporter has to report the refusal rather than go by the last write.
          if (data.size() > left) return Error("No space left on device");
          left -= data.size();
          return {};
        });
    EXPECT_THAT(exported, AppErrorWith("No space left on device"));
  }
}

}  // namespace
}  // namespace app
