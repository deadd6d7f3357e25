/*
 * Exercises a database folder on disk through its whole life: opening or creating it, replacing an
 * index of another schema, clearing, erasing, and reading attachments. Tests work in a temporary
 * folder, plant files with write_file, and then check both the returned result and what is left on
 * disk. The rule behind many of them is that a folder holding a name no database uses belongs to
 * the user and must stay untouched. Open, clear and erase each have to refuse such a folder before
 * they change anything.
 */
#include "db/database.h"

#include <fstream>

#include "db/schema.h"
#include "support/test_support.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

// Parent folders are made first because an ofstream does not create them. An existing file is
// replaced, which the tests use to overwrite meta.json.
void write_file(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// A file that cannot be opened reads as an empty string, so comparing with non-empty content also
// proves that the file exists.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(DatabaseTest, OpenCreatesMissingFoldersThenFindsTheIndex) {
  TempDir tmp;
  const fs::path path = tmp / "a/b/db";
  {
    auto db = Database::open(path, true);
    ASSERT_TRUE(db.ok()) << db.error().to_string();
    EXPECT_TRUE(fs::is_regular_file(path / "meta.json"));
    EXPECT_EQ(db->attachments_dir(), path / "attachments");
    EXPECT_FALSE(fs::exists(path / "attachments")) << "created only by an import";
  }
  // The first Database went out of scope with the block above, so this open works only from what
  // is on disk. Passing false shows that no recreation is needed.
  auto again = Database::open(path, false);
  ASSERT_TRUE(again.ok()) << again.error().to_string();
  EXPECT_EQ(again->index().schema(), schema().schema);
}

TEST(DatabaseTest, OpenCreatesAnIndexInAnEmptyFolder) {
  TempDir tmp;
  // The flag governs replacing an index that does not match, not making the first one, so false
  // still creates an index here.
  auto db = Database::open(tmp.path(), false);
  ASSERT_TRUE(db.ok()) << db.error().to_string();
  EXPECT_TRUE(fs::is_regular_file(tmp / "meta.json"));
}

TEST(DatabaseTest, OtherSchemaIsReplacedOnlyWhenRecreationIsAllowed) {
  TempDir tmp;
  ASSERT_TRUE(Database::open(tmp.path(), true).ok());
  // One option changed: "summary" no longer stored.
  std::string meta = read_file(tmp / "meta.json");
  const std::string needle = "\"name\": \"summary\"";
  const size_t at = meta.find(needle);
  ASSERT_NE(at, std::string::npos) << meta;
  // The search starts at the field's name, so the first match after it is the option of "summary"
  // and not that of an earlier field.
  const size_t stored = meta.find("\"stored\": true", at);
  ASSERT_NE(stored, std::string::npos);
  // 14 is the length of the text "stored": true with its quotes, so exactly the option and its
  // value are swapped.
  meta.replace(stored, 14, "\"stored\": false");
  write_file(tmp / "meta.json", meta);
  write_file(tmp / "attachments/k", "kept");

  // The refusal has to be tested first: the open with true below rewrites the index, after which
  // the schema matches again.
  auto refused = Database::open(tmp.path(), false);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().to_string(),
            "failed to open index: Schema error: 'An index exists but the schema does not "
            "match.'");

  auto recreated = Database::open(tmp.path(), true);
  ASSERT_TRUE(recreated.ok()) << recreated.error().to_string();
  EXPECT_EQ(recreated->index().schema(), schema().schema);
  // Recreation replaces the index but leaves the attachments folder as it was.
  EXPECT_EQ(read_file(tmp / "attachments/k"), "kept");
}

TEST(DatabaseTest, OpeningARegularFileFailsAsADirectoryError) {
  TempDir tmp;
  write_file(tmp / "file", "x");
  // Permission to recreate does not extend to a regular file in the folder's place.
  auto db = Database::open(tmp / "file", true);
  ASSERT_FALSE(db.ok());
  EXPECT_EQ(db.error().message(), "failed to open index directory");
  EXPECT_THAT(db.error().to_string(), ::testing::HasSubstr("is not a directory"));
}

