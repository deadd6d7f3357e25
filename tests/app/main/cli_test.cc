/*
 * Runs the real program as a user or script would and checks its exit status, its two output
 * streams and the files it leaves behind. Most tests share one pattern: a fresh home folder, small
 * archives written into it, an import, then a search, export or install whose result is compared
 * with the records put in. What a run stores in the database is what later runs of the same test
 * read, so the order of the runs matters. Tests of progress lines and line widths run the program
 * inside a pseudo-terminal and replay what it wrote. A few tests at the end and around the desktop
 * entry call the parsing and quoting functions directly.
 */
#include "main/cli.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <date/date.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/input/input_test_util.h"
#include "common/json.h"
#include "main/install.h"
#include "main/start.h"
#include "main/terminal_text.h"
#include "support/process.h"
#include "support/test_support.h"

namespace app {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing_input::read_file;
using testing_input::read_zip_with_python;
using testing_input::ReadZipEntry;
using testing_support::ProcessResult;
using testing_support::TempDir;

// The help must begin with this text byte for byte, the empty first line included. The first
// command shown in it is also cut out of the help and run by a later test.
constexpr const char* kAboutText =
    "\na Thing to search in archived Posts\n\n# import a mastodon archive\n"
    "  ./fennrake import archive.tar.gz\n# start the web ui (it's nice)\n"
    "  ./fennrake serve --listen 127.0.0.1:29804 --open\n  or just ./fennrake\n"
    "# cli search (it's not great but it exists)\n  ./fennrake search cats\n";

// Runs the real binary with HOME in a temporary folder and no XDG or database variables,
// so nothing outside the test's folder is touched.
class FennrakeBinary : public ::testing::Test {
 protected:
  // `emplace` leaves a key alone that is already there, so a value given by the test wins over
  // these defaults. The install test with a relative HOME depends on that. The home folder is also
  // where the program runs, so relative paths in `args` end up inside it.
  ProcessResult run(const std::vector<std::string>& args,
                    std::map<std::string, std::string> env = {}, const std::string& input = "") {
    env.emplace("HOME", home_.path().string());
    env.emplace("XDG_CONFIG_HOME", "");
    env.emplace("XDG_DATA_HOME", "");
    env.emplace("FR_DB_PATH", "");
    env.emplace("FENNRAKE_LOG", "");
    return testing_support::run_process(FENNRAKE_BINARY, args, env, input, home_.path().string());
  }
  // The same through /bin/sh: `script` runs with the binary as $0 and `args` as $@.
  ProcessResult run_in_shell(const std::string& script, const std::vector<std::string>& args) {
    // The word after the script becomes $0 and the rest $@. A script can therefore set limits or
    // signal handling in the shell and then exec the binary, which inherits them.
    std::vector<std::string> sh_args = {"-c", script, FENNRAKE_BINARY};
    sh_args.insert(sh_args.end(), args.begin(), args.end());
    const std::map<std::string, std::string> env = {{"HOME", home_.path().string()},
                                                    {"XDG_CONFIG_HOME", ""},
                                                    {"XDG_DATA_HOME", ""},
                                                    {"FR_DB_PATH", ""},
                                                    {"FENNRAKE_LOG", ""}};
    return testing_support::run_process("/bin/sh", sh_args, env, "", home_.path().string());
  }
  std::filesystem::path home() const { return home_.path(); }

 private:
  // GoogleTest makes a new fixture object for each test, so each one starts with an empty home and
  // no database.
  TempDir home_;
};

TEST_F(FennrakeBinary, HelpPrintsTheAboutTextAndEverySubcommand) {
  const ProcessResult r = run({"--help"});
  EXPECT_EQ(r.exit_code, 0);
  // `rfind` with position 0 can only match at the very start, which makes this a test for a
  // prefix.
  EXPECT_EQ(r.out.rfind(kAboutText, 0), 0u) << r.out;
  for (const char* sub : {"import", "search", "serve", "install", "export", "help"}) {
    EXPECT_THAT(r.out, HasSubstr(sub));
  }
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(run({"help"}).out, r.out);
  const ProcessResult sub = run({"help", "import"});
  EXPECT_EQ(sub.exit_code, 0);
  EXPECT_THAT(sub.out, HasSubstr("recreate daily counts"));
}

TEST_F(FennrakeBinary, VersionIsOnEverySubcommand) {
  // The version is answered before the rest of the command line is judged: "search" and "export"
  // without their argument are usage errors in the next test, yet here they succeed.
  const std::vector<std::vector<std::string>> cases = {
      {"-V"}, {"--version"}, {"import", "--version"}, {"search", "-V"}, {"export", "-V"}};
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const ProcessResult r = run(args);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "fennrake 0.16.0\n");
  }
}

TEST_F(FennrakeBinary, UsageErrorsGoToStandardErrorWithStatusOne) {
  // Covers missing and surplus arguments, unknown names, and the top-level option --db-path placed
  // after its subcommand. Standard output must stay empty, so that a script reading it does not
  // take a message for a result.
  const std::vector<std::vector<std::string>> cases = {
      {"import", "--recreate", "x.zip"},  // top-level options only before the subcommand
      {"search"},
      {"search", "a", "b"},
      {"export"},
      {"--bogus"},
      {"serve", "--db-path", "x"},
      {"frobnicate"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const ProcessResult r = run(args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, HasSubstr("error"));
  }
}

TEST_F(FennrakeBinary, DatabasePathRules) {
  const auto config_db = home() / "cfg/fennrake/db";
  const auto data_db = home() / "data/fennrake/db";
  // Both variables are set in all runs of this test, so what changes the choice is which folder
  // exists and whether an option or FR_DB_PATH is given.
  const std::map<std::string, std::string> xdg = {{"XDG_CONFIG_HOME", (home() / "cfg").string()},
                                                  {"XDG_DATA_HOME", (home() / "data").string()}};

  // The data folder when the older configuration location does not exist.
  run({"import"}, xdg);
  EXPECT_TRUE(std::filesystem::is_directory(data_db));

  // The older configuration location wins when it exists.
  std::filesystem::create_directories(config_db);
  // Removed so that the check at the end of this step means something: the folder would be back if
  // the program had still chosen it.
  std::filesystem::remove_all(data_db);
  const ProcessResult old = run({"-l", "debug", "import"}, xdg);
  EXPECT_THAT(old.err, HasSubstr(config_db.string() + "\" found, using as the db dir"));
  EXPECT_FALSE(std::filesystem::exists(data_db));

  // The option wins over the variable.
  auto env = xdg;
  // The older configuration folder still exists here, so the last run also shows that the variable
  // wins over it. The run with the option comes first, because from_env must not exist yet when
  // its absence is checked.
  env["FR_DB_PATH"] = (home() / "from_env").string();
  run({"--db-path", (home() / "from_option").string(), "import"}, env);
  EXPECT_TRUE(std::filesystem::is_directory(home() / "from_option"));
  EXPECT_FALSE(std::filesystem::exists(home() / "from_env"));
  run({"import"}, env);
  EXPECT_TRUE(std::filesystem::is_directory(home() / "from_env"));
}

// Archives for the import commands: a Mastodon zip with two posts and a boost, a Twitter
// zip with two tweets, and a file that is no archive at all.
struct ImportFixture {
  std::string mastodon_path;
  std::string twitter_path;
  std::string broken_path;
  std::vector<std::string> newest_first;  // the "source" records of every post
};

// Writes the three files and returns their paths with the posts in search order: the boost of 7
// November 2022, the notes of 6 and 5 November, then the tweets of 2019 and 2018. Tests address
// posts by their index in that list, so a changed date or order here changes their expected
// output.
ImportFixture write_archives(const std::filesystem::path& dir) {
  using namespace testing_input;
  const std::string note1 = mastodon_note(101, "2022-11-05T12:34:56Z", "first");
  const std::string note2 = mastodon_note(102, "2022-11-06T12:34:56Z", "second");
  const std::string boost = mastodon_boost(7, "2022-11-07T00:00:00Z", "https://o.example/@bob/5");
  const std::string tweet1 = twitter_tweet(1001, "Wed Oct 10 20:19:24 +0000 2018", "one");
  const std::string tweet2 = twitter_tweet(1002, "Thu Oct 10 20:19:24 +0000 2019", "two");
  ImportFixture f{(dir / "a.zip").string(),
                  (dir / "b.zip").string(),
                  (dir / "broken.tar.gz").string(),
                  {boost, note2, note1, tweet2, tweet1}};
  // The one media file is what the tests later see as "1 attachment stored" and as the database's
  // attachments folder.
  write_file(
      f.mastodon_path,
      build_zip({{.name = "outbox.json",
                  .data = mastodon_outbox({mastodon_create(note1), mastodon_create(note2), boost})},
                 {.name = "media_attachments/x.png", .data = "png"}}));
  write_file(f.twitter_path,
             build_zip({{.name = "data/tweets.js", .data = twitter_tweets_js({tweet1, tweet2})}}));
  // The name promises a compressed tar file and the content is plain text, so the import gets as
  // far as opening it and then fails.
  write_file(f.broken_path, "not gzip at all");
  return f;
}

// Counts the places where `part` starts. The search goes on one character after each hit, so
// overlapping hits count too: "aa" is found twice in "aaa".
size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++n;
  return n;
}

