/*
 * Tests how an uploaded file gets its name and how UploadWriter turns multipart parts into files
 * and import queue entries. A name sent by the client is first reduced to a single valid path
 * component, then numbered if it is already taken on disk or in the queue. The writer tests feed
 * parts through begin, write and end, then compare the folder with the queue: only a part that was
 * ended may leave a file and an entry. The writers live in inner scopes so that their destructors
 * have run before the final checks.
 */
#include "web/uploads.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/input/input_test_util.h"
#include "support/test_support.h"

namespace app {
namespace {

namespace fs = std::filesystem;

using ::testing::ElementsAre;
using ::testing::MatchesRegex;
using testing_input::read_file;
using testing_input::write_file;
using testing_support::TempDir;

// The fixed 4 is the UUID version and [89ab] the variant, so a random version 4 UUID is required.
constexpr const char* kUuid = "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}";

TEST(UploadNameTest, Table) {
  struct Case {
    std::optional<std::string> sent;
    std::string name;  // a regular expression when it starts with '^'
  };
  const std::string long_stem(4000, 'x');
  // Names with no usable last component get a UUID. The explicit length 9 keeps the NUL inside
  // "a\nb\0c.zip", and each control character becomes one underscore. Each invalid byte becomes
  // the three-byte U+FFFD. When a long name is cut the extension survives: ".tar.gz" takes 7
  // bytes, leaving kMaxUploadNameBytes - 7 for the stem.
  const Case cases[] = {
      {"archive.zip", "archive.zip"},
      {"twitter-2024-05-04-abc.zip", "twitter-2024-05-04-abc.zip"},
      {"../../x", "x"},
      {"/etc/passwd", "passwd"},
      {"C:\\Users\\me\\archive.zip", "archive.zip"},
      {"dir/", std::string("^") + kUuid + "$"},
      {"..", std::string("^") + kUuid + "$"},
      {".", std::string("^") + kUuid + "$"},
      {"", std::string("^") + kUuid + "$"},
      {std::nullopt, std::string("^") + kUuid + "$"},
      {std::string("a\nb\0c.zip", 9), "a_b_c.zip"},
      {"bad\xff\xfe.zip", "bad\xef\xbf\xbd\xef\xbf\xbd.zip"},
      {long_stem + ".tar.gz", std::string(kMaxUploadNameBytes - 7, 'x') + ".tar.gz"},
      {long_stem, std::string(kMaxUploadNameBytes, 'x')},
      // Cut on a character boundary: 'é' is two bytes.
      {"x" + std::string(150, '\xc3') + ".zip", ""},
  };
  for (const Case& c : cases) {
    // Cut to 40 bytes so that the 4000-character names do not flood a failure message.
    SCOPED_TRACE(c.sent.value_or("(none)").substr(0, 40));
    const std::string name = upload_file_name(c.sent);
    EXPECT_LE(name.size(), kMaxUploadNameBytes);
    EXPECT_TRUE(vorlane::is_valid_utf8(name)) << name;
    EXPECT_EQ(name.find('/'), std::string::npos);
    EXPECT_NE(name, "..");
    if (c.name.starts_with("^")) {
      EXPECT_THAT(name, MatchesRegex(c.name));
    } else if (!c.name.empty()) {
      EXPECT_EQ(name, c.name);
    }
  }
  // 'é' repeated: the cut keeps whole characters and the extension.
  std::string accents;
  for (int i = 0; i < 150; ++i)
    accents += "\xc3\xa9";
  const std::string name = upload_file_name("a" + accents + ".zip");
  EXPECT_TRUE(vorlane::is_valid_utf8(name));
  EXPECT_TRUE(name.ends_with("\xc3\xa9.zip")) << name;
  // One byte for 'a', two for each 'é' and four for ".zip" make an odd total, so the longest name
  // that fits is one byte under the limit.
  EXPECT_EQ(name.size(), kMaxUploadNameBytes - 1);
}

TEST(UploadNameTest, ExtensionsAndNumbers) {
  struct Case {
    const char* name;
    const char* extension;
    const char* numbered;
  };
  // The number goes before the extension, whose case is kept. ".tar.gz" counts as one extension
  // only after a stem: alone, it splits into ".tar" and ".gz". A leading dot starts no extension,
  // and an overlong suffix is treated as part of the stem.
  const Case cases[] = {
      {"archive.zip", ".zip", "archive-3.zip"},
      {"outbox.TAR.GZ", ".TAR.GZ", "outbox-3.TAR.GZ"},
      {"a.b.c", ".c", "a.b-3.c"},
      {".tar.gz", ".gz", ".tar-3.gz"},
      {".hidden", "", ".hidden-3"},
      {"noext", "", "noext-3"},
      {"x.this-extension-is-far-too-long-to-keep", "",
       "x.this-extension-is-far-too-long-to-keep-3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(file_extension(c.name), c.extension);
    EXPECT_EQ(numbered_file_name(c.name, 3), c.numbered);
  }
}

class UploadWriterTest : public ::testing::Test {
 protected:
  // One part, written in the pieces given, ended unless `complete` is false.
  void upload(UploadWriter& writer, const std::string& field,
              const std::optional<std::string>& filename, const std::vector<std::string>& pieces,
              bool complete = true) {
    writer.begin_part({field, filename});
    for (const std::string& piece : pieces) {
      // write() has to return true even for a part that is being skipped, such as one in another
      // field or one whose file could not be created.
      EXPECT_TRUE(writer.write(piece));
    }
    if (complete) writer.end_part();
  }

  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_)) {
      names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no defined order, so the names are sorted to make the comparisons
    // stable.
    std::sort(names.begin(), names.end());
    return names;
  }