TEST(DatabaseTest, EraseDeletesOnlyDatabasesAndAlwaysLeavesAFolder) {
  TempDir tmp;
  // A folder of other files is refused and left alone.
  write_file(tmp / "plain/keep", "x");
  const Result<void> refused = erase_db_dir(tmp / "plain");
  ASSERT_FALSE(refused.ok());
  EXPECT_THAT(refused.error().to_string(), ::testing::HasSubstr("\"keep\""));
  EXPECT_EQ(read_file(tmp / "plain/keep"), "x");
  // A folder of database files only but no meta.json (a creation cut short) stays.
  write_file(tmp / "partial/.managed.json", "[]");
  // Success here does not mean that something was deleted: with the default scope, a folder
  // without meta.json is left as it is.
  ASSERT_TRUE(erase_db_dir(tmp / "partial").ok());
  EXPECT_TRUE(fs::exists(tmp / "partial/.managed.json"));
  // A missing path is created.
  ASSERT_TRUE(erase_db_dir(tmp / "new/db").ok());
  EXPECT_TRUE(fs::is_directory(tmp / "new/db"));
  // A database is deleted and an empty folder remains.
  ASSERT_TRUE(Database::open(tmp / "db", true).ok());
  write_file(tmp / "db/attachments/a", "x");
  ASSERT_TRUE(erase_db_dir(tmp / "db").ok());
  EXPECT_TRUE(fs::is_directory(tmp / "db"));
  EXPECT_TRUE(fs::is_empty(tmp / "db"));
}

TEST(DatabaseTest, EraseOfAnyFolderDeletesADatabaseFolderButNeverAFileOrAUsersFolder) {
  TempDir tmp;
  write_file(tmp / "plain/sub/keep", "x");
  // The wider scope drops the need for a meta.json, but a foreign name such as "sub" still causes
  // a refusal.
  ASSERT_FALSE(erase_db_dir(tmp / "plain", EraseScope::kAnyFolder).ok());
  EXPECT_EQ(read_file(tmp / "plain/sub/keep"), "x");
  write_file(tmp / "partial/.managed.json", "[]");
  // 32 lowercase hex digits and a known extension make this a segment file's name, so the folder
  // counts as a database's even without meta.json.
  write_file(tmp / "partial/0123456789abcdef0123456789abcdef.store", "x");
  ASSERT_TRUE(erase_db_dir(tmp / "partial", EraseScope::kAnyFolder).ok());
  EXPECT_FALSE(fs::exists(tmp / "partial")) << "nothing is left in its place";
  write_file(tmp / "file", "x");
  // A regular file is passed over with success, not an error, so callers cannot take ok() as proof
  // that the path is gone.
  ASSERT_TRUE(erase_db_dir(tmp / "file", EraseScope::kAnyFolder).ok());
  EXPECT_EQ(read_file(tmp / "file"), "x");
  ASSERT_TRUE(erase_db_dir(tmp / "missing", EraseScope::kAnyFolder).ok());
  // Unlike the default scope, this one does not create a missing folder.
  EXPECT_FALSE(fs::exists(tmp / "missing"));
}

TEST(DatabaseTest, ClearLeavesAnEmptyOpenDatabase) {
  TempDir tmp;
  auto db = Database::open(tmp / "db", true);
  ASSERT_TRUE(db.ok());
  write_file(tmp / "db/attachments/a", "x");
  ASSERT_TRUE(db->clear().ok());
  EXPECT_FALSE(fs::exists(tmp / "db/attachments"));
  EXPECT_TRUE(fs::is_regular_file(tmp / "db/meta.json"));
  // Clearing again, with no attachments folder, succeeds too.
  ASSERT_TRUE(db->clear().ok());
  // The same Database object is used after two clears, which shows that its index stays usable and
  // holds no segments.
  ASSERT_OK_AND_ASSIGN(auto metas, db->index().searchable_segment_metas());
  EXPECT_TRUE(metas.empty());
}

