/*
 * Checks that zip and gzip-compressed tar archives are recognised, listed, walked and read alike
 * wherever both kinds agree, and pins down where they differ. Most tests build archive bytes in
 * memory, write them into a temporary folder, open them by name, and compare the listing from
 * entries() with what for_each hands to a visitor. The visit_all helper turns such a walk into
 * plain values that can be compared after it has ended. The later tests feed truncated, damaged,
 * encrypted or oddly named input, where the expected outcome is an error, a skipped entry or an
 * untouched disk.
 */
#include "input/archive.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "input_test_util.h"
#include "support/test_support.h"

namespace app {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::UnorderedElementsAreArray;
using testing_input::AppErrorWith;
using testing_input::AppOk;
using testing_input::build_tar;
using testing_input::build_zip;
using testing_input::gzip;
using testing_input::LogCapture;
using testing_input::TarEntry;
using testing_input::write_file;
using testing_input::ZipEntry;
using testing_support::TempDir;

// Passed to LogCapture by the test that expects exactly one warning, so it has to stay equal to
// the name the archive code logs under.
constexpr const char* kArchiveLog = "fennrake::input::archive";

// Owns copies of everything, because the visitor receives the path as a view and the reader by
// reference, while the tests compare visits after the walk has returned.
struct Visit {
  // For a zip this equals the place in entries(); for a tar, numbers can be missing where an item
  // was skipped.
  uint64_t index;
  std::string path;
  std::string data;
};

// Visits every entry, reading each completely (read errors are recorded as data "!error").
Result<std::vector<Visit>> visit_all(const Archive& archive) {
  std::vector<Visit> out;
  Result<void> r = archive.for_each([&](uint64_t i, std::string_view path, EntryReader& reader) {
    std::string data;
    // A failed read replaces the content and the visitor still reports success, so one bad entry
    // does not end the walk. Only an error from for_each itself reaches the caller of visit_all.
    if (!reader.read_to_string(data).ok()) data = "!error";
    out.push_back({i, std::string(path), data});
    return Result<void>();
  });
  if (!r.ok()) return std::move(r).error();
  return out;
}

// Keeps walk order and duplicates, so the result can be compared directly with entries().
std::vector<std::string> paths_of(const std::vector<Visit>& visits) {
  std::vector<std::string> out;
  for (const Visit& v : visits)
    out.push_back(v.path);
  return out;
}

// Mixes a deflated entry with entries that leave that flag alone, a folder marked by its trailing
// slash, and a name made of a two-byte and a three-byte UTF-8 character.
const std::vector<ZipEntry> kSmallZip = {
    {.name = "outbox.json", .data = "{}", .deflate = true},
    {.name = "media_attachments/", .data = ""},
    {.name = "media_attachments/a.png", .data = "PNG"},
    {.name = "\xC3\xBC/\xE6\x97\xA5.txt", .data = "utf8 name"},
};

// Type '5' is a directory and '2' a symbolic link in the tar format. The folder has no trailing
// slash, so nothing but the type tells it apart, and the order of the items matters because the
// listing test expects it unchanged.
const std::vector<TarEntry> kSmallTar = {
    {.name = "media_attachments", .data = "", .type = '5'},
    {.name = "media_attachments/a.png", .data = "PNG"},
    {.name = "link", .data = "", .type = '2'},
    {.name = "outbox.json", .data = "{}"},
};

// Each row with content holds a well-formed zip or tar.gz, so a refusal comes from the name alone.
// The ending is matched with its case and its leading dot: ".tar.gz" is enough by itself, while
// "tar.gz", "posts.tgz" and "posts.ZIP" are refused.
TEST(ArchiveTest, ClassifiesByTheLastComponentOnly) {
  TempDir dir;
  const std::string zip = build_zip(kSmallZip);
  const std::string tgz = gzip(build_tar(kSmallTar));
  struct Case {
    std::string name;
    const std::string* content;  // nullptr: a directory
    // An empty value means that opening must fail with the detection error.
    std::optional<Archive::Kind> kind;
  };
  const std::vector<Case> cases = {
      {"posts.tar.gz", &tgz, Archive::Kind::kTarGz},
      {"posts.zip", &zip, Archive::Kind::kZip},
      {".zip", &zip, Archive::Kind::kZip},
      {".tar.gz", &tgz, Archive::Kind::kTarGz},
      {"tar.gz", &tgz, std::nullopt},
      {"posts.tar", &tgz, std::nullopt},
      {"posts.tgz", &tgz, std::nullopt},
      {"posts.ZIP", &zip, std::nullopt},
      {"posts.zip.bak", &zip, std::nullopt},
      {"folder", nullptr, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path path = dir / c.name;
    if (c.content != nullptr) {
      write_file(path, *c.content);
    } else {
      std::filesystem::create_directory(path);
    }
    Result<Archive> archive = Archive::open(path);
    if (c.kind) {
      // Has to stop the test on failure, since the next line reaches into the opened archive.
      ASSERT_THAT(archive, AppOk());
      EXPECT_EQ(archive->kind(), *c.kind);
    } else {
      EXPECT_THAT(archive, AppErrorWith("could not detect archive type \"" + path.string() + "\""));
    }
  }
  EXPECT_THAT(Archive::open("/"), AppErrorWith("could not detect archive type \"/\""));
  // The path appears in the message in escaped form, the quote as \" and the line break as \n.
  // Nothing was created under this name, yet the error is about the type, so the name is judged
  // before the file's existence matters.
  EXPECT_THAT(Archive::open(dir / "a\"b\n"), AppErrorWith("could not detect archive type \"" +
                                                          dir.path().string() + "/a\\\"b\\n\""));
  // Right name, wrong thing.
  std::filesystem::create_directory(dir / "folder.zip");
  // Once the name has passed, the failure carries the system's own wording for EISDIR and ENOENT,
  // which ties these three checks to platforms using those texts.
  EXPECT_THAT(Archive::open(dir / "folder.zip"), AppErrorWith("Is a directory"));
  EXPECT_THAT(Archive::open(dir / "missing.zip"), AppErrorWith("No such file or directory"));
  EXPECT_THAT(Archive::open(dir / "missing.tar.gz"), AppErrorWith("No such file or directory"));
}

TEST(ArchiveTest, ListsEntriesOfBothKinds) {
  TempDir dir;
  write_file(dir / "a.zip", build_zip(kSmallZip));
  write_file(dir / "a.tar.gz", gzip(build_tar(kSmallTar)));
  ASSERT_APP_OK_AND_ASSIGN(Archive zip, Archive::open(dir / "a.zip"));
  EXPECT_EQ(zip.path(), dir / "a.zip");
  // Compared without regard to order for the zip, whereas the tar below must list its items
  // exactly as they come in the stream.
  EXPECT_THAT(zip.entries(),
              UnorderedElementsAreArray({"outbox.json", "media_attachments/",
                                         "media_attachments/a.png", "\xC3\xBC/\xE6\x97\xA5.txt"}));
  ASSERT_APP_OK_AND_ASSIGN(Archive tar, Archive::open(dir / "a.tar.gz"));
  EXPECT_THAT(tar.entries(),
              ElementsAre("media_attachments", "media_attachments/a.png", "link", "outbox.json"))
      << "every entry type, in stream order";
  // Both kinds compare the whole name as it is written: a "./" prefix, another case or the bare
  // last component does not match.
  for (const Archive* w : {&zip, &tar}) {
    EXPECT_TRUE(w->has_file("outbox.json"));
    EXPECT_FALSE(w->has_file("./outbox.json"));
    EXPECT_FALSE(w->has_file("Outbox.json"));
    EXPECT_FALSE(w->has_file("a.png"));
  }
}

// Each of the first four names resembles "outbox.json" but differs from it by a prefix, a folder,
// a trailing slash or an extra byte.
TEST(ArchiveTest, HasFileIgnoresOtherFormsOfTheName) {
  TempDir dir;
  std::vector<ZipEntry> entries = {{.name = "./outbox.json", .data = "{}"},
                                   {.name = "data/outbox.json", .data = "{}"},
                                   {.name = "outbox.json/", .data = ""},
                                   {.name = "outbox.json\xFF", .data = "{}", .utf8_flag = false}};
  write_file(dir / "x.zip", build_zip(entries));
  ASSERT_APP_OK_AND_ASSIGN(Archive w, Archive::open(dir / "x.zip"));
  // Shows that all four entries were listed, so the refusals below come from comparing names and
  // not from entries lost while opening.
  ASSERT_EQ(w.entries().size(), 4u);
  EXPECT_FALSE(w.has_file("outbox.json"));
  // The two lookups differ here: contains finds the raw bytes, while has_file also demands a name
  // in valid UTF-8.
  EXPECT_TRUE(w.contains("outbox.json\xFF"));
  EXPECT_FALSE(w.has_file("outbox.json\xFF")) << "names that are not UTF-8 never match";
  // Adding the exact name to the same entries turns the answer to true, so the lookalikes do not
  // hide a real match.
  entries.push_back({.name = "outbox.json", .data = "{}"});
  write_file(dir / "y.zip", build_zip(entries));
  ASSERT_APP_OK_AND_ASSIGN(Archive y, Archive::open(dir / "y.zip"));
  EXPECT_TRUE(y.has_file("outbox.json"));
}

TEST(ArchiveTest, VisitsZipEntriesWithTheirListingPositions) {
  TempDir dir;
  write_file(dir / "a.zip", build_zip(kSmallZip));
  ASSERT_APP_OK_AND_ASSIGN(Archive w, Archive::open(dir / "a.zip"));
  ASSERT_APP_OK_AND_ASSIGN(std::vector<Visit> visits, visit_all(w));
  // Guards the loop below, which indexes both lists with the same counter.
  ASSERT_EQ(visits.size(), w.entries().size());
  for (size_t i = 0; i < visits.size(); ++i) {
    EXPECT_EQ(visits[i].index, i);
    EXPECT_EQ(visits[i].path, w.entries()[i]);
  }
  // Looked up by path, as this test does not assume where the zip reader places the entry.
  const auto png = std::find_if(visits.begin(), visits.end(),
                                [](const Visit& v) { return v.path == "media_attachments/a.png"; });
  ASSERT_NE(png, visits.end());
  EXPECT_EQ(png->data, "PNG");
}

TEST(ArchiveTest, FoldersAreKnownByTheirTypeNotTheirName) {
  TempDir dir;
  write_file(dir / "a.zip", build_zip(kSmallZip));
  write_file(dir / "a.tar.gz", gzip(build_tar(kSmallTar)));
  for (const char* name : {"a.zip", "a.tar.gz"}) {
    SCOPED_TRACE(name);
    ASSERT_APP_OK_AND_ASSIGN(Archive archive, Archive::open(dir / name));
    std::vector<std::string> folders;
    // The visitor never reads any content, so the walk has to move past unread data by itself. In
    // the tar, "link" is still reached after the three unread bytes of a.png.
    ASSERT_THAT(archive.for_each([&](uint64_t, std::string_view path, EntryReader& reader) {
      // A symbolic link in a tar answers true here as well, so this does not tell a real folder
      // from a link.
      if (reader.is_directory()) folders.emplace_back(path);
      return Result<void>();
    }),
                AppOk());
    // The tar names its folder without the slash; its symbolic link has no content either.
    if (archive.kind() == Archive::Kind::kZip) {
      EXPECT_THAT(folders, ElementsAre("media_attachments/"));
    } else {
      EXPECT_THAT(folders, ElementsAre("media_attachments", "link"));
    }
  }
}

// The answer keeps its trailing slash so that it can serve as a prefix, and it is empty when no
// single folder holds everything. Entries below "__MACOSX/" do not count, neither as a second
// folder nor as the only one. An entry "a" without a slash is accepted as the folder itself when
// "a/x" exists, but "a/" with nothing inside yields an empty answer, as does the absolute "/a/x".
TEST(ArchiveTest, ALoneFolderIsFound) {
  struct Case {
    std::vector<std::string> entries;
    const char* folder;
  };
  const Case cases[] = {
      {{"a/", "a/x", "a/d/", "a/d/y"}, "a/"},
      {{"a", "a/x"}, "a/"},
      {{"./", "./outbox.json"}, "./"},
      {{"a/x", "__MACOSX/a/._x", "__MACOSX/"}, "a/"},
      {{"a/x", "b/y"}, ""},
      {{"a/x", "y"}, ""},
      {{"a/"}, ""},
      {{"/a/x"}, ""},
      {{"__MACOSX/a/x"}, ""},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.entries));
    std::vector<ZipEntry> entries;
    for (const std::string& e : c.entries)
      entries.push_back({.name = e, .data = "1"});
    // Each case overwrites the same file. That works because the archive opened below lives only
    // until the end of the loop body and is gone before the next write.
    write_file(dir / "a.zip", build_zip(entries));
    ASSERT_APP_OK_AND_ASSIGN(Archive archive, Archive::open(dir / "a.zip"));
    EXPECT_EQ(archive.lone_folder(), c.folder);
  }
}