TEST_F(FennrakeBinary, RecreateDeletesADatabaseButNeverAFileOrAUsersFolder) {
  const ImportFixture f = write_archives(home());
  const auto db = home() / "db";
  ASSERT_EQ(run({"--db-path", db.string(), "import", f.mastodon_path}).exit_code, 0);
  // Checked before the folder is cleared, as its absence afterwards would otherwise prove nothing.
  ASSERT_TRUE(std::filesystem::exists(db / "attachments"));
  // With no archive to import, --recreate leaves an empty database, so the search that follows
  // must print nothing.
  const ProcessResult r = run({"--recreate", "--db-path", db.string(), "import"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("clearing db at \"" + db.string() + "\""));
  EXPECT_FALSE(std::filesystem::exists(db / "attachments"));
  EXPECT_EQ(run({"--db-path", db.string(), "search", ""}).out, "");

  const auto file = home() / "plain_file";
  // The stream is a temporary, closed at the end of the statement, so the text is on disk before
  // the program starts.
  std::ofstream(file) << "keep me";
  const ProcessResult on_file = run({"--recreate", "--db-path", file.string(), "import"});
  EXPECT_THAT(on_file.err, Not(HasSubstr("clearing db")));
  std::ifstream in(file);
  std::string content;
  std::getline(in, content);
  EXPECT_EQ(content, "keep me");
}

// A folder that holds a user's files is never made a database, cleared or deleted, even
// when it also holds a database: the program stops and names it.
TEST_F(FennrakeBinary, AFolderOfOtherFilesIsRefusedAndLeftAsItIs) {
  const ImportFixture f = write_archives(home());
  const auto photos = home() / "photos";
  std::filesystem::create_directories(photos / "2019");
  testing_input::write_file(photos / "thesis.tex", "\\documentclass{article}");
  testing_input::write_file(photos / "2019/a.jpg", "jpg");
  const auto with_db = home() / "db_and_notes";
  ASSERT_EQ(run({"--db-path", with_db.string(), "import", f.mastodon_path}).exit_code, 0);
  testing_input::write_file(with_db / "notes.txt", "mine");
  const std::string refusal = "Error: refusing to use \"";
  struct Case {
    std::vector<std::string> args;
    std::filesystem::path folder;
    std::string name;  // the file the error names: the first foreign one by name
  };
  // The two folders cover both ways to go wrong: one has no database at all, the other has a real
  // one with a single foreign file beside it. A plain import and a search must refuse as firmly as
  // --recreate does.
  const std::vector<Case> cases = {
      {{"--recreate", "--db-path", photos.string(), "import"}, photos, "2019"},
      {{"--db-path", photos.string(), "import"}, photos, "2019"},
      {{"--db-path", photos.string(), "search", ""}, photos, "2019"},
      {{"--recreate", "--db-path", with_db.string(), "import"}, with_db, "notes.txt"},
      {{"--db-path", with_db.string(), "import", f.twitter_path}, with_db, "notes.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::set<std::string> before;
    for (const auto& e : std::filesystem::recursive_directory_iterator(c.folder))
      before.insert(e.path().string());
    // The input would say yes to an offer to erase. An empty standard output shows that no
    // question was asked, so the answer could do no damage.
    const ProcessResult r = run(c.args, {}, "y\n");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "") << "no offer to erase a folder of other files";
    EXPECT_THAT(r.err,
                HasSubstr(refusal + c.folder.string() + "\" as a database folder: it holds \"" +
                          c.name + "\", which no database has"));
    std::set<std::string> after;
    for (const auto& e : std::filesystem::recursive_directory_iterator(c.folder))
      after.insert(e.path().string());
    // This compares names only, which shows that nothing was added or removed. The contents of the
    // user's two text files are compared after the loop.
    EXPECT_EQ(after, before);
  }
  EXPECT_EQ(read_file(photos / "thesis.tex"), "\\documentclass{article}");
  EXPECT_FALSE(std::filesystem::exists(photos / "meta.json"));
  EXPECT_EQ(read_file(with_db / "notes.txt"), "mine");
}

TEST_F(FennrakeBinary, UnopenableDatabaseAsksOnceThenGivesUp) {
  const auto file = home() / "not_a_db";
  std::ofstream(file) << "x";
  // A regular file stands where the folder should be. The question goes to standard output and the
  // reasons to standard error, and after one "no" the program ends without asking again.
  const ProcessResult r = run({"--db-path", file.string(), "import"}, {}, "no\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out,
            "could not open database; do you want to delete and recreate it?\n"
            "(!) it will forget all previously indexed content\n"
            "(type y and press enter to erase, anything else or Ctrl-C to quit)\n> ");
  EXPECT_THAT(r.err, HasSubstr("failed to open database in"));
  EXPECT_THAT(r.err, HasSubstr("failed to initialize db: "));
  EXPECT_THAT(r.err, HasSubstr("Error: no database could be opened\n"));
}

TEST_F(FennrakeBinary, BrokenDatabaseIsErasedOnlyAfterYes) {
  // Spaces and line ends around the answer are dropped, so " Y\r\n" counts as yes, but "yes" does
  // not. The empty input stands for a closed standard input, which must not erase either.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"y\n", true}, {" Y\r\n", true}, {"yes\n", false}, {"", false}};
  for (const auto& [answer, erases] : cases) {
    SCOPED_TRACE(::testing::PrintToString(answer));
    const auto db = home() / "broken";
    std::filesystem::remove_all(db);
    // Built anew for each answer, since a yes erases it. Both file names must pass as a database's
    // own, or the program would refuse the folder instead of asking. The broken meta.json makes
    // opening fail, and the .store file shows afterwards whether anything was erased.
    std::filesystem::create_directories(db);
    std::ofstream(db / "meta.json") << "{ not json";
    std::ofstream(db / "0123456789abcdef0123456789abcdef.store") << "x";
    const ProcessResult r = run({"--db-path", db.string(), "import"}, {}, answer);
    EXPECT_THAT(r.out, HasSubstr("do you want to delete and recreate it?"));
    if (erases) {
      EXPECT_EQ(r.exit_code, 0) << r.err;
      EXPECT_FALSE(std::filesystem::exists(db / "0123456789abcdef0123456789abcdef.store"));
    } else {
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_THAT(r.err, HasSubstr("Error: no database could be opened"));
      EXPECT_TRUE(std::filesystem::exists(db / "0123456789abcdef0123456789abcdef.store"));
    }
  }
}

TEST_F(FennrakeBinary, ImportSkipsABrokenArchiveAndSearchPrintsTheRecordsNewestFirst) {
  const ImportFixture f = write_archives(home());
  const std::string db = (home() / "db").string();
  std::string expected;
  for (const std::string& source : f.newest_first)
    expected += source + "\n";

  // The broken archive stands in the middle, so the result shows both that earlier work is kept
  // and that the program goes on to the next path.
  const ProcessResult imported =
      run({"--db-path", db, "import", f.mastodon_path, f.broken_path, f.twitter_path});
  EXPECT_EQ(imported.exit_code, 1) << "a script must see that one path failed";
  EXPECT_EQ(imported.out, "");
  for (const std::string& path : {f.mastodon_path, f.broken_path, f.twitter_path}) {
    EXPECT_THAT(imported.err, HasSubstr("importing \"" + path + "\""));
  }
  EXPECT_EQ(count_of(imported.err, "import failed"), 1u) << imported.err;
  EXPECT_THAT(imported.err, HasSubstr("\"" + f.broken_path + "\": import failed: "));
  EXPECT_EQ(imported.err.find('\r'), std::string::npos) << "no progress bar off a terminal";
  // The end: one line per path, in order, then the error.
  const std::string summary =
      "\"" + f.mastodon_path +
      "\": 3 posts added, 0 already present, 0 skipped with a warning; 1 attachment stored; "
      "0 media missing from the archive\n\"" +
      f.broken_path + "\": failed, nothing added (";
  EXPECT_THAT(imported.err, HasSubstr(summary)) << imported.err;
  // Nothing may follow the error line, so a user finds the outcome at the bottom of a long log.
  // The counts also fix the wording: "1 attachment" but "0 attachments".
  EXPECT_TRUE(imported.err.ends_with(
      "\"" + f.twitter_path +
      "\": 2 posts added, 0 already present, 0 skipped with a warning; 0 attachments stored; "
      "0 media missing from the archive\nError: 1 of 3 archives could not be imported\n"))
      << imported.err;

  const ProcessResult first = run({"--db-path", db, "search", ""});
  EXPECT_EQ(first.exit_code, 0) << first.err;
  // The Twitter archive was imported last but its posts come last here as well, so the order
  // follows the posts' times and not the order of import.
  EXPECT_EQ(first.out, expected);

  // Importing the same archives again adds nothing, boosts included.
  const ProcessResult again = run({"--db-path", db, "import", f.twitter_path, f.mastodon_path});
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_THAT(again.err, Not(HasSubstr("import failed")));
  EXPECT_THAT(again.err,
              HasSubstr("\"" + f.mastodon_path + "\": 0 posts added, 3 already present"));
  EXPECT_EQ(run({"--db-path", db, "search", ""}).out, expected);

  // Without any search option a query that cannot be parsed is only reported, and the status stays
  // 0. The test of bad option values below shows the stricter case.
  const ProcessResult bad = run({"--db-path", db, "search", "(a"});
  EXPECT_EQ(bad.exit_code, 0);
  EXPECT_EQ(bad.out, "");
  EXPECT_THAT(bad.err, HasSubstr("search failed: failed to parse query: Syntax Error: (a"));
}

TEST_F(FennrakeBinary, ImportWithoutPathsSucceedsAndFailedPathsGiveStatusOne) {
  const ImportFixture f = write_archives(home());
  const std::string db = (home() / "db").string();
  const ProcessResult none = run({"--db-path", db, "import"});
  EXPECT_EQ(none.exit_code, 0) << none.err;
  // An import without paths still creates the database.
  EXPECT_TRUE(std::filesystem::exists(home() / "db/meta.json"));
  // One path exists with unusable content and the other does not exist. Both count as failed
  // archives, and neither leaves a post behind.
  const ProcessResult broken =
      run({"--db-path", db, "import", f.broken_path, (home() / "absent.zip").string()});
  EXPECT_EQ(broken.exit_code, 1);
  EXPECT_EQ(count_of(broken.err, "import failed"), 2u) << broken.err;
  EXPECT_EQ(count_of(broken.err, "failed, nothing added"), 2u) << broken.err;
  EXPECT_THAT(broken.err, HasSubstr("Error: 2 of 2 archives could not be imported\n"));
  EXPECT_EQ(run({"--db-path", db, "search", ""}).out, "");
}

// A FIFO named like an archive has no writer here: an import that opened it as a file
// would wait for good. It fails at once, and the next path is imported.
TEST_F(FennrakeBinary, ImportRefusesAFifoOrFolderAndGoesOn) {
  const ImportFixture f = write_archives(home());
  const std::string db = (home() / "db").string();
  const std::filesystem::path fifo = home() / "x.zip";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::filesystem::path folder = home() / "folder.tar.gz";
  std::filesystem::create_directory(folder);
  const ProcessResult r =
      run({"--db-path", db, "import", fifo.string(), folder.string(), f.twitter_path});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.err,
              HasSubstr("\"" + fifo.string() + "\": failed, nothing added (failed to open \"" +
                        fifo.string() + "\": not a regular file)"));
  EXPECT_THAT(r.err,
              HasSubstr("\"" + folder.string() + "\": failed, nothing added (failed to open"));
  EXPECT_THAT(r.err, HasSubstr("\"" + f.twitter_path + "\": 2 posts added"));
  EXPECT_THAT(r.err, HasSubstr("Error: 2 of 3 archives could not be imported"));
  // The FIFO must still be there, neither replaced nor removed by the refused import.
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
}

