#include "main/cli.h"

#include <fstream>

#include "main/start.h"
#include "support/process.h"
#include "support/test_support.h"

namespace app {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing_support::ProcessResult;
using testing_support::TempDir;

constexpr const char* kAboutText =
    "\na Thing to search in archived Posts\n\n# import a mastodon archive\n"
    "  ./fennrake import --recreate -t mastodon archive.tar.gz\n# start the web ui (it's nice)\n"
    "  ./fennrake serve --listen 127.0.0.1:29804 --open\n  or just ./fennrake\n"
    "# cli search (it's not great but it exists)\n  ./fennrake search cats\n";

// Runs the real binary with HOME in a temporary folder and no XDG or database variables,
// so nothing outside the test's folder is touched.
class FennrakeBinary : public ::testing::Test {
 protected:
  ProcessResult run(const std::vector<std::string>& args,
                    std::map<std::string, std::string> env = {}, const std::string& input = "") {
    env.emplace("HOME", home_.path().string());
    env.emplace("XDG_CONFIG_HOME", "");
    env.emplace("XDG_DATA_HOME", "");
    env.emplace("FR_DB_PATH", "");
    env.emplace("FENNRAKE_LOG", "");
    return testing_support::run_process(FENNRAKE_BINARY, args, env, input, home_.path().string());
  }
  std::filesystem::path home() const { return home_.path(); }

 private:
  TempDir home_;
};

TEST_F(FennrakeBinary, HelpPrintsTheAboutTextAndEverySubcommand) {
  const ProcessResult r = run({"--help"});
  EXPECT_EQ(r.exit_code, 0);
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

TEST_F(FennrakeBinary, InstallOpensTheDatabaseThenRefuses) {
  const ProcessResult r = run({"install", "--prefix", "/opt/x"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.err, HasSubstr(R"(installing to "/opt/x")"));
  EXPECT_THAT(r.err, HasSubstr("Error: pick an executable dir\n"));
  EXPECT_TRUE(std::filesystem::is_directory(home() / ".local/share/fennrake/db"));
}

TEST_F(FennrakeBinary, DatabasePathRules) {
  const auto config_db = home() / "cfg/fennrake/db";
  const auto data_db = home() / "data/fennrake/db";
  const std::map<std::string, std::string> xdg = {{"XDG_CONFIG_HOME", (home() / "cfg").string()},
                                                  {"XDG_DATA_HOME", (home() / "data").string()}};

  // The data folder when the older configuration location does not exist.
  run({"install"}, xdg);
  EXPECT_TRUE(std::filesystem::is_directory(data_db));

  // The older configuration location wins when it exists.
  std::filesystem::create_directories(config_db);
  std::filesystem::remove_all(data_db);
  const ProcessResult old = run({"-l", "debug", "install"}, xdg);
  EXPECT_THAT(old.err, HasSubstr(config_db.string() + "\" found, using as the db dir"));
  EXPECT_FALSE(std::filesystem::exists(data_db));

  // The option wins over the variable.
  auto env = xdg;
  env["FR_DB_PATH"] = (home() / "from_env").string();
  run({"--db-path", (home() / "from_option").string(), "install"}, env);
  EXPECT_TRUE(std::filesystem::is_directory(home() / "from_option"));
  EXPECT_FALSE(std::filesystem::exists(home() / "from_env"));
  run({"install"}, env);
  EXPECT_TRUE(std::filesystem::is_directory(home() / "from_env"));
}

TEST_F(FennrakeBinary, RecreateDeletesADirectoryButNeverAFile) {
  const auto db = home() / "db";
  std::filesystem::create_directories(db / "sub");
  std::ofstream(db / "sub/old") << "x";
  const ProcessResult r = run({"--recreate", "--db-path", db.string(), "install"});
  EXPECT_THAT(r.err, HasSubstr("clearing db at \"" + db.string() + "\""));
  EXPECT_FALSE(std::filesystem::exists(db / "sub"));

  const auto file = home() / "plain_file";
  std::ofstream(file) << "keep me";
  const ProcessResult f = run({"--recreate", "--db-path", file.string(), "install"});
  EXPECT_THAT(f.err, Not(HasSubstr("clearing db")));
  std::ifstream in(file);
  std::string content;
  std::getline(in, content);
  EXPECT_EQ(content, "keep me");
}

TEST_F(FennrakeBinary, UnopenableDatabaseAsksOnceThenGivesUp) {
  const auto file = home() / "not_a_db";
  std::ofstream(file) << "x";
  const ProcessResult r = run({"--db-path", file.string(), "install"}, {}, "no\n");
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
  const std::vector<std::pair<std::string, bool>> cases = {
      {"y\n", true}, {" Y\r\n", true}, {"yes\n", false}, {"", false}};
  for (const auto& [answer, erases] : cases) {
    SCOPED_TRACE(::testing::PrintToString(answer));
    const auto db = home() / "broken";
    std::filesystem::remove_all(db);
    std::filesystem::create_directories(db);
    std::ofstream(db / "meta.json") << "{ not json";
    std::ofstream(db / "other") << "x";
    const ProcessResult r = run({"--db-path", db.string(), "install"}, {}, answer);
    EXPECT_THAT(r.out, HasSubstr("do you want to delete and recreate it?"));
    if (erases) {
      EXPECT_THAT(r.err, HasSubstr("Error: pick an executable dir"));
      EXPECT_FALSE(std::filesystem::exists(db / "other"));
    } else {
      EXPECT_THAT(r.err, HasSubstr("Error: no database could be opened"));
      EXPECT_TRUE(std::filesystem::exists(db / "other"));
    }
    EXPECT_EQ(r.exit_code, 1);
  }
}

TEST(EraseConfirmationTest, OnlyATrimmedYErases) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"y", true},    {"Y", true}, {" Y\r", true}, {"  y  ", true},
      {"yes", false}, {"", false}, {"n", false},   {"y y", false}};
  for (const auto& [answer, expected] : cases) {
    EXPECT_EQ(is_erase_confirmation(answer), expected) << ::testing::PrintToString(answer);
  }
}

TEST(ParseArgsTest, DefaultsAndCommandRecords) {
  const char* argv[] = {"fennrake", "-d", "/x", "serve", "-l", "127.0.0.1:1", "-o"};
  const ParseOutcome parsed = parse_args(7, argv);
  ASSERT_TRUE(parsed.args.has_value()) << parsed.err;
  EXPECT_EQ(parsed.args->db_path, "/x");
  EXPECT_EQ(parsed.args->log_level, "info");
  const auto* serve = std::get_if<ServeCommand>(&*parsed.args->command);
  ASSERT_NE(serve, nullptr);
  EXPECT_EQ(serve->listen, "127.0.0.1:1");
  EXPECT_TRUE(serve->open);

  const char* none[] = {"fennrake"};
  const ParseOutcome bare = parse_args(1, none);
  ASSERT_TRUE(bare.args.has_value());
  EXPECT_FALSE(bare.args->command.has_value());
}

}  // namespace
}  // namespace app
