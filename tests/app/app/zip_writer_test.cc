/*
 * Writes zip archives through ZipWriter, into a file or a string, and has Python and the unzip
 * tool read them back, so the writer is judged by independent readers. write_sample and
 * expect_sample each call sample_files() anew, so that list must come out the same every time.
 * Further tests cover a sink that runs out of room, a writer dropped before finish(), and the
 * shift that makes an entry's local time read as UTC.
 */
#include "app/zip_writer.h"

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "app/input/input_test_util.h"
#include "support/process.h"
#include "support/test_support.h"

namespace app {
namespace {

using testing::HasSubstr;
using testing_input::AppErrorWith;
using testing_input::AppOk;
using testing_input::read_file;
using testing_input::read_zip_with_python;
using testing_input::ReadZipEntry;
using testing_input::write_file;
using testing_support::TempDir;

// Sets the process's time zone while it lives.
class TimeZone {
 public:
  // The old value is copied because setenv may invalidate the pointer getenv returned. The
  // environment belongs to the whole process, so no other thread may be using it meanwhile.
  explicit TimeZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~TimeZone() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    // localtime_r need not look at TZ again by itself, so the restored zone takes effect only
    // through tzset.
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

// The sink keeps a reference to `out`, so the string must outlive the writer that holds the sink.
ZipSink string_sink(std::string& out) {
  return [&out](vorlane::ByteSpan data) -> Result<void> {
    out.append(vorlane::as_string_view(data));
    return {};
  };
}

// Takes year, month, day, hour, minute, second. timegm reads them as UTC whatever TZ says, where
// mktime would apply the zone a test has set.
std::time_t utc_seconds(const std::vector<int>& fields) {
  std::tm tm{};
  tm.tm_year = fields.at(0) - 1900;
  tm.tm_mon = fields.at(1) - 1;
  tm.tm_mday = fields.at(2);
  tm.tm_hour = fields.at(3);
  tm.tm_min = fields.at(4);
  tm.tm_sec = fields.at(5);
  return timegm(&tm);
}

struct FileSpec {
  std::string name;
  std::string data;
  ZipCompression compression;
  bool declare_size;
};

// Files of each kind: deflated and stored, of known and unknown size, empty, big enough
// to span several of the writer's blocks, and with a name beyond ASCII.
std::vector<FileSpec> sample_files() {
  std::string big;
  // The numbers vary so that deflate cannot shrink the text to almost nothing, as it does a run of
  // one letter. About 44,000 rounds keep i * 7919 well within int; a text of several million
  // characters would overflow it.
  for (int i = 0; big.size() < 300000; ++i) {
    big += std::to_string(i * 7919 % 1000003) + ",";
  }
  // The photo's first bytes include a NUL, so their length, 6, is given; without it the string
  // would stop after four bytes.
  return {
      {"d/text.jsonlines", std::string(5000, 'a') + "\n{\"x\":1}\n", ZipCompression::kDeflate,
       false},
      {"d/media/photo.jpg", std::string("\xff\xd8\xff\xe0\0\x01", 6) + big, ZipCompression::kStore,
       true},
      {"d/unknown-size.bin", big, ZipCompression::kStore, false},
      {"d/big.jsonlines", big, ZipCompression::kDeflate, false},
      {"d/empty", "", ZipCompression::kStore, true},
      {"d/caf\xc3\xa9 \xe5\x90\x8d.png", "pixels", ZipCompression::kStore, true},
  };
}

// Writes a directory and sample_files() in pieces of 1000 bytes.
void write_sample(ZipWriter& zip) {
  // A failed ASSERT leaves only this helper, not the test that called it, which goes on to read an
  // incomplete archive.
  ASSERT_THAT(zip.add_directory("d/"), AppOk());
  for (const FileSpec& f : sample_files()) {
    std::optional<uint64_t> size;
    if (f.declare_size) size = f.data.size();
    ASSERT_THAT(zip.start_file(f.name, f.compression, size), AppOk());
    // The 5009 bytes of text.jsonlines go out as five pieces of 1000 and one of 9; the empty file
    // gets no write at all. No call ends an entry: the next start_file or finish() simply follows.
    for (size_t at = 0; at < f.data.size(); at += 1000) {
      ASSERT_THAT(zip.write(vorlane::as_bytes(std::string_view(f.data).substr(at, 1000))), AppOk());
    }
  }
  ASSERT_THAT(zip.finish(), AppOk());
}

void expect_sample(const std::vector<ReadZipEntry>& entries) {
  const std::vector<FileSpec> files = sample_files();
  // Must be fatal, since the loop below indexes entries[i + 1] without a check.
  ASSERT_EQ(entries.size(), files.size() + 1);
  EXPECT_EQ(entries[0].name, "d/");
  EXPECT_TRUE(entries[0].dir);
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i].name);
    const ReadZipEntry& e = entries[i + 1];
    EXPECT_EQ(e.name, files[i].name);
    EXPECT_FALSE(e.dir);
    // 8 is zip's number for deflate and 0 for stored.
    EXPECT_EQ(e.method, files[i].compression == ZipCompression::kDeflate ? 8 : 0);
    EXPECT_EQ(e.data, files[i].data);
    // Only names holding the byte C3 must carry the UTF-8 flag. A new sample name beyond ASCII but
    // without that byte would go unchecked.
    EXPECT_TRUE(e.utf8 || files[i].name.find('\xc3') == std::string::npos);
  }
}