// The options for scripts, on the five posts of the fixture (newest first: the boost,
// "second", "first", then the two tweets).
TEST_F(FennrakeBinary, SearchOptionsChooseThePageTheOrderAndTheForm) {
  const ImportFixture f = write_archives(home());
  const std::string db = (home() / "db").string();
  ASSERT_EQ(run({"--db-path", db, "import", f.mastodon_path, f.twitter_path}).exit_code, 0);
  const std::vector<std::string>& all = f.newest_first;
  // Joins the chosen records as the search prints them, each followed by a newline, so the
  // expected pages can be written as indexes into the newest-first list.
  auto lines = [](std::vector<std::string> records) {
    std::string text;
    for (const std::string& r : records)
      text += r + "\n";
    return text;
  };
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  // An offset equal to the number of posts gives an empty page and no error. The largest 64-bit
  // number is accepted for both options, and as an offset it must give an empty page even though
  // adding a limit to it would wrap round to a small number. --count ignores the page: "second OR
  // first" counts 2 with a limit of 1. --json prints nothing when nothing matches, not an empty
  // list.
  const std::vector<Case> cases = {
      {{"--limit", "2", ""}, lines({all[0], all[1]})},
      {{"--offset", "3", ""}, lines({all[3], all[4]})},
      {{"--offset", "1", "--limit", "1", ""}, lines({all[1]})},
      {{"--offset", "5", ""}, ""},
      {{"--offset", "18446744073709551615", ""}, ""},
      {{"--limit", "18446744073709551615", ""}, lines(all)},
      {{"--sort", "time_asc", ""}, lines({all[4], all[3], all[2], all[1], all[0]})},
      {{"--sort", "time", "--limit", "1", ""}, lines({all[0]})},
      {{"--count", ""}, "5\n"},
      {{"--count", "--limit", "1", "second OR first"}, "2\n"},
      {{"--count", "nothing_matches_this"}, "0\n"},
      {{"--json", "nothing_matches_this"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::vector<std::string> args = {"--db-path", db, "search"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProcessResult r = run(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_THAT(r.err, Not(HasSubstr("showing")));
  }

  // Media order: every post of the fixture has no attachment, so all five come, in some
  // order.
  EXPECT_EQ(count_of(run({"--db-path", db, "search", "--sort", "media_asc", ""}).out, "\n"), 5u);

  // JSON: one object per line, the members of a web search result, the record nested.
  const ProcessResult json = run({"--db-path", db, "search", "--json", "--limit", "3", ""});
  ASSERT_EQ(json.exit_code, 0) << json.err;
  std::istringstream json_lines(json.out);
  std::vector<std::string> got;
  for (std::string line; std::getline(json_lines, line);)
    got.push_back(line);
  ASSERT_EQ(got.size(), 3u) << json.out;
  // The JSON lines must follow the same order as the raw records, since line i is compared with
  // record i of the fixture.
  for (size_t i = 0; i < got.size(); ++i) {
    auto parsed = JsonDocument::parse(got[i]);
    ASSERT_TRUE(parsed.ok()) << got[i];
    const rapidjson::Value& post = (*parsed)->root();
    // rapidjson keeps members in the order they were written, so comparing vectors fixes the order
    // of the names as well as the names.
    std::vector<std::string> keys;
    for (const auto& m : post.GetObject())
      keys.push_back(m.name.GetString());
    EXPECT_EQ(keys, (std::vector<std::string>{"url", "body", "attachment_count", "attachments",
                                              "source_type", "source", "time", "timef", "privacy",
                                              "summary"}));
    EXPECT_EQ(std::string(post["source_type"].GetString()), "mastodon");
    // The record has to be a nested object and not a string holding JSON. Both sides are then
    // written in compact form, so spacing cannot make them differ.
    ASSERT_TRUE(post["source"].IsObject()) << got[i];
    auto record = JsonDocument::parse(all[i]);
    ASSERT_TRUE(record.ok());
    EXPECT_EQ(to_compact_json(post["source"]), to_compact_json((*record)->root()));
  }
}

TEST_F(FennrakeBinary, SearchOptionsRefuseBadValuesAndReportBadQueries) {
  const std::string db = (home() / "db").string();
  // Zero is refused as a limit, though it is a valid offset below. Sort names are case-sensitive,
  // and 99999999999999999999 lies above the largest 64-bit number, 18446744073709551615, so it has
  // to be refused and not wrapped. Each error must name the option it is about.
  const std::vector<std::vector<std::string>> usage_errors = {
      {"--limit", "0", "x"},   {"--limit", "-1", "x"},
      {"--limit", "ten", "x"}, {"--limit", "1e3", "x"},
      {"--offset", "-3", "x"}, {"--offset", "x", "x"},
      {"--sort", "TIME", "x"}, {"--sort", "-time", "x"},
      {"--sort", "", "x"},     {"--limit", "99999999999999999999", "x"},
  };
  for (const auto& options : usage_errors) {
    SCOPED_TRACE(::testing::PrintToString(options));
    std::vector<std::string> args = {"--db-path", db, "search"};
    args.insert(args.end(), options.begin(), options.end());
    const ProcessResult r = run(args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, HasSubstr(options[0])) << r.err;
  }
  // With an option a bad query is an error a script can see; without, only a warning.
  for (const char* option : {"--json", "--count", "--limit=5", "--offset=0"}) {
    SCOPED_TRACE(option);
    const ProcessResult r = run({"--db-path", db, "search", option, "(a"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, HasSubstr("Error: failed to parse query: Syntax Error: (a"));
  }
  EXPECT_EQ(run({"--db-path", db, "search", "(a"}).exit_code, 0);
}

// Every date word counts the posts of the timef range it stands for, on an archive that
// spreads posts over ten years; relative words count back from the day the test runs.
TEST_F(FennrakeBinary, DateWordsCountTheSamePostsAsTheirTimefRanges) {
  const std::string archive = (home() / "gen.zip").string();
  // The fixed seed makes the generator's choices repeatable, so a date word that finds posts in
  // one run finds them in the next.
  ASSERT_TRUE(testing_input::run_generator(
      {"mastodon-zip", archive, "--posts", "3000", "--seed", "30", "--media-every", "0"}));
  const std::string db = (home() / "db").string();
  ASSERT_EQ(run({"--db-path", db, "import", archive}).exit_code, 0);
  auto count = [&](const std::string& query) {
    const ProcessResult r = run({"--db-path", db, "search", "--count", query});
    EXPECT_EQ(r.exit_code, 0) << query << ": " << r.err;
    return r.out;
  };
  const date::sys_days today = date::floor<date::days>(std::chrono::system_clock::now());
  const std::string back_3000 = date::format("%Y%m%d", today - date::days(3000));
  // 100 months are 8 years and 4 months. A day the earlier month lacks runs over into the next one
  // when converted to `sys_days`: from 31 October 2024 the subtraction gives 31 June 2016, which
  // becomes 1 July.
  const std::string back_100m =
      date::format("%Y%m%d", date::sys_days(date::year_month_day(today) - date::months(100)));
  // The ranges are half open: "[" includes its day and "}" excludes it. The upper bound is thus
  // the day after the last one meant, so the leap day 2016-02-29 ends at 20160301 and a range up
  // to 2015-01-03 ends at 20150104. A bare year or month as the end stands for all of it.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"date:2015", "timef:[20150101 TO 20160101}"},
      {"date:2016-02", "timef:[20160201 TO 20160301}"},
      {"date:2016-02-29", "timef:[20160229 TO 20160301}"},
      {"date:2014-12..2015-01-03", "timef:[20141201 TO 20150104}"},
      {"date:2013-03..2014-05-10", "timef:[20130301 TO 20140511}"},
      {"date:2020..", "timef:>=20200101"},
      {"date:..2012-06", "timef:<20120701"},
      {"date:3000d..", "timef:>=" + back_3000},
      {"date:100m..", "timef:>=" + back_100m},
      {"tea date:2019..2020", "tea timef:[20190101 TO 20210101}"},
      {"date:2014 -flags:boost", "timef:[20140101 TO 20150101} -flags:boost"},
      {"* -date:2012..2020", "* -timef:[20120101 TO 20210101}"},
  };
  for (const auto& [words, range] : cases) {
    const std::string n = count(words);
    EXPECT_EQ(n, count(range)) << words;
    // Two empty answers would be equal too, so a count of zero would make the comparison above
    // worthless.
    EXPECT_NE(n, "0\n") << words << " should find posts in this archive";
  }
  // The month is rejected by name and number and with status 1, not read as some other date or as
  // ordinary words.
  const ProcessResult bad = run({"--db-path", db, "search", "--count", "date:2023-13"});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_THAT(bad.err,
              HasSubstr("failed to parse query: invalid date \"2023-13\": there is no month 13"));
  const ProcessResult reversed = run({"--db-path", db, "search", "--count", "date:2023..2021"});
  EXPECT_THAT(reversed.err, HasSubstr("invalid date range \"2023..2021\""));
}

// An address finds the same posts whether it is quoted or not and whether it names the
// field or not; words around it still count.
TEST_F(FennrakeBinary, AddressesFindTheirPostsQuotedOrNot) {
  const ImportFixture f = write_archives(home());
  const std::string db = (home() / "db").string();
  ASSERT_EQ(run({"--db-path", db, "import", f.mastodon_path, f.twitter_path}).exit_code, 0);
  // Index 2 is the note with id 101, the post the address below belongs to.
  const std::string first = f.newest_first[2] + "\n";
  const std::string address = "https://m.example/@alice/101";
  // The address is one more condition beside the words: with "first" it still finds its post, with
  // "second" nothing. An address must match whole, so ".../10" does not find ".../101". The last
  // query gives the newer post first, whatever the order in the query.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {address, first},
      {"\"" + address + "\"", first},
      {"url:" + address, first},
      {"url:\"" + address + "\"", first},
      {"first " + address, first},
      {"(" + address + ")", first},
      {"second " + address, ""},
      {"source_type:mastodon item_type:post -" + address, f.newest_first[1] + "\n"},
      {"url:https://m.example/@alice/10", ""},
      {address + " OR url:\"https://m.example/@alice/102\"", f.newest_first[1] + "\n" + first},
  };
  for (const auto& [query, out] : cases) {
    const ProcessResult r = run({"--db-path", db, "search", query});
    EXPECT_EQ(r.exit_code, 0) << query;
    EXPECT_THAT(r.err, Not(HasSubstr("failed"))) << query;
    EXPECT_EQ(r.out, out) << query;
  }
}

// The bare command prints at most 10000 posts and says on standard error when it cut the
// answer; --limit gets them all.
TEST_F(FennrakeBinary, SearchSaysWhenItsLimitCutTheAnswer) {
  using namespace testing_input;
  std::vector<std::string> items;
  // 10001 posts is one more than the default limit, the smallest number that gets cut.
  for (uint64_t i = 0; i < 10001; ++i) {
    items.push_back(mastodon_create(mastodon_note(1000 + i, "2022-11-05T12:34:56Z", "many")));
  }
  const auto archive = home() / "many.zip";
  write_file(archive, build_zip({{.name = "outbox.json", .data = mastodon_outbox(items)}}));
  const std::string db = (home() / "db").string();
  ASSERT_EQ(run({"--db-path", db, "import", archive.string()}).exit_code, 0);

  const ProcessResult cut = run({"--db-path", db, "search", "many"});
  EXPECT_EQ(cut.exit_code, 0);
  EXPECT_EQ(count_of(cut.out, "\n"), 10000u);
  EXPECT_THAT(cut.err, HasSubstr("showing 10000 of 10001 posts; use --limit\n"));
  const ProcessResult json = run({"--db-path", db, "search", "--json", "many"});
  EXPECT_THAT(json.err, HasSubstr("showing 10000 of 10001 posts; use --limit\n"));

  const ProcessResult whole = run({"--db-path", db, "search", "--limit", "20000", "many"});
  EXPECT_EQ(count_of(whole.out, "\n"), 10001u);
  EXPECT_THAT(whole.err, Not(HasSubstr("showing")));
  // Skipping one post leaves exactly 10000, which fit the default limit. Nothing was cut, so no
  // notice may appear even though the limit is reached.
  const ProcessResult rest = run({"--db-path", db, "search", "--offset", "1", "many"});
  EXPECT_EQ(count_of(rest.out, "\n"), 10000u);
  EXPECT_THAT(rest.err, Not(HasSubstr("showing")));
}

// The first example of --help, run as it is shown, with the archive it names.
TEST_F(FennrakeBinary, TheFirstExampleOfTheHelpWorks) {
  const std::string help = run({"--help"}).out;
  const std::string marker = "# import a mastodon archive\n  ./fennrake ";
  const size_t at = help.find(marker);
  ASSERT_NE(at, std::string::npos) << help;
  const size_t start = at + marker.size();
  // Takes the rest of the example's line and splits it at spaces, which gives "import" and
  // "archive.tar.gz". Quotes are not interpreted, so the example must not need any.
  std::istringstream words(help.substr(start, help.find('\n', start) - start));
  std::vector<std::string> args;
  for (std::string w; words >> w;)
    args.push_back(w);
  ASSERT_FALSE(args.empty());

  using namespace testing_input;
  const std::string note = mastodon_note(101, "2022-11-05T12:34:56Z", "first");
  // The last word is taken as the archive's name. The file goes into the home folder, where the
  // program also runs, so the relative name from the help finds it.
  write_file(
      home() / args.back(),
      gzip(build_tar({{.name = "outbox.json", .data = mastodon_outbox({mastodon_create(note)})}})));
  const ProcessResult r = run(args);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // Neither run names a database, so both must settle on the same default folder for the post to
  // be found.
  EXPECT_EQ(run({"search", "first"}).out, note + "\n");
}

// Directory iteration has no defined order, so the names are sorted before tests compare them.
std::vector<std::string> folder_entries(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Compares in blocks: the test program is a few hundred megabytes.
bool same_content(const std::filesystem::path& a, const std::filesystem::path& b) {
  // Files of different sizes are settled here without reading them, so the loop below deals with
  // equal lengths only.
  if (std::filesystem::file_size(a) != std::filesystem::file_size(b)) return false;
  std::ifstream in_a(a, std::ios::binary);
  std::ifstream in_b(b, std::ios::binary);
  std::vector<char> block_a(1 << 20);
  std::vector<char> block_b(1 << 20);
  // The last read usually comes up short and puts the stream in a failed state, but `gcount` still
  // tells how many bytes arrived. They are compared before the loop ends, and the stale rest of
  // the block is not.
  while (in_a && in_b) {
    in_a.read(block_a.data(), std::streamsize(block_a.size()));
    in_b.read(block_b.data(), std::streamsize(block_b.size()));
    if (in_a.gcount() != in_b.gcount() ||
        !std::equal(block_a.begin(), block_a.begin() + in_a.gcount(), block_b.begin()))
      return false;
  }
  return true;
}

// Asks the desktop-file-validate tool for its opinion, so the machine running the tests must have
// it under /usr/bin.
ProcessResult validate_desktop_entry(const std::filesystem::path& path) {
  return testing_support::run_process("/usr/bin/desktop-file-validate", {path.string()});
}

// Install puts the program, its menu entry and its icon where a freedesktop desktop looks
// for them; installing again changes nothing; uninstall removes those three files only.
TEST_F(FennrakeBinary, InstallAndUninstall) {
  const auto bin = home() / ".local/bin";
  const auto program = bin / "fennrake";
  const auto entry = home() / ".local/share/applications/fennrake.desktop";
  const auto icon = home() / ".local/share/icons/hicolor/64x64/apps/fennrake.png";
  const std::string printed =
      program.string() + "\n" + entry.string() + "\n" + icon.string() + "\n";

  // The second round installs over the first and must print the same three paths. The folder check
  // in each round would show a temporary file that was not renamed or removed.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const ProcessResult r = run({"install"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, printed);
    EXPECT_EQ(folder_entries(bin), std::vector<std::string>{"fennrake"}) << "no temporary left";
  }
  EXPECT_TRUE(same_content(program, FENNRAKE_BINARY));
  // Starts the copy itself, which shows that it was installed with permission to run and not just
  // with the right bytes.
  const ProcessResult installed = testing_support::run_process(program.string(), {"--version"});
  EXPECT_EQ(installed.out, "fennrake 0.16.0\n");
  EXPECT_EQ(testing_input::read_file(entry),
            "[Desktop Entry]\nType=Application\nName=fennrake\nComment=Search in archived posts\n"
            "Exec=\"" +
                program.string() + "\"\nIcon=fennrake\nTerminal=false\nCategories=Utility;\n");
  const ProcessResult valid = validate_desktop_entry(entry);
  EXPECT_EQ(valid.exit_code, 0) << valid.out << valid.err;
  // The tool's warnings must be absent too, not only its errors.
  EXPECT_EQ(valid.out + valid.err, "");
  const std::string png = testing_input::read_file(icon);
  ASSERT_GE(png.size(), 24u);
  EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
  // A PNG file starts with an 8-byte signature, then 4 bytes of length and the 4 letters IHDR, so
  // width and height stand at bytes 16 to 23, highest byte first. 0x40 is 64. The explicit length
  // 8 is needed because the text contains zero bytes.
  EXPECT_EQ(png.substr(16, 8), std::string("\0\0\0\x40\0\0\0\x40", 8)) << "64 x 64";

  // Another program in the same folder and the database stay.
  testing_input::write_file(bin / "other", "x");
  const ProcessResult removed = run({"install", "--uninstall"});
  ASSERT_EQ(removed.exit_code, 0) << removed.err;
  EXPECT_EQ(removed.out, "removed " + program.string() + "\nremoved " + entry.string() +
                             "\nremoved " + icon.string() + "\n");
  for (const auto& path : {program, entry, icon})
    EXPECT_FALSE(std::filesystem::exists(path)) << path;
  EXPECT_EQ(folder_entries(bin), std::vector<std::string>{"other"});
  // The install runs left a database in the default data folder, and removing the program must not
  // take the user's posts along.
  EXPECT_TRUE(std::filesystem::exists(home() / ".local/share/fennrake/db/meta.json"));
  // With nothing left to remove, uninstall still succeeds and prints no paths.
  const ProcessResult again = run({"install", "--uninstall"});
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(again.out, "");
}

// A relative --prefix, a folder name the desktop entry must quote, and XDG_DATA_HOME.
TEST_F(FennrakeBinary, InstallToAPrefixWithUnusualCharacters) {
  const auto data = home() / "data";
  const std::map<std::string, std::string> env = {{"XDG_DATA_HOME", data.string()}};
  const ProcessResult r = run({"install", "-p", "my $bin \"100%\""}, env);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto program = home() / "my $bin \"100%\"/fennrake";
  EXPECT_TRUE(std::filesystem::exists(program));
  const auto entry = data / "applications/fennrake.desktop";
  // The path is escaped twice. Quoting puts a backslash before "$" and the inner quotes, and the
  // rules for text values in a desktop entry then double that backslash, so the file holds two. A
  // percent sign is doubled instead, since a single one would start a field code.
  EXPECT_THAT(
      testing_input::read_file(entry),
      HasSubstr("\nExec=\"" + home().string() + "/my \\\\$bin \\\\\"100%%\\\\\"/fennrake\"\n"));
  const ProcessResult valid = validate_desktop_entry(entry);
  EXPECT_EQ(valid.exit_code, 0) << valid.out << valid.err;
  EXPECT_TRUE(std::filesystem::exists(data / "icons/hicolor/64x64/apps/fennrake.png"));
  // Uninstall needs the same prefix and data folder as the install, as that is how it finds the
  // files to remove.
  EXPECT_EQ(run({"install", "-p", "my $bin \"100%\"", "--uninstall"}, env).exit_code, 0);
  EXPECT_FALSE(std::filesystem::exists(program));
  EXPECT_FALSE(std::filesystem::exists(entry));
}

TEST_F(FennrakeBinary, InstallFailsClearlyWhereItCannotWrite) {
  testing_input::write_file(home() / "a_file", "x");
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string message;
  };
  // A regular file stands where a folder is needed, as a parent, as the target itself or as the
  // parent of the data folder. The others are an empty prefix and a HOME that is not absolute,
  // which replaces the fixture's own value.
  const std::vector<Case> cases = {
      {{"install", "-p", (home() / "a_file/bin").string()}, {}, "a_file"},
      {{"install", "-p", (home() / "a_file").string()}, {}, "a_file"},
      {{"install", "-p", ""}, {}, "--prefix"},
      {{"install"}, {{"FR_DB_PATH", (home() / "db").string()}, {"HOME", "relative"}}, "HOME"},
      {{"install", "-p", (home() / "bin").string()},
       {{"XDG_DATA_HOME", (home() / "a_file/data").string()}},
       "a_file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const ProcessResult r = run(c.args, c.env);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_THAT(r.err, HasSubstr("Error: "));
    EXPECT_THAT(r.err, HasSubstr(c.message));
  }
  // A failed install must not have replaced the file that stood in its way.
  EXPECT_EQ(testing_input::read_file(home() / "a_file"), "x");
}

TEST(DesktopExecTest, QuotesAndEscapesThePath) {
  // One backslash in the path becomes four: quoting makes it two, and escaping the text value
  // doubles each of them. Spaces and UTF-8 bytes pass unchanged inside the quotes. A newline or a
  // tab gives no value at all, so a caller has to handle nullopt.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"/usr/bin/fennrake", R"("/usr/bin/fennrake")"},
      {"/a b/f", R"("/a b/f")"},
      {"/a\"b", R"("/a\\"b")"},
      {"/a`b$c", R"("/a\\`b\\$c")"},
      {"/a\\b", R"("/a\\\\b")"},
      {"/100%/f", R"("/100%%/f")"},
      {"/caf\xC3\xA9/f", "\"/caf\xC3\xA9/f\""},
      {"/a\nb", std::nullopt},
      {"/a\tb", std::nullopt},
  };
  for (const auto& [path, exec] : cases) {
    EXPECT_EQ(desktop_exec_value(path), exec) << ::testing::PrintToString(path);
  }
}

// The package's menu entry is the one `fennrake install` writes, naming the program on
// the search path.
TEST(DesktopExecTest, ThePackagedEntryIsTheInstalledOneWithAPlainName) {
  // The comparison is byte for byte, so a change to the text `desktop_entry` produces must be made
  // in the packaged file as well.
  EXPECT_EQ(read_file(std::filesystem::path(FENNRAKE_SOURCE_DIR) / "packaging/fennrake.desktop"),
            desktop_entry("fennrake"));
}

// Every file of an imported database damaged in turn: cut short, its first page zeroed, a
// bit flipped in its middle or in its last byte. The binary then either searches or offers
// to erase the database, never crashes; damage the formats always see (a cut, a zeroed
// footer, a broken footer magic) gets the offer.
TEST_F(FennrakeBinary, DamagedIndexFilesGetTheEraseOfferNeverACrash) {
  const ImportFixture f = write_archives(home());
  const std::filesystem::path clean = home() / "clean";
  ASSERT_EQ(run({"--db-path", clean.string(), "import", f.mastodon_path}).exit_code, 0);
  std::vector<std::string> files;
  // Only plain files are damaged: the attachments folder is skipped, and so are the lock files.
  for (const auto& entry : std::filesystem::directory_iterator(clean)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_regular_file() && !name.ends_with(".lock")) files.push_back(name);
  }
  ASSERT_GE(files.size(), 8u) << "meta.json, .managed.json and a segment's six files";

  int cases = 0;
  int offers = 0;
  for (const std::string& name : files) {
    std::ifstream in(clean / name, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    const bool json = name.ends_with(".json");
    struct Damage {
      std::string what;
      std::string bytes;
      // Marks damage that has to lead to the offer to erase. Without it the program may also
      // search as usual, and the test only asks that it does not crash.
      bool visible;
    };
    // A file of at most 4096 bytes is zeroed whole, its footer included, so that damage must be
    // noticed, while in a longer one the end stays intact. A flipped last bit must be noticed
    // except in the JSON files. A flip in the middle carries no such demand.
    std::vector<Damage> damages = {
        {"cut in half", bytes.substr(0, bytes.size() / 2), true},
        {"first page zeroed", bytes, bytes.size() <= 4096},
        {"middle bit flipped", bytes, false},
        {"last bit flipped", bytes, !json},
    };
    // The entries start as full copies and are damaged here by their index, so the order of the
    // list above must stay in step with these lines. The flips need a file that is not empty.
    std::fill_n(damages[1].bytes.begin(), std::min<size_t>(bytes.size(), 4096), '\0');
    damages[2].bytes[bytes.size() / 2] ^= 0x10;
    damages[3].bytes.back() ^= 0x01;
    for (const Damage& d : damages) {
      SCOPED_TRACE(name + ": " + d.what);
      const std::filesystem::path db = home() / "damaged";
      // Each damage gets its own copy of the clean database, so one run cannot influence the next.
      std::filesystem::remove_all(db);
      std::filesystem::copy(clean, db, std::filesystem::copy_options::recursive);
      std::ofstream(db / name, std::ios::binary | std::ios::trunc) << d.bytes;
      // The answer "n" declines the offer, so a run that makes it has to end with the error
      // checked below and not with a new database.
      const ProcessResult r = run({"--db-path", db.string(), "search", ""}, {}, "n\n");
      ++cases;
      ASSERT_NE(r.exit_code, -1) << "the binary crashed: " << r.err;
      const bool offered =
          r.out.find("do you want to delete and recreate it?") != std::string::npos;
      offers += offered ? 1 : 0;
      if (d.visible) {
        EXPECT_TRUE(offered) << r.err;
      }
      if (offered) {
        EXPECT_THAT(r.err, HasSubstr("Error: no database could be opened"));
      }
    }
  }
  std::printf("%d damaged databases: %d offered the erase, none crashed\n", cases, offers);
}

// Runs the binary with a pseudo-terminal as standard input, output and error, and returns
// everything it wrote there.
std::string run_in_terminal(const std::vector<std::string>& args,
                            const std::map<std::string, std::string>& env,
                            unsigned short columns = 80) {
  // The environment goes in as given, without the defaults of the fixture's `run`, so callers have
  // to set HOME themselves. The arguments are built before the fork, which leaves the child
  // nothing to do but exec.
  const testing_support::ExecArgs exec_args(FENNRAKE_BINARY, args, env);
  int master = -1;
  struct winsize size = {};
  size.ws_row = 24;
  size.ws_col = columns;
  const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) return "forkpty failed";
  // Only the child has pid 0. `exec` must not return there, or the child would run on into the
  // parent's read loop.
  if (pid == 0) exec_args.exec();
  std::string out;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n <= 0) break;  // EIO once the child has closed the terminal
    out.append(buffer, size_t(n));
  }
  ::close(master);
  // The child is waited for only after its output has ended. Waiting first could block for good,
  // since a full terminal buffer stops the child's writes until someone reads them.
  int status = 0;
  ::waitpid(pid, &status, 0);
  return out;
}

// The names in `dir`.
std::set<std::string> listing(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

TEST_F(FennrakeBinary, ExportReplacesTheTargetOnlyWhenItSucceeds) {
  using namespace testing_input;
  const ImportFixture f = write_archives(home());
  const std::string db = (home() / "db").string();
  // A post whose media file makes the export larger than the file size limit below.
  std::string media(200000, '\0');
  // Varied bytes instead of zeros: a long run of zeros could be packed below the limit of 32768
  // bytes, and the failing write further down would not happen. They also make a lost or shifted
  // stretch show up when the exported copy is compared.
  for (size_t i = 0; i < media.size(); ++i) {
    media[i] = char(i * 2654435761u >> 11);
  }
  std::string note = mastodon_note(103, "2022-11-08T12:34:56Z", "with media");
  // Inserted before the last character, so the note must end in its closing brace with nothing
  // after it. The address starts with a slash while the name in the zip does not, and the two
  // still have to be matched.
  note.insert(note.size() - 1, R"(,"attachment":[{"url":"/media_attachments/files/big.bin"}])");
  const std::string media_path = (home() / "media.zip").string();
  write_file(media_path,
             build_zip({{.name = "outbox.json", .data = mastodon_outbox({mastodon_create(note)})},
                        {.name = "media_attachments/files/big.bin", .data = media}}));
  ASSERT_EQ(run({"--db-path", db, "import", f.mastodon_path, f.twitter_path, media_path}).exit_code,
            0);

  const std::filesystem::path folder = home() / "out";
  std::filesystem::create_directory(folder);
  const std::filesystem::path target = folder / "export.zip";
  write_file(target, "old");
  const ProcessResult exported = run({"--db-path", db, "export", target.string()});
  ASSERT_EQ(exported.exit_code, 0) << exported.err;
  // The folder holds the target alone, so whatever the export wrote to on the way is gone.
  EXPECT_EQ(listing(folder), std::set<std::string>{"export.zip"});
  ASSERT_APP_OK_AND_ASSIGN(const std::vector<ReadZipEntry> entries, read_zip_with_python(target));
  std::map<std::string, std::string> files;
  for (const ReadZipEntry& e : entries) {
    files[e.name] = e.data;
  }
  EXPECT_EQ(files["fennrake-export/attachments/mastodon/media_attachments/files/big.bin"], media);
  // Four Mastodon records: two notes and a boost from the first archive and the note with media.
  // The two tweets go to their own file.
  EXPECT_EQ(count_of(files["fennrake-export/activitypub.jsonlines"], "\n"), 4u);
  EXPECT_EQ(count_of(files["fennrake-export/twitter.jsonlines"], "\n"), 2u);

  // A write that fails halfway (the file size limit: 64 blocks of 512 bytes), a target
  // that is a folder, a folder that does not exist: the target stays as it was, and
  // nothing is left beside it.
  write_file(target, "old");
  // A process that exceeds the file size limit is normally killed by SIGXFSZ. An ignored signal
  // stays ignored across exec, so the write fails with "File too large" instead and the program
  // gets to clean up and report it.
  const ProcessResult too_large = run_in_shell("trap '' XFSZ; ulimit -f 64; exec \"$0\" \"$@\"",
                                               {"--db-path", db, "export", target.string()});
  EXPECT_EQ(too_large.exit_code, 1);
  EXPECT_THAT(too_large.err, HasSubstr("Error: "));
  EXPECT_THAT(too_large.err, HasSubstr("File too large"));
  EXPECT_EQ(read_file(target), "old");
  EXPECT_EQ(listing(folder), std::set<std::string>{"export.zip"});

  // The folder is not empty, so a file inside can show that it was neither replaced nor cleared.
  std::filesystem::create_directory(folder / "taken.zip");
  write_file(folder / "taken.zip" / "kept", "kept");
  const ProcessResult on_folder = run({"--db-path", db, "export", (folder / "taken.zip").string()});
  EXPECT_EQ(on_folder.exit_code, 1);
  EXPECT_THAT(on_folder.err, HasSubstr("failed to save export file"));
  EXPECT_EQ(read_file(folder / "taken.zip" / "kept"), "kept");
  EXPECT_EQ(listing(folder), (std::set<std::string>{"export.zip", "taken.zip"}));

  // A FIFO (which no one reads here) or a device is refused before anything is written.
  ASSERT_EQ(::mkfifo((folder / "fifo.zip").c_str(), 0600), 0);
  for (const std::string& special : {(folder / "fifo.zip").string(), std::string("/dev/null")}) {
    SCOPED_TRACE(special);
    const ProcessResult refused = run({"--db-path", db, "export", special});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_THAT(refused.err,
                HasSubstr("refusing to replace \"" + special + "\": it is not a regular file"));
  }
  EXPECT_TRUE(std::filesystem::is_fifo(folder / "fifo.zip"));
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
  EXPECT_EQ(listing(folder), (std::set<std::string>{"export.zip", "fifo.zip", "taken.zip"}));

  // A symbolic link stays; the file it names (relative to the link) gets the export, and
  // a link to nothing yet makes that file. A link to a FIFO is refused like the FIFO.
  const std::filesystem::path elsewhere = home() / "elsewhere";
  std::filesystem::create_directory(elsewhere);
  write_file(elsewhere / "real.zip", "old");
  // The target is relative to the link's own folder. Read from the home folder, where the program
  // runs, "../elsewhere" would lead outside the home and miss the file.
  std::filesystem::create_symlink("../elsewhere/real.zip", folder / "link.zip");
  std::filesystem::create_symlink("../elsewhere/new.zip", folder / "dangling.zip");
  std::filesystem::create_symlink("fifo.zip", folder / "to_fifo.zip");
  for (const char* name : {"link.zip", "dangling.zip"}) {
    SCOPED_TRACE(name);
    const ProcessResult linked = run({"--db-path", db, "export", (folder / name).string()});
    EXPECT_EQ(linked.exit_code, 0) << linked.err;
    // The export must go through the link. Replacing the link by a regular file would leave
    // real.zip old and new.zip missing.
    EXPECT_TRUE(std::filesystem::is_symlink(folder / name));
  }
  ASSERT_APP_OK_AND_ASSIGN(const std::vector<ReadZipEntry> through_link,
                           read_zip_with_python(elsewhere / "real.zip"));
  EXPECT_EQ(through_link.size(), entries.size());
  ASSERT_APP_OK_AND_ASSIGN(const std::vector<ReadZipEntry> made_by_link,
                           read_zip_with_python(elsewhere / "new.zip"));
  EXPECT_EQ(made_by_link.size(), entries.size());
  // No temporary file may stay in the folder the links lead to either.
  EXPECT_EQ(listing(elsewhere), (std::set<std::string>{"new.zip", "real.zip"}));
  const ProcessResult to_fifo = run({"--db-path", db, "export", (folder / "to_fifo.zip").string()});
  EXPECT_EQ(to_fifo.exit_code, 1);
  EXPECT_THAT(to_fifo.err, HasSubstr("it is not a regular file"));
  EXPECT_TRUE(std::filesystem::is_symlink(folder / "to_fifo.zip"));

  const ProcessResult nowhere =
      run({"--db-path", db, "export", (home() / "absent" / "x.zip").string()});
  EXPECT_EQ(nowhere.exit_code, 1);
  EXPECT_THAT(nowhere.err, HasSubstr("failed to create export file"));
  EXPECT_THAT(nowhere.err, HasSubstr("No such file or directory"));
}

// The lines a terminal shows after `written`: colours dropped, "\r" back to the start of
// the line, "\x1b[K" erasing to its end.
std::vector<std::string> screen_lines(const std::string& written) {
  // Keeps one string per screen line and a column counted in bytes. Text after "\r" overwrites
  // what is there, so "abcdef\rxy" shows as "xycdef", and "abc\r\x1b[Kde" as "de". Wrapping at the
  // terminal's width is not modelled, and a final "\n" leaves an empty last line.
  std::vector<std::string> lines(1);
  size_t column = 0;
  for (size_t i = 0; i < written.size(); ++i) {
    std::string& line = lines.back();
    if (written[i] == '\x1b') {
      // An escape sequence is taken to end at its first "m" or "K", the two kinds handled here.
      // Sequences with another final letter would swallow text up to the next of these.
      const size_t end = written.find_first_of("mK", i);
      if (end == std::string::npos) break;
      if (written[end] == 'K') line.resize(std::min(line.size(), column));
      i = end;
    } else if (written[i] == '\r') {
      column = 0;
    } else if (written[i] == '\n') {
      lines.emplace_back();
      column = 0;
    } else {
      if (column < line.size())
        line[column] = written[i];
      else
        line += written[i];
      ++column;
    }
  }
  return lines;
}

TEST_F(FennrakeBinary, OnATerminalEachArchiveEndsWithOneCleanLine) {
  const ImportFixture f = write_archives(home());
  const std::map<std::string, std::string> env = {{"HOME", home().string()},
                                                  {"XDG_CONFIG_HOME", ""},
                                                  {"XDG_DATA_HOME", ""},
                                                  {"FR_DB_PATH", ""},
                                                  {"FENNRAKE_LOG", ""}};
  for (const unsigned short columns : {200, 60, 30}) {
    SCOPED_TRACE(columns);
    // Each width starts without a database, or the later rounds would find the posts already
    // present and not report 3 and 2 new ones.
    std::filesystem::remove_all(home() / "db");
    const std::string out = run_in_terminal({"--db-path", (home() / "db").string(), "import",
                                             f.mastodon_path, f.broken_path, f.twitter_path},
                                            env, columns);
    // The line with the progress must have been drawn at 200 and 60 columns. At 30 this check
    // demands nothing.
    EXPECT_GE(count_of(out, "\rb.zip  indexing"), columns >= 60 ? 1u : 0u) << out;
    const std::vector<std::string> screen = screen_lines(out);
    std::vector<std::string> ends;
    for (const std::string& line : screen) {
      // The two spaces after the name set the progress lines apart from log lines that mention the
      // same file.
      if (line.starts_with("a.zip  ") || line.starts_with("b.zip  ") ||
          line.starts_with("broken.tar.gz  ")) {
        ends.push_back(line);
        // Strictly less than the width: the last column stays free, so the line cannot wrap and
        // leave remains that "\r" does not reach.
        EXPECT_LT(display_width(line), columns) << line;
      }
    }
    // One line left per archive, in order; the log lines stay whole above them.
    ASSERT_EQ(ends.size(), 3u) << out;
    // The text ends after "0:0", so a duration of up to nine seconds passes. The expected text is
    // cut the same way as the program's: at 30 columns the 52 characters expected for the broken
    // archive are fitted into 29.
    EXPECT_EQ(ends[0].rfind(fit_to_width("a.zip  done: 3 posts in 0:0", columns - 1), 0), 0u)
        << ends[0];
    EXPECT_EQ(
        ends[1].rfind(
            fit_to_width("broken.tar.gz  failed while reading, after 0 posts: ", columns - 1), 0),
        0u)
        << ends[1];
    EXPECT_EQ(ends[2].rfind(fit_to_width("b.zip  done: 2 posts in 0:0", columns - 1), 0), 0u)
        << ends[2];
    for (const std::string& path : {f.mastodon_path, f.broken_path, f.twitter_path}) {
      // Log lines are compared by their end, since what stands before the message is not fixed
      // here.
      const std::string logged = "importing \"" + path + "\"";
      EXPECT_TRUE(std::any_of(screen.begin(), screen.end(),
                              [&](const std::string& line) { return line.ends_with(logged); }))
          << logged << "\n"
          << out;
    }
  }
}

// The lines of `text`, without their "\n".
std::vector<std::string> split_lines(const std::string& text) {
  // A final newline does not give an extra empty line, unlike in `screen_lines`.
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

TEST_F(FennrakeBinary, SearchFormatTextPrintsOneLineForPeoplePerPost) {
  using namespace testing_input;
  const std::string db = (home() / "db").string();
  // Puts the clean-up rules into one post: tags go, numeric and basic entities are decoded, but
  // "&eacute;" stays as written. The escape character is dropped and leaves a harmless "[2J", runs
  // of spaces shrink to one, and the text ends at the line break.
  const std::string note = mastodon_note(
      301, "2022-11-05T12:34:56Z",
      "<span>Caf&#233; &amp; caf&eacute; &lt;3</span>  with \\u001b[2J  space<br>second line");
  // Begins with blank lines only, so the printed line has to take the first one that has text,
  // "late".
  const std::string spaced = mastodon_note(302, "2022-11-06T23:59:00Z", "<br>  <br>\\n  late");
  const std::string tweet = twitter_tweet(3001, "Wed Oct 10 20:19:24 +0000 2018",
                                          "a tweet long enough to be cut on a narrow line");
  write_file(
      (home() / "m.zip").string(),
      build_zip({{.name = "outbox.json",
                  .data = mastodon_outbox({mastodon_create(note), mastodon_create(spaced)})}}));
  write_file((home() / "t.zip").string(),
             build_zip({{.name = "data/tweets.js", .data = twitter_tweets_js({tweet})}}));
  ASSERT_EQ(
      run({"--db-path", db, "import", (home() / "m.zip").string(), (home() / "t.zip").string()})
          .exit_code,
      0);

  const ProcessResult text =
      run({"--db-path", db, "search", "--format", "text", ""}, {{"TZ", "UTC"}, {"COLUMNS", ""}});
  EXPECT_EQ(text.exit_code, 0) << text.err;
  const std::vector<std::string> lines = split_lines(text.out);
  ASSERT_EQ(lines.size(), 3u) << text.out;
  EXPECT_EQ(lines[0], "2022-11-06 23:59  mastodon  https://m.example/@alice/302  late");
  EXPECT_EQ(lines[1],
            "2022-11-05 12:34  mastodon  https://m.example/@alice/301  Caf\u00e9 & caf&eacute; "
            "<3 with [2J space");
  EXPECT_THAT(lines[2], testing::StartsWith("2018-10-10 20:19  twitter  "));
  EXPECT_THAT(lines[2], testing::EndsWith("  a tweet long enough to be cut on a narrow line"));

  // Local time, and lines cut to the width COLUMNS gives when no terminal does.
  const ProcessResult tokyo =
      run({"--db-path", db, "search", "--format", "text", "late"}, {{"TZ", "Asia/Tokyo"}});
  // Tokyo is nine hours ahead of UTC, so 23:59 on the 6th becomes 08:59 on the 7th.
  EXPECT_THAT(tokyo.out, testing::StartsWith("2022-11-07 08:59  mastodon"));
  const ProcessResult narrow =
      run({"--db-path", db, "search", "--format", "text", ""}, {{"TZ", "UTC"}, {"COLUMNS", "40"}});
  // The shortest of the three lines is 62 columns wide uncut, so all of them are cut to exactly
  // 40, the ellipsis included.
  for (const std::string& line : split_lines(narrow.out)) {
    EXPECT_EQ(display_width(line), 40u) << line;
    EXPECT_TRUE(line.ends_with("\u2026")) << line;
  }
  // On a terminal its width counts.
  const std::string shown = run_in_terminal(
      {"--db-path", db, "search", "--format", "text", "tweet"},
      {{"HOME", home().string()}, {"FR_DB_PATH", ""}, {"FENNRAKE_LOG", "off"}, {"TZ", "UTC"}}, 50);
  EXPECT_THAT(shown, HasSubstr("2018-10-10 20:19  twitter  "));
  for (const std::string& line : screen_lines(shown))
    EXPECT_LE(display_width(line), 50u) << line;

  // The other forms are the ones of before; --json and --format exclude each other.
  EXPECT_EQ(run({"--db-path", db, "search", "--format", "raw", ""}).out,
            run({"--db-path", db, "search", ""}).out);
  EXPECT_EQ(run({"--db-path", db, "search", "--format", "json", ""}).out,
            run({"--db-path", db, "search", "--json", ""}).out);
  // The names of the forms are case-sensitive, and --json is refused beside --format even where
  // each would be valid alone.
  for (const std::vector<std::string>& options : std::vector<std::vector<std::string>>{
           {"--format", "TEXT"}, {"--format", "csv"}, {"--format", "text", "--json"}}) {
    std::vector<std::string> args = {"--db-path", db, "search"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back("x");
    const ProcessResult r = run(args);
    EXPECT_EQ(r.exit_code, 1) << ::testing::PrintToString(options);
    EXPECT_THAT(r.err, HasSubstr("--")) << r.err;
  }
  const ProcessResult bad = run({"--db-path", db, "search", "--format", "text", "(a"});
  // Choosing a form counts as using a search option, so a bad query ends with status 1 here.
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_THAT(bad.err, HasSubstr("failed to parse query"));
}

TEST(EraseConfirmationTest, OnlyATrimmedYErases) {
  // Only the ends are trimmed: "y y" keeps its inner space and is no confirmation. An empty answer
  // counts as no.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"y", true},    {"Y", true}, {" Y\r", true}, {"  y  ", true},
      {"yes", false}, {"", false}, {"n", false},   {"y y", false}};
  for (const auto& [answer, expected] : cases) {
    EXPECT_EQ(is_erase_confirmation(answer), expected) << ::testing::PrintToString(answer);
  }
}

TEST(ParseArgsTest, DefaultsAndCommandRecords) {
  // The meaning of -l depends on its place. Before the subcommand it sets the log level, after
  // "serve" the address to listen on, so the log level here keeps its default "info". The count
  // passed with the array includes the program's name.
  const char* argv[] = {"fennrake", "-d", "/x", "serve", "-l", "127.0.0.1:1", "-o"};
  const ParseOutcome parsed = parse_args(7, argv);
  ASSERT_TRUE(parsed.args.has_value()) << parsed.err;
  EXPECT_EQ(parsed.args->db_path, "/x");
  EXPECT_EQ(parsed.args->log_level, "info");
  // `get_if` gives null when the variant holds another command, so the assertion after it has to
  // come before the fields are read.
  const auto* serve = std::get_if<ServeCommand>(&*parsed.args->command);
  ASSERT_NE(serve, nullptr);
  EXPECT_EQ(serve->listen, "127.0.0.1:1");
  EXPECT_TRUE(serve->open);

  const char* none[] = {"fennrake"};
  const ParseOutcome bare = parse_args(1, none);
  ASSERT_TRUE(bare.args.has_value());
  // The bare program name is no usage error: parsing succeeds with an empty command, and the
  // caller decides what to start.
  EXPECT_FALSE(bare.args->command.has_value());
}

}  // namespace
}  // namespace app