// The two archives hold the same tree under different prefixes, "top/" and "./top/", and must look
// alike once narrowed, apart from root().
TEST(ArchiveTest, WithinAFolderPathsLoseItsNameAndOtherEntriesAreGone) {
  TempDir dir;
  write_file(dir / "a.zip", build_zip({{.name = "top/", .data = ""},
                                       {.name = "top/outbox.json", .data = "{}"},
                                       {.name = "__MACOSX/top/._outbox.json", .data = "x"},
                                       {.name = "top/media/", .data = ""},
                                       {.name = "top/media/a.png", .data = "PNG"}}));
  write_file(dir / "a.tar.gz", gzip(build_tar({{.name = "./top", .data = "", .type = '5'},
                                               {.name = "./top/outbox.json", .data = "{}"},
                                               {.name = "./top/media/a.png", .data = "PNG"}})));
  for (const char* name : {"a.zip", "a.tar.gz"}) {
    SCOPED_TRACE(name);
    ASSERT_APP_OK_AND_ASSIGN(Archive archive, Archive::open(dir / name));
    // A row in the table above shows "./" counting as a folder of its own, so a prefix such as
    // "./top/" may take more than one round. The loop ends when the remaining entries share no
    // folder: "outbox.json" beside "media/a.png" gives an empty answer.
    while (!archive.lone_folder().empty()) {
      // Fetched into its own string before the archive is moved from on the next line.
      const std::string folder = archive.lone_folder();
      // Narrowing consumes the archive, so the result goes back into the same variable, where the
      // loop condition then looks at the reduced entries.
      archive = std::move(archive).within(folder);
    }
    // Holds the whole prefix removed so far, not just the folder taken off last.
    EXPECT_EQ(archive.root(), std::string(name) == "a.zip" ? "top/" : "./top/");
    EXPECT_TRUE(archive.has_file("outbox.json"));
    ASSERT_APP_OK_AND_ASSIGN(std::vector<Visit> visits, visit_all(archive));
    // Compared in order, so the walk and the listing must drop the same entries and shorten the
    // remaining names in the same way.
    EXPECT_EQ(paths_of(visits), archive.entries());
    EXPECT_THAT(paths_of(visits), testing::Contains("media/a.png"));
    if (archive.kind() == Archive::Kind::kZip) {
      // The "__MACOSX" entry stands in the middle of the file but leaves no gap here: the
      // positions count the narrowed listing, not the entries of the file.
      for (size_t i = 0; i < visits.size(); ++i)
        EXPECT_EQ(visits[i].index, i) << "positions in the listing";
    }
    ASSERT_APP_OK_AND_ASSIGN(const std::string text, archive.read_text("media/a.png"));
    EXPECT_EQ(text, "PNG");
    // After narrowing, names are looked up relative to the root, so the full path from the file no
    // longer finds anything.
    EXPECT_THAT(archive.read("top/media/a.png"), AppErrorWith("no entry"));
  }
}

