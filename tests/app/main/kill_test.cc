// The real binary killed with SIGKILL at a random moment of an import: while it reads the
// archive, indexes, commits, or merges segments after the commit. Each round imports an
// archive holding the earlier rounds' posts and new ones; after the kill the database must
// open and hold exactly the posts of the last import that completed, or of this one, each
// once: a committed post is never lost and no commit is seen in part.
#include <chrono>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/input/input_test_util.h"
#include "db/database.h"
#include "support/process.h"
#include "support/test_support.h"

namespace app {
namespace {

using testing_support::TempDir;

// A child process running the binary, its standard error in a file.
class Child {
 public:
  Child(const std::vector<std::string>& args, const std::filesystem::path& home,
        const std::filesystem::path& err_file) {
    const testing_support::ExecArgs exec_args(FENNRAKE_BINARY, args,
                                              {{"HOME", home.string()},
                                               {"XDG_CONFIG_HOME", ""},
                                               {"XDG_DATA_HOME", ""},
                                               {"FR_DB_PATH", ""},
                                               {"FENNRAKE_LOG", "warn,vorlane::indexer=info"}});
    const int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);

    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(err, 2);
      exec_args.exec();
    }
    ::close(err);
    ::close(null);
    pidfd_ = int(::syscall(SYS_pidfd_open, pid_, 0));
  }
  ~Child() {
    if (pidfd_ >= 0) ::close(pidfd_);
  }

  // Waits until the child ends or `timeout` passes; true when it ended.
  bool wait_for_exit(std::chrono::milliseconds timeout) {
    pollfd pfd{pidfd_, POLLIN, 0};
    return ::poll(&pfd, 1, int(timeout.count())) > 0;
  }
  // Kills the child (when still running) and collects it. Returns its exit status, or -1
  // when the kill ended it.
  int kill_and_reap() {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int pidfd_ = -1;
};

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++n;
  return n;
}

// The number of posts in the database. A post there twice shows as a count above the
// archive's.
uint64_t posts_in(const std::filesystem::path& db) {
  auto database = Database::open(db, false);
  EXPECT_TRUE(database.ok()) << (database.ok() ? "" : database.error().to_string());
  if (!database.ok()) return 0;
  auto found = database->search("", 0, 1, Sort{});
  EXPECT_TRUE(found.ok()) << (found.ok() ? "" : found.error().to_string());
  return found.ok() ? found->total : 0;
}

TEST(KillTest, KilledImportLeavesTheLastCompletedImport) {
  TempDir home;
  const std::filesystem::path db = home / "db";
  const unsigned seed = std::random_device()();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);

  constexpr int kRounds = 10;
  constexpr int kPostsPerRound = 250;
  // Archive r holds the posts of all earlier archives and kPostsPerRound more.
  std::vector<std::string> archives;
  std::vector<uint64_t> posts;  // in archive r, as its manifest counts them
  for (int r = 0; r <= kRounds; ++r) {
    archives.push_back((home / ("outbox" + std::to_string(r) + ".zip")).string());
    ASSERT_TRUE(testing_input::run_generator(
        {"mastodon-zip", archives.back(), "--posts", std::to_string((r + 1) * kPostsPerRound),
         "--media-every", "10", "--media-bytes", "300", "--manifest", (home / "m.json").string()}));
    const std::string manifest = read_text(home / "m.json");
    const size_t at = manifest.find("\"posts\": ");
    ASSERT_NE(at, std::string::npos) << manifest;
    posts.push_back(std::stoull(manifest.substr(at + 9)));
  }

  // A first import runs to its end: its duration bounds the kill delays.
  const auto start = std::chrono::steady_clock::now();
  {
    Child child({"--db-path", db.string(), "import", archives[0]}, home.path(), home / "err");
    ASSERT_TRUE(child.wait_for_exit(std::chrono::minutes(5)));
    ASSERT_EQ(child.kill_and_reap(), 0) << read_text(home / "err");
  }
  const auto full = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  uint64_t committed = posts_in(db);
  ASSERT_EQ(committed, posts[0]);

  int killed = 0;
  int killed_in_merge = 0;
  for (int r = 1; r <= kRounds; ++r) {
    SCOPED_TRACE("round " + std::to_string(r));
    // Later imports read more posts; let the delay reach past their end now and then.
    const auto limit = full * (r + 2) / 2;
    const auto delay = std::chrono::milliseconds(rng() % (limit.count() + 1));
    Child child({"--db-path", db.string(), "import", archives[r]}, home.path(), home / "err");
    const bool ended = child.wait_for_exit(delay);
    const int status = child.kill_and_reap();
    const std::string err = read_text(home / "err");
    if (!ended) {
      ++killed;
      if (count_of(err, "Starting merge") > count_of(err, "End merge")) ++killed_in_merge;
    } else {
      ASSERT_EQ(status, 0) << err;
    }

    // All or nothing: the posts of the last completed import, or of this one.
    const uint64_t now = posts_in(db);
    if (ended) {
      ASSERT_EQ(now, posts[r]);
    } else {
      ASSERT_TRUE(now == committed || now == posts[r])
          << now << " posts; before the import " << committed << ", in the archive " << posts[r];
    }
    committed = now;
  }
  // The binary itself opens what the kills left, without offering to erase it.
  const testing_support::ProcessResult r =
      testing_support::run_process(FENNRAKE_BINARY, {"--db-path", db.string(), "search", "*"},
                                   {{"HOME", home.path().string()},
                                    {"XDG_CONFIG_HOME", ""},
                                    {"XDG_DATA_HOME", ""},
                                    {"FR_DB_PATH", ""}},
                                   "n\n");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(count_of(r.out, "\n"), committed);
  std::printf("kill -9 during import: %d of %d rounds killed, %d of them during a merge\n", killed,
              kRounds, killed_in_merge);
}

}  // namespace
}  // namespace app