TEST(ZipWriterTest, IndependentReadersReadBackEveryKindOfEntry) {
  TempDir dir;
  const std::filesystem::path path = dir / "out.zip";
  // Far from UTC, so that a time converted to local time would show.
  const TimeZone tz("XST-9:30");
  const std::time_t before = std::time(nullptr);
  {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_APP_OK_AND_ASSIGN(ZipWriter zip, ZipWriter::open(fd_sink(fd, path)));
    write_sample(zip);
    ::close(fd);
  }
  const std::time_t after = std::time(nullptr);

  ASSERT_APP_OK_AND_ASSIGN(const std::vector<ReadZipEntry> entries, read_zip_with_python(path));
  expect_sample(entries);
  for (const ReadZipEntry& e : entries) {
    SCOPED_TRACE(e.name);
    // The fields hold UTC; they count two seconds at a time.
    EXPECT_GE(utc_seconds(e.time), before - 1);
    // Only the lower bound has slack: an odd second such as 21 is stored as 20, which can fall one
    // below `before` but never above `after`.
    EXPECT_LE(utc_seconds(e.time), after);
  }
  const testing_support::ProcessResult unzip =
      testing_support::run_process("/usr/bin/unzip", {"-t", path.string()});
  EXPECT_EQ(unzip.exit_code, 0) << unzip.out << unzip.err;
}

TEST(ZipWriterTest, ForcedZip64IsAcceptedByZipfileAndUnzip) {
  TempDir dir;
  std::string bytes;
  {
    ASSERT_APP_OK_AND_ASSIGN(ZipWriter zip,
                             ZipWriter::open(string_sink(bytes), ZipOptions{.force_zip64 = true}));
    write_sample(zip);
  }
  write_file(dir / "z64.zip", bytes);
  ASSERT_APP_OK_AND_ASSIGN(const std::vector<ReadZipEntry> entries,
                           read_zip_with_python(dir / "z64.zip"));
  expect_sample(entries);
  for (const ReadZipEntry& e : entries) {
    if (!e.dir) {
      // 4.5, written as 45, is the zip version that introduced Zip64.
      EXPECT_GE(e.extract_version, 45) << e.name << " has no Zip64 fields";
    }
  }
  const testing_support::ProcessResult unzip =
      testing_support::run_process("/usr/bin/unzip", {"-t", (dir / "z64.zip").string()});
  EXPECT_EQ(unzip.exit_code, 0) << unzip.out << unzip.err;
}