TEST(ArchiveTest, TarItemThatCannotBeReadIsSkippedWithOneWarning) {
  TempDir dir;
  write_file(dir / "a.tar.gz", gzip(build_tar({{.name = "a", .data = "1"},
                                               {.name = "b", .data = "2"},
                                               {.name = "c", .data = "", .bad_checksum = true},
                                               {.name = "d", .data = "4"},
                                               {.name = "e", .data = "5"}})));
  // Must exist before the archive is opened, because the test also checks that opening logs no
  // warning.
  LogCapture log(kArchiveLog);
  ASSERT_APP_OK_AND_ASSIGN(Archive archive, Archive::open(dir / "a.tar.gz"));
  EXPECT_THAT(archive.entries(), ElementsAre("a", "b", "d", "e"))
      << "the listing leaves the item out without a message";
  EXPECT_THAT(log.at(spdlog::level::warn), testing::IsEmpty());
  ASSERT_APP_OK_AND_ASSIGN(std::vector<Visit> visits, visit_all(archive));
  std::vector<uint64_t> indexes;
  for (const Visit& v : visits)
    indexes.push_back(v.index);
  // The unreadable "c" uses up number 2 although it is never visited, so a tar index counts items
  // in the stream and is not a position in entries(): "d" has index 3 but is listed at 2.
  EXPECT_THAT(indexes, ElementsAre(0, 1, 3, 4));
  EXPECT_THAT(paths_of(visits), ElementsAre("a", "b", "d", "e"));
  const std::vector<std::string> warnings = log.at(spdlog::level::warn);
  // Opening had logged nothing, so this single warning comes from the walk in visit_all.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_THAT(warnings[0], HasSubstr("failed to read archive entry "));
}

