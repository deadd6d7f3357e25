// An import into a database on a full disk, through the real program on a real file
// system: a small tmpfs mounted in a user and mount namespace of the test's own, where
// the machine allows one (otherwise the test is skipped).

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/process.h"
#include "support/test_support.h"

namespace app {
namespace {

using ::testing::HasSubstr;
using testing_support::ProcessResult;
using testing_support::TempDir;

std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class DiskFull : public ::testing::Test {
 protected:
  // Runs `script` with sh, in the test's folder, where it may mount file systems.
  ProcessResult in_namespace(const std::string& script) {
    const std::map<std::string, std::string> env = {
        {"HOME", dir_.path().string()}, {"XDG_CONFIG_HOME", ""},
        {"XDG_DATA_HOME", ""},          {"FR_DB_PATH", ""},
        {"FENNRAKE_LOG", ""},           {"B", FENNRAKE_BINARY}};
    return testing_support::run_process("/usr/bin/env", {"unshare", "-rm", "sh", "-c", script}, env,
                                        "", dir_.path().string());
  }

  void generate(const std::string& name, const std::vector<std::string>& options) {
    std::vector<std::string> args = {"python3", FENNRAKE_SOURCE_DIR "/scripts/gen_archive.py",
                                     "mastodon-zip", (dir_.path() / name).string()};
    args.insert(args.end(), options.begin(), options.end());
    const ProcessResult made = testing_support::run_process("/usr/bin/env", args);
    ASSERT_EQ(made.exit_code, 0) << made.err;
  }

  std::filesystem::path path(const std::string& name) const { return dir_.path() / name; }

 private:
  TempDir dir_;
};

TEST_F(DiskFull, ImportEndsWithTheDiskErrorAndTheDatabaseStaysAsItWas) {
  std::filesystem::create_directory(path("disk"));
  if (in_namespace("mount -t tmpfs -o size=1m tmpfs disk").exit_code != 0) {
    GTEST_SKIP() << "no user and mount namespace for a small file system on this machine";
  }
  generate("small.zip", {"--posts", "20", "--seed", "1", "--media-every", "3"});
  // Far more posts and media than the 4 MB file system holds.
  generate("big.zip",
           {"--posts", "1500", "--seed", "2", "--media-every", "2", "--media-bytes", "4000"});

  const ProcessResult run = in_namespace(R"(
    set -u
    mount -t tmpfs -o size=4m tmpfs disk || exit 90
    "$B" -d disk/db import small.zip </dev/null >/dev/null 2>&1 || exit 91
    ls disk/db > committed.txt
    "$B" -d disk/db search '*' </dev/null > before.out 2>/dev/null || exit 92
    "$B" -d disk/db import big.zip </dev/null > big.out 2> big.err
    echo $? > big.rc
    "$B" -d disk/db search '*' </dev/null > after.out 2> after.err || exit 93
    ls disk/db > reopened.txt
  )");
  ASSERT_EQ(run.exit_code, 0) << run.err;

  EXPECT_NE(slurp(path("big.rc")), "0\n");
  const std::string told = slurp(path("big.out")) + slurp(path("big.err"));
  EXPECT_THAT(told, HasSubstr("No space left on device"));
  EXPECT_THAT(told, HasSubstr("failed, nothing added"));
  // The next start finds the last commit, searches it as before, and keeps no file of the
  // import that failed.
  const std::string before = slurp(path("before.out"));
  EXPECT_EQ(std::count(before.begin(), before.end(), '\n'), 20);
  EXPECT_EQ(slurp(path("after.out")), before) << slurp(path("after.err"));
  EXPECT_EQ(slurp(path("reopened.txt")), slurp(path("committed.txt")));
}

}  // namespace
}  // namespace app