  // Kept in queue order, unlike files(), so tests can check the order in which uploads were
  // queued.
  std::vector<std::pair<std::string, bool>> queue_entries() const {
    std::vector<std::pair<std::string, bool>> out;
    for (const auto& entry : queue_.entries()) {
      out.emplace_back(fs::path(entry->path).filename().string(), entry->remove_after_import);
    }
    return out;
  }

  TempDir dir_;
  // Must stay below dir_, since members are initialised in declaration order. The folder is not
  // created here; the writer has to make it.
  fs::path folder_ = dir_ / "config" / "fennrake" / "uploads";
  ImportQueue queue_;
};

TEST_F(UploadWriterTest, SameNamesGetNumbersAndEveryFileIsQueued) {
  // Taken by an earlier upload's file, and by a queued entry whose file is gone.
  fs::create_directories(folder_);
  write_file(folder_ / "archive.zip", "older");
  queue_.push((folder_ / "archive-1.zip").string(), true);
  // An import that has ended no longer holds its name.
  queue_.push((folder_ / "done.zip").string(), true)->set_status(ImportStatus::Imported{});
  {
    UploadWriter writer(folder_, queue_);
    // "archive.zip" is taken on disk and "archive-1.zip" in the queue, so the first free name is
    // "archive-2.zip". The next part loses its "dir/" prefix, collides too and gets number 3.
    upload(writer, "file", "archive.zip", {"first ", "upload"});
    upload(writer, "file", "dir/archive.zip", {"second"});
    upload(writer, "other", "ignored.zip", {"not a file part"});
    // A part without any data still produces an empty file and a queue entry.
    upload(writer, "file", "done.zip", {});
    EXPECT_EQ(writer.queued().size(), 3u);
  }
  // '-' sorts before '.', which puts the numbered names ahead of "archive.zip".
  EXPECT_THAT(files(), ElementsAre("archive-2.zip", "archive-3.zip", "archive.zip", "done.zip"));
  EXPECT_EQ(read_file(folder_ / "archive.zip"), "older");
  EXPECT_EQ(read_file(folder_ / "archive-2.zip"), "first upload");
  EXPECT_EQ(read_file(folder_ / "archive-3.zip"), "second");
  EXPECT_EQ(read_file(folder_ / "done.zip"), "");
  EXPECT_THAT(queue_entries(),
              ElementsAre(std::pair{"archive-1.zip", true}, std::pair{"done.zip", true},
                          std::pair{"archive-2.zip", true}, std::pair{"archive-3.zip", true},
                          std::pair{"done.zip", true}));
}

TEST_F(UploadWriterTest, AnUnfinishedPartIsRemovedAndNotQueued) {
  {
    UploadWriter writer(folder_, queue_);
    upload(writer, "file", "whole.zip", {"complete"});
    upload(writer, "file", "half.zip", {std::string(3 << 20, 'h')}, /*complete=*/false);
    // finish() is called while half.zip is still open: that file must go, while whole.zip, already
    // ended, stays.
    writer.finish();
  }
  EXPECT_THAT(files(), ElementsAre("whole.zip"));
  EXPECT_THAT(queue_entries(), ElementsAre(std::pair{"whole.zip", true}));
  {
    // The writer going away mid-part (the request ended) drops it too.
    UploadWriter writer(folder_, queue_);
    upload(writer, "file", "half.zip", {"h"}, /*complete=*/false);
  }
  EXPECT_THAT(files(), ElementsAre("whole.zip"));
}

TEST_F(UploadWriterTest, HostileNamesStayInTheFolder) {
  // Each of these reduces to a different name: "x", "absolute.zip", the shortened run of 'n',
  // "b.zip" and a fresh UUID for the rest. The file count can therefore equal the number of names.
  const std::vector<std::optional<std::string>> names = {
      "../../x",       "/tmp/absolute.zip", std::string(4000, 'n') + ".zip", "\xff\xfe/..", "..",
      "a/../../b.zip", std::nullopt};
  {
    UploadWriter writer(folder_, queue_);
    for (const auto& name : names) {
      upload(writer, "file", name, {"data"});
    }
    EXPECT_EQ(writer.queued().size(), names.size());
  }
  EXPECT_EQ(files().size(), names.size());
  // Nothing else was written anywhere under the test folder.
  size_t everywhere = 0;
  // The walk starts three levels above the upload folder, so "../../x" taken literally would land
  // in "config" and be found.
  for (const auto& entry : fs::recursive_directory_iterator(dir_.path())) {
    if (entry.is_regular_file()) {
      ++everywhere;
      EXPECT_EQ(entry.path().parent_path(), folder_);
    }
  }
  EXPECT_EQ(everywhere, names.size());
  // The content is compared as well, so an unrelated file of that name already in /tmp does not
  // fail the test.
  EXPECT_FALSE(fs::exists("/tmp/absolute.zip") && read_file("/tmp/absolute.zip") == "data");
}

TEST_F(UploadWriterTest, AFolderThatCannotBeMadeSkipsTheParts) {
  // With "config" a regular file, no directory can be created beneath it.
  write_file(dir_ / "config", "a file where the folder should be");
  testing_app::LogCapture log("fennrake::web");
  {
    UploadWriter writer(folder_, queue_);
    upload(writer, "file", "a.zip", {"data"});
    EXPECT_TRUE(writer.queued().empty());
  }
  EXPECT_TRUE(queue_.entries().empty());
  // ElementsAre with a single matcher demands exactly one message, so this part logs one warning
  // for the folder and one error for the file.
  EXPECT_THAT(log.at(spdlog::level::warn),
              ElementsAre(::testing::StartsWith("failed to create directory \"")));
  EXPECT_THAT(log.at(spdlog::level::err),
              ElementsAre(::testing::StartsWith("failed to create file \"")));
}

}  // namespace
}  // namespace app