TEST(ArchiveTest, VisitorErrorStopsTheWalk) {
  TempDir dir;
  write_file(dir / "a.zip", build_zip(kSmallZip));
  write_file(dir / "a.tar.gz", gzip(build_tar(kSmallTar)));
  for (const char* name : {"a.zip", "a.tar.gz"}) {
    SCOPED_TRACE(name);
    ASSERT_APP_OK_AND_ASSIGN(Archive archive, Archive::open(dir / name));
    int calls = 0;
    Result<void> r = archive.for_each([&](uint64_t, std::string_view, EntryReader&) {
      ++calls;
      // Returned at the first entry although both archives hold four, so a walk that carried on
      // would show up as a higher call count.
      return Result<void>(Error("stop here"));
    });
    EXPECT_THAT(r, AppErrorWith("stop here"));
    // The full text is compared, which would catch any context added on the way out of for_each.
    EXPECT_EQ(r.error().to_string(), "stop here") << "returned unchanged";
    EXPECT_EQ(calls, 1);
  }
}

TEST(ArchiveTest, EveryTruncationOfAZipIsAnError) {
  TempDir dir;
  const std::string zip = build_zip(kSmallZip);
  // Covers each length from zero up to one byte short. A zip is located through the record at its
  // very end, so even the loss of the last byte must make opening fail.
  for (size_t cut = 0; cut < zip.size(); ++cut) {
    SCOPED_TRACE(cut);
    write_file(dir / "t.zip", std::string_view(zip).substr(0, cut));
    EXPECT_THAT(Archive::open(dir / "t.zip"), AppErrorWith("invalid zip archive"));
  }
  // Starts with the signature of a real local file header but has no directory at the end, so a
  // check of the first bytes alone would wrongly accept it.
  write_file(dir / "t.zip", "PK\x03\x04 not really a zip");
  EXPECT_THAT(Archive::open(dir / "t.zip"), AppErrorWith("invalid zip archive"));
}

