/*
 * Runs the real binary as a child process and checks it from outside, through its output, its exit
 * code and its HTTP answers. The serving tests listen on port 0, so the system picks a free port,
 * and they connect only after the log line naming the address has appeared, because the port is
 * read from that line. The fixture gives each test its own temporary folder for HOME and the
 * database, so no test sees another's posts.
 */
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "support/process.h"
#include "support/test_support.h"

namespace app {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing_support::BackgroundProcess;
using testing_support::ProcessResult;
using testing_support::TempDir;

// Bounds the waits for a log line, so a server that stays silent fails the test.
constexpr std::chrono::seconds kDeadline{60};

// `fennrake serve` as a user runs it, with its database and HOME in a temporary folder.
class ServeBinary : public ::testing::Test {
 protected:
  // HOME and the database path both lie below home_, apart from those of whoever runs the tests.
  // The map is built anew for each call, so a test may change its copy.
  std::map<std::string, std::string> env() const {
    return {{"HOME", home_.path().string()},
            {"XDG_CONFIG_HOME", ""},
            {"XDG_DATA_HOME", ""},
            {"FR_DB_PATH", (home_ / "db").string()},
            {"FENNRAKE_LOG", ""}};
  }
  // As a fixture member this outlives the server object local to a test body, so the folder is
  // still there while that object is destroyed.
  TempDir home_;
};

TEST_F(ServeBinary, ServesOnTheAddressItLogs) {
  BackgroundProcess server(FENNRAKE_BINARY, {"serve", "--listen", "127.0.0.1:0"}, env(),
                           home_.path().string());
  const std::optional<std::string> line =
      server.wait_for_output("serving the web interface on http://", kDeadline);
  ASSERT_TRUE(line) << server.output();
  std::smatch m;
  ASSERT_TRUE(std::regex_search(*line, m, std::regex(R"(http://127\.0\.0\.1:(\d+))"))) << *line;
  httplib::Client client("127.0.0.1", std::stoi(m[1]));
  const httplib::Result status = client.Get("/status");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->status, 200);
  EXPECT_THAT(status->body, HasSubstr("\"version\": \"0.16.0\""));
  const httplib::Result page = client.Get("/");
  ASSERT_TRUE(page);
  EXPECT_THAT(page->body, HasSubstr("<title>fennrake</title>"));
  // An empty query counts all posts, so a total of 0 shows that the new database starts empty.
  const httplib::Result search = client.Post("/search?q=&max=5");
  ASSERT_TRUE(search);
  EXPECT_THAT(search->body, HasSubstr("\"total\": 0"));
}

// With --open and no browser anywhere on $PATH the server goes on, and only debug lines
// tell about the failed attempts.
TEST_F(ServeBinary, OpenWithoutABrowserKeepsServing) {
  std::map<std::string, std::string> e = env();
  // The test never creates this folder, so a search along PATH finds no browser.
  e["PATH"] = (home_ / "empty-bin").string();
  // The failed attempts are logged at debug level, so without this setting the "firefox not found"
  // line below would not appear.
  e["FENNRAKE_LOG"] = "info,fennrake::web=debug";
  BackgroundProcess server(FENNRAKE_BINARY, {"serve", "-o", "-l", "127.0.0.1:0"}, e,
                           home_.path().string());
  const std::optional<std::string> line =
      server.wait_for_output("serving the web interface on http://", kDeadline);
  ASSERT_TRUE(line) << server.output();
  // The last of the three attempts.
  ASSERT_TRUE(server.wait_for_output("firefox not found (", kDeadline)) << server.output();
  std::smatch m;
  ASSERT_TRUE(std::regex_search(*line, m, std::regex(R"(:(\d+))")));
  httplib::Client client("127.0.0.1", std::stoi(m[1]));
  // Sent after the last attempt was logged, so the answer shows that the server outlived the
  // failures.
  const httplib::Result status = client.Get("/status");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->status, 200);
  // The surrounding spaces match the level as a word of its own; "error:" inside a message does
  // not count.
  for (const char* level : {" warning ", " error ", " critical "}) {
    EXPECT_THAT(server.output(), Not(HasSubstr(level)));
  }
  EXPECT_THAT(server.output(), HasSubstr("failed to open default browser: "));
}

// A file the user put into the database folder while the server ran: "clear" must not
// delete the folder with it.
TEST_F(ServeBinary, ClearRefusesAFolderThatGainedAForeignFile) {
  BackgroundProcess server(FENNRAKE_BINARY, {"serve", "--listen", "127.0.0.1:0"}, env(),
                           home_.path().string());
  const std::optional<std::string> line =
      server.wait_for_output("serving the web interface on http://", kDeadline);
  ASSERT_TRUE(line) << server.output();
  std::smatch m;
  ASSERT_TRUE(std::regex_search(*line, m, std::regex(R"(http://127\.0\.0\.1:(\d+))"))) << *line;
  const std::filesystem::path notes = home_ / "db" / "notes.txt";
  // The temporary stream closes at the end of this statement, so the text is written out before
  // the clear is asked for.
  std::ofstream(notes) << "mine";
  httplib::Client client("127.0.0.1", std::stoi(m[1]));
  const httplib::Result cleared = client.Post("/clear");
  ASSERT_TRUE(cleared);
  EXPECT_NE(cleared->status, 200);
  // The answer is a bare 500, as for any failed request; the log names the stranger.
  EXPECT_TRUE(server.wait_for_output("notes.txt", kDeadline)) << server.output();
  std::ifstream in(notes);
  std::string kept;
  std::getline(in, kept);
  EXPECT_EQ(kept, "mine");
  // The refusal must come before anything is deleted: the database's own file is still there too,
  // and the search below still works.
  EXPECT_TRUE(std::filesystem::is_regular_file(home_ / "db" / "meta.json"));
  const httplib::Result search = client.Post("/search?q=&max=5");
  ASSERT_TRUE(search);
  EXPECT_EQ(search->status, 200) << "the database still serves";

  // Without the stranger the same request clears.
  std::filesystem::remove(notes);
  const httplib::Result again = client.Post("/clear");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 200) << again->body;
}

TEST_F(ServeBinary, BadListenAddressesEndWithStatusOne) {
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{"serve", "--listen", "127.0.0.1"},
       "failed to parse listen address: invalid socket address"},
      {{"serve", "--listen", "nonexistent.invalid:80"}, "failed to parse listen address: "},
      {{"serve", "-o", "--listen", "127.0.0.1:99999"},
       "failed to parse listen address: invalid port"},
  };
  for (const auto& [args, message] : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const ProcessResult r =
        testing_support::run_process(FENNRAKE_BINARY, args, env(), "", home_.path().string());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_THAT(r.err, HasSubstr("Error: "));
    EXPECT_THAT(r.err, HasSubstr(message));
  }
}

}  // namespace
}  // namespace app