// What a database folder may hold, by name; anything else makes it a user's folder that
// open, clear and erase leave alone.
TEST(DatabaseFolderTest, OnlyTheDatabasesOwnNamesMakeADatabaseFolder) {
  // The rows marked false are near misses: uppercase hex digits, an unknown extension, a .del file
  // whose middle part is not a number, too few digits, and a suffix after meta.json.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"meta.json", true},
      {".managed.json", true},
      {".vorlane-writer.lock", true},
      {".vorlane-meta.lock", true},
      {".some-older-writer.lock", true},
      {".tmpA1b2C3", true},
      {"0123456789abcdef0123456789abcdef.idx", true},
      {"0123456789abcdef0123456789abcdef.pos", true},
      {"0123456789abcdef0123456789abcdef.fast", true},
      {"0123456789abcdef0123456789abcdef.fieldnorm", true},
      {"0123456789abcdef0123456789abcdef.term", true},
      {"0123456789abcdef0123456789abcdef.store", true},
      {"0123456789abcdef0123456789abcdef.store.temp", true},
      {"0123456789abcdef0123456789abcdef.42.del", true},
      {"attachments", true},
      {"thesis.tex", false},
      {"photos", false},
      {"0123456789ABCDEF0123456789ABCDEF.idx", false},
      {"0123456789abcdef0123456789abcdef.txt", false},
      {"0123456789abcdef0123456789abcdef.x.del", false},
      {"0123456789abcdef.idx", false},
      {".bashrc", false},
      {"meta.json.bak", false},
  };
  for (const auto& [name, own] : cases) {
    SCOPED_TRACE(name);
    // A new folder for every name keeps one planted file from deciding the result of the next
    // case.
    TempDir tmp;
    ASSERT_TRUE(Database::open(tmp / "db", true).ok());
    // For "meta.json" this overwrites the real index file with garbage, and for "attachments" it
    // puts a file where a folder would be. Both must still pass the check, which goes by name.
    write_file(tmp / "db" / name, "x");
    const Result<DbDirState> state = check_db_dir(tmp / "db");
    EXPECT_EQ(state.ok(), own);
    const Result<Database> opened = Database::open(tmp / "db", true);
    // A database file of garbage may fail to open, but never as a stranger's folder.
    const bool refused = !opened.ok() && opened.error().to_string().starts_with("refusing to use");
    // Comparing the start of the message separates a refusal from other failures: an own name may
    // fail to open, but not for this reason.
    EXPECT_EQ(refused, !own);
    if (!own) {
      EXPECT_EQ(opened.error().to_string(), "refusing to use \"" + (tmp / "db").string() +
                                                "\" as a database folder: it holds \"" + name +
                                                "\", which no database has");
      EXPECT_FALSE(erase_db_dir(tmp / "db", EraseScope::kAnyFolder).ok());
      EXPECT_EQ(read_file(tmp / "db" / name), "x");
    }
  }
  // With no foreign name involved, the check succeeds and its value tells a missing path, an empty
  // folder and a regular file apart.
  TempDir tmp;
  EXPECT_EQ(check_db_dir(tmp / "missing").value(), DbDirState::kMissing);
  EXPECT_EQ(check_db_dir(tmp.path()).value(), DbDirState::kEmpty);
  write_file(tmp / "file", "x");
  EXPECT_EQ(check_db_dir(tmp / "file").value(), DbDirState::kNotAFolder);
}

TEST(DatabaseFolderTest, ClearOfAFolderWithAForeignFileChangesNothing) {
  TempDir tmp;
  auto db = Database::open(tmp / "db", true);
  ASSERT_TRUE(db.ok());
  write_file(tmp / "db/attachments/a", "x");
  write_file(tmp / "db/notes.txt", "mine");
  // The names must be checked before the first deletion. Otherwise the attachment or the index
  // could be gone by the time notes.txt is met.
  const Result<void> cleared = db->clear();
  ASSERT_FALSE(cleared.ok());
  EXPECT_THAT(cleared.error().to_string(), ::testing::HasSubstr("\"notes.txt\""));
  EXPECT_EQ(read_file(tmp / "db/notes.txt"), "mine");
  EXPECT_EQ(read_file(tmp / "db/attachments/a"), "x");
  EXPECT_TRUE(fs::is_regular_file(tmp / "db/meta.json"));
  EXPECT_TRUE(db->search("", 0, 1, Sort()).ok()) << "the database still serves";
}

TEST(AttachmentTest, KeyIsTheHexSha256OfSourceSlashName) {
  EXPECT_EQ(attachment_key("", ""),
            "8a5edab282632443219e051e4ade2d1d5bbc671c781051bf1437897cbdfea0f1");
  EXPECT_EQ(attachment_key("mastodon", "media_attachments/a.png"),
            "34ddffde846e0eb05b2d8efe92b61eb4de98e7a4e0810c190a48821cf6339b10");
}

TEST(AttachmentTest, GetReadsTheKeyedFileOrNamesTheMissingOne) {
  TempDir tmp;
  auto db = Database::open(tmp / "db", true);
  ASSERT_TRUE(db.ok());
  // The file is stored under its key, not its name, so the slash in "m/a.png" makes no subfolder.
  write_file(db->attachments_dir() / attachment_key("mastodon", "m/a.png"), "PNG");
  auto bytes = db->get_attachment("mastodon", "m/a.png");
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "PNG");
  // The lookup goes by key here too, but the error quotes the name that was asked for, since the
  // key would tell a reader nothing.
  auto missing = db->get_attachment("mastodon", "../../etc/passwd");
  ASSERT_FALSE(missing.ok());
  EXPECT_THAT(missing.error().to_string(),
              ::testing::StartsWith("couldnt open attachment ../../etc/passwd: "));
}

TEST(DirSizeTest, SumsFilesRecursively) {
  TempDir tmp;
  auto empty = dir_size(tmp.path());
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, 0u);
  write_file(tmp / "a", "12345");
  write_file(tmp / "sub/b", "123");
  auto total = dir_size(tmp.path());
  ASSERT_TRUE(total.ok());
  // Five bytes in "a" and three in "sub/b" make 8; the folder itself adds nothing.
  EXPECT_EQ(*total, 8u);
  // A missing path is an error, so it cannot be mistaken for an empty folder of size 0.
  EXPECT_FALSE(dir_size(tmp / "missing").ok());
}

}  // namespace
}  // namespace app