TEST(ArchiveTest, DamagedGzipIsAnErrorOrAWarningNeverACrash) {
  TempDir dir;
  const std::string tar = build_tar(kSmallTar);
  const std::string tgz = gzip(tar);
  // What cannot even start is an error of opening, which lists the archive.
  const std::vector<std::pair<std::string, std::string>> unstartable = {
      {"plain tar", tar},
      {"garbage", "this is not gzip at all, not even close"},
      {"empty", ""},
      {"gzip of no tar", gzip("hello world, no tar here")},
      {"gzip header only", tgz.substr(0, 10)},
  };
  // Each of these fails in open itself, before any walk. The last one is the ten-byte fixed gzip
  // header with no compressed data behind it.
  for (const auto& [what, bytes] : unstartable) {
    SCOPED_TRACE(what);
    write_file(dir / "b.tar.gz", bytes);
    EXPECT_THAT(Archive::open(dir / "b.tar.gz"), AppErrorWith("failed to read tar.gz"));
  }
  // Every truncation and every flipped byte: a result, an error or warnings, never a crash.
  std::vector<std::string> damaged;
  // Starts after the ten-byte case above and takes every third length, so the cuts are 11, 14, 17
  // and so on.
  for (size_t cut = 11; cut < tgz.size(); cut += 3)
    damaged.push_back(tgz.substr(0, cut));
  for (size_t i = 0; i < tgz.size(); ++i) {
    std::string flipped = tgz;
    // XOR with a nonzero value always changes the byte, so each copy differs from the sound
    // archive in exactly one place; the leading 0x1F, for example, becomes 0x45.
    flipped[i] = char(flipped[i] ^ 0x5A);
    damaged.push_back(std::move(flipped));
  }
  // The trace shows only k. The truncations come first, so a low k means a cut at 11 + 3k bytes,
  // for example 23 bytes for k = 4; the flipped copies follow in byte order.
  for (size_t k = 0; k < damaged.size(); ++k) {
    SCOPED_TRACE(k);
    write_file(dir / "b.tar.gz", damaged[k]);
    Result<Archive> archive = Archive::open(dir / "b.tar.gz");
    // Both outcomes are deliberately left unchecked, since damage may or may not be noticed. The
    // test passes when opening and the full read return at all.
    if (archive.ok()) (void)visit_all(*archive);
  }
}