TEST(ZipWriterTest, SinkFailureEndsTheArchiveWithItsError) {
  size_t budget = 100000;
  ZipSink failing = [&budget](vorlane::ByteSpan data) -> Result<void> {
    // A refused block leaves the budget as it was, so a smaller one may still fit later. The
    // archive must stay failed all the same.
    if (data.size() > budget) return Error("No space left on device");
    budget -= data.size();
    return {};
  };
  ASSERT_APP_OK_AND_ASSIGN(ZipWriter zip, ZipWriter::open(failing));
  const std::string chunk(50000, 'x');
  ASSERT_THAT(zip.start_file("a.bin", ZipCompression::kStore), AppOk());
  Result<void> written;
  // Ten chunks offer 500,000 bytes against a budget of 100,000, so the error has to surface in
  // this loop even though the writer gathers data into blocks.
  for (int i = 0; i < 10 && written.ok(); ++i) {
    written = zip.write(vorlane::as_bytes(chunk));
  }
  EXPECT_THAT(written, AppErrorWith("No space left on device"));
  EXPECT_THAT(zip.start_file("b.bin", ZipCompression::kStore),
              AppErrorWith("failed to add b.bin to the zip archive: No space left on device"));
  EXPECT_THAT(zip.finish(), AppErrorWith("No space left on device"));
}

TEST(ZipWriterTest, DroppedWriterWritesNothingMore) {
  std::string bytes;
  {
    ASSERT_APP_OK_AND_ASSIGN(ZipWriter zip, ZipWriter::open(string_sink(bytes)));
    ASSERT_THAT(zip.start_file("a.txt", ZipCompression::kDeflate), AppOk());
    ASSERT_THAT(zip.write(vorlane::as_bytes(std::string(10, 'a'))), AppOk());
  }
  // Everything is still in the writer's first block: no central directory went out.
  EXPECT_EQ(bytes.find("PK\x05\x06"), std::string::npos);
}

// For 1715000000, which is 12:53:20 UTC, in a zone 9:30 ahead, the result must be 34,200 seconds
// earlier, 1714965800, whose local time is again 12:53:20. Times outside 1980 to 2107 all become
// the start of 1980, late ones too. Odd seconds survive here: 1700000001 still reads 21.
TEST(ZipEntryTimeTest, LocalTimeOfTheResultReadsAsUtc) {
  struct Case {
    std::time_t now;
    std::vector<int> fields;  // what the zip fields must read
  };
  const std::vector<Case> cases = {
      {1715000000, {2024, 5, 6, 12, 53, 20}},
      {1700000001, {2023, 11, 14, 22, 13, 21}},
      {315532800, {1980, 1, 1, 0, 0, 0}},        // the first time zip can hold
      {315532799, {1980, 1, 1, 0, 0, 0}},        // before it
      {0, {1980, 1, 1, 0, 0, 0}},                // the epoch
      {4354819199, {2107, 12, 31, 23, 59, 59}},  // the last year zip can hold
      {4354819200, {1980, 1, 1, 0, 0, 0}},       // after it
  };
  // POSIX zone strings count westward: XST-9:30 is ahead of UTC and XST+5 behind it. In the last
  // zone the May case falls in summer time and the November one does not.
  for (const char* zone : {"UTC0", "XST-9:30", "XST+5", "CET-1CEST,M3.5.0,M10.5.0/3"}) {
    const TimeZone tz(zone);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(zone) + " " + std::to_string(c.now));
      const std::time_t t = zip_entry_time(c.now);
      std::tm local{};
      ASSERT_NE(localtime_r(&t, &local), nullptr);
      // The extra parentheses keep the macro from splitting the braced list at its commas.
      EXPECT_EQ((std::vector<int>{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                                  local.tm_hour, local.tm_min, local.tm_sec}),
                c.fields);
    }
  }
}

}  // namespace
}  // namespace app