TEST(ArchiveTest, ZipEntriesThatCannotBeRead) {
  TempDir dir;
  write_file(dir / "c.zip", build_zip({{.name = "good", .data = "fine", .deflate = true},
                                       {.name = "bad-crc", .data = "almost fine", .bad_crc = true},
                                       {.name = "odd-method", .data = "xyz", .method_override = 99},
                                       {.name = "locked", .data = "secret", .encrypted = true},
                                       {.name = "last", .data = "end"}}));
  ASSERT_APP_OK_AND_ASSIGN(Archive zip, Archive::open(dir / "c.zip"));
  EXPECT_EQ(zip.entries().size(), 5u) << "all are listed";
  // Keeps the bytes and the outcome of each read by name, so that a failed read can be examined
  // after the walk.
  std::map<std::string, std::pair<std::string, Result<void>>> seen;
  ASSERT_THAT(zip.for_each([&](uint64_t, std::string_view path, EntryReader& reader) {
    vorlane::Bytes bytes;
    Result<void> r = reader.read_to_end(bytes);
    seen.emplace(std::string(path),
                 std::make_pair(std::string(bytes.begin(), bytes.end()), std::move(r)));
    // Success is returned even when the read failed, which lets the walk go on to "last".
    return Result<void>();
  }),
              AppOk());
  // The locked entry is listed but never handed to the visitor, whereas asking for it by name
  // further down gives an error.
  EXPECT_EQ(seen.count("locked"), 0u) << "an encrypted entry is skipped";
  ASSERT_EQ(seen.count("good"), 1u);
  EXPECT_THAT(seen.at("good").second, AppOk());
  EXPECT_EQ(seen.at("good").first, "fine");
  EXPECT_THAT(seen.at("bad-crc").second, AppErrorWith("CRC"));
  EXPECT_THAT(seen.at("odd-method").second, AppErrorWith("compression method"));
  EXPECT_EQ(seen.at("last").first, "end") << "the walk goes on after unreadable entries";

  EXPECT_THAT(zip.read("locked"), AppErrorWith("encrypted"));
  EXPECT_THAT(zip.read("nothing"), AppErrorWith("no entry \"nothing\""));
  EXPECT_THAT(zip.read_text("bad-crc"), AppErrorWith("CRC"));

  // A damaged local header ends what the reader can do with the archive.
  write_file(dir / "d.zip", build_zip({{.name = "a", .data = "1"},
                                       {.name = "b", .data = "2", .bad_local_signature = true}}));
  // One broken local header makes the whole zip unusable, including the sound entry "a". A tar
  // item with a bad checksum, in contrast, is merely skipped.
  EXPECT_THAT(Archive::open(dir / "d.zip"), AppErrorWith("invalid zip archive"));
}

TEST(ArchiveTest, HostileNamesAreOnlyNames) {
  TempDir dir;
  // The longest name a zip can hold, because its length is stored in 16 bits.
  const std::string long_name(65535, 'n');
  const std::vector<ZipEntry> zip_entries = {
      {.name = "../../escape.txt", .data = "1"},
      {.name = "/etc/passwd", .data = "2"},
      {.name = long_name, .data = "3"},
      {.name = "raw\xFF\xFE.txt", .data = "4", .utf8_flag = false},
      {.name = "flagged\xFF.txt", .data = "5"},
      {.name = "a\\..\\..\\b", .data = "6"},
  };
  // The archives lie one level down, so "../up", resolved from their folder, would land inside the
  // scanned folder, and "../../escape.txt" just outside it, where the last check looks.
  std::filesystem::create_directory(dir / "in");
  write_file(dir / "in" / "h.zip", build_zip(zip_entries));
  // Far longer than the 100-byte name field of a tar header, as is the 151-byte name below, so
  // both have to be carried in another way and come back whole.
  const std::string tar_long(5000, 't');
  write_file(dir / "in" / "h.tar.gz",
             gzip(build_tar({{.name = "../up", .data = "1"},
                             {.name = "/abs", .data = "2"},
                             {.name = tar_long, .data = "3"},
                             {.name = "raw\xFF", .data = "4"},
                             {.name = std::string(150, 'p') + "\xFF", .data = "5"}})));
  // Taken after both archives are written and before either is opened, so any difference later
  // comes from reading them.
  const auto before = [&] {
    std::set<std::filesystem::path> all;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path())) {
      all.insert(e.path());
    }
    return all;
  }();

  // Long names are shown by their length, so that a failure stays readable.
  auto shown = [](const std::vector<std::string>& names) {
    std::vector<std::string> out;
    for (const std::string& n : names) {
      // The limit of 200 leaves the 151-byte tar name in full, so its last byte is still compared.
      out.push_back(n.size() > 200 ? "<" + std::to_string(n.size()) + " bytes>" : n);
    }
    return out;
  };
  ASSERT_APP_OK_AND_ASSIGN(Archive zip, Archive::open(dir / "in" / "h.zip"));
  // The zip reader turns DOS separators into slashes; a name flagged as UTF-8 that is
  // not cannot be named and is left out.
  EXPECT_THAT(shown(zip.entries()), UnorderedElementsAreArray(std::vector<std::string>{
                                        "../../escape.txt", "/etc/passwd", "<65535 bytes>",
                                        "raw\xFF\xFE.txt", "a/../../b"}));
  EXPECT_FALSE(zip.has_file("raw\xFF\xFE.txt"));
  ASSERT_APP_OK_AND_ASSIGN(std::vector<Visit> zv, visit_all(zip));
  // Six entries were written; the one flagged as UTF-8 with an invalid name is absent from the
  // walk just as it is from the listing.
  EXPECT_EQ(zv.size(), 5u);

  ASSERT_APP_OK_AND_ASSIGN(Archive tar, Archive::open(dir / "in" / "h.tar.gz"));
  EXPECT_THAT(shown(tar.entries()), ElementsAre("../up", "/abs", "<5000 bytes>", "raw\xFF",
                                                std::string(150, 'p') + "\xFF"));
  ASSERT_APP_OK_AND_ASSIGN(std::vector<Visit> tv, visit_all(tar));
  EXPECT_EQ(tv.size(), 5u);
  // Shows that the data still belongs to the right entry after the very long name.
  EXPECT_EQ(tv[2].data, "3");

  std::set<std::filesystem::path> after;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path())) {
    after.insert(e.path());
  }
  EXPECT_EQ(after, before) << "reading an archive writes nothing";
  // The scan covers the temporary folder alone, so the place above it needs a check of its own.
  EXPECT_FALSE(std::filesystem::exists(dir.path().parent_path() / "escape.txt"));
}

TEST(ArchiveTest, ReadsANestedZipFromMemory) {
  const std::string inner = build_zip({{.name = "1-a.jpg", .data = "jpeg", .deflate = true},
                                       {.name = "sub/", .data = ""},
                                       {.name = "sub/2-b.mp4", .data = "mp4"}});
  const std::string outer = build_zip({{.name = "tweet_media/media.zip", .data = inner}});
  TempDir dir;
  write_file(dir / "o.zip", outer);
  ASSERT_APP_OK_AND_ASSIGN(Archive o, Archive::open(dir / "o.zip"));
  ASSERT_APP_OK_AND_ASSIGN(vorlane::Bytes bytes, o.read("tweet_media/media.zip"));
  // The bytes are moved into the new archive and no file is involved, so no name decides the kind;
  // the content has to be a zip.
  ASSERT_APP_OK_AND_ASSIGN(Archive z, Archive::from_bytes(std::move(bytes)));
  EXPECT_THAT(z.entries(), testing::UnorderedElementsAre("1-a.jpg", "sub/", "sub/2-b.mp4"));
  ASSERT_APP_OK_AND_ASSIGN(std::string jpeg, z.read_text("1-a.jpg"));
  EXPECT_EQ(jpeg, "jpeg");
  EXPECT_TRUE(z.contains("sub/2-b.mp4"));
  // The folder is listed as "sub/", and contains wants the exact name including the slash.
  EXPECT_FALSE(z.contains("sub"));

  EXPECT_THAT(Archive::from_bytes({}), AppErrorWith("invalid zip archive"));
  // Tries a single byte, half of the archive and all but its last byte, which must fail in memory
  // just as they do from a file.
  for (size_t cut : {size_t(1), inner.size() / 2, inner.size() - 1}) {
    const std::string part = inner.substr(0, cut);
    EXPECT_THAT(Archive::from_bytes(vorlane::Bytes(part.begin(), part.end())),
                AppErrorWith("invalid zip archive"));
  }
}

TEST(EntryReaderTest, TextMustBeUtf8) {
  TempDir dir;
  write_file(dir / "u.zip",
             build_zip({{.name = "bad", .data = "ok\xFF"}, {.name = "good", .data = "\xC3\xBC"}}));
  ASSERT_APP_OK_AND_ASSIGN(Archive z, Archive::open(dir / "u.zip"));
  EXPECT_THAT(z.read_text("bad"), AppErrorWith("stream did not contain valid UTF-8"));
  // Starts with text in it, so the checks can tell appending from replacing and reveal a partial
  // write.
  std::string kept = "before";
  // The result of the callback comes back through with_entry, so the failed read is visible here.
  ASSERT_THAT(z.with_entry("bad", [&](EntryReader& g) { return g.read_to_string(kept); }),
              AppErrorWith("UTF-8"));
  EXPECT_EQ(kept, "before") << "nothing is appended";
  // Uses the same string again: "before" followed by the two bytes of the entry proves that a
  // successful read appends.
  ASSERT_THAT(z.with_entry("good", [&](EntryReader& g) { return g.read_to_string(kept); }),
              AppOk());
  EXPECT_EQ(kept, "before\xC3\xBC");
}

}  // namespace
}  // namespace app
