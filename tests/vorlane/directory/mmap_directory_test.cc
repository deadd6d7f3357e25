/*
 * Exercises MmapDirectory on real temporary folders: path checks on opening, atomic replacement,
 * file stamps, shared mappings and locks. The lock tests go from two instances in one process to a
 * forked child and finally to a child that is killed while it holds the lock. Children report
 * through their exit code or a pipe, because a failed expectation inside a child would not reach
 * the parent's test result.
 */
#include "vorlane/directory/mmap_directory.h"

#include <fstream>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/test_support.h"

namespace vorlane {
namespace {

// Sorted because directory_iterator promises no order, which would make comparisons with a fixed
// list unreliable.
std::vector<std::string> list_folder(const std::filesystem::path& path) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(MmapDirectoryTest, OpenChecksThePath) {
  testing_support::TempDir temp;
  std::ofstream(temp / "plain") << "x";
  const std::string missing = (temp / "missing").string();
  const std::string plain = (temp / "plain").string();
  EXPECT_THAT(
      MmapDirectory::open(missing),
      IsErrorWith("Failed to open the directory: 'Directory does not exist: '" + missing + "'.'"));
  EXPECT_THAT(MmapDirectory::open(plain),
              IsErrorWith("Failed to open the directory: 'Path exists but is not a directory: '" +
                          plain + "'.'"));

  std::filesystem::create_directory(temp / "sub");
  // The detour through ".." checks that the root is stored in canonical form, so different
  // spellings of one folder give the same root.
  ASSERT_OK_AND_ASSIGN(auto dir, MmapDirectory::open(temp / "sub" / ".." / "sub"));
  EXPECT_EQ(dir->root(), std::filesystem::canonical(temp / "sub"));
}

TEST(MmapDirectoryTest, AtomicWriteLeavesOnlyTheTarget) {
  testing_support::TempDir temp;
  ASSERT_OK_AND_ASSIGN(auto dir, MmapDirectory::open(temp.path()));
  for (int i = 0; i < 5; ++i) {
    ASSERT_OK(dir->atomic_write("meta.json", as_bytes(std::to_string(i))));
  }
  // Any temporary file left behind by one of the five replacements would show up here; the
  // surviving content is the last value, "4".
  EXPECT_THAT(list_folder(temp.path()), ::testing::ElementsAre("meta.json"));
  std::ifstream in(temp / "meta.json");
  std::string content;
  in >> content;
  EXPECT_EQ(content, "4");
}

TEST(MmapDirectoryTest, StampChangesWithEveryReplacement) {
  testing_support::TempDir temp;
  ASSERT_OK_AND_ASSIGN(auto dir, MmapDirectory::open(temp.path()));
  // A file that does not exist has no stamp, and this is not an error.
  EXPECT_EQ(dir->stamp("meta.json"), std::nullopt);
  ASSERT_OK(dir->atomic_write("meta.json", as_bytes("1")));
  const std::optional<FileStamp> first = dir->stamp("meta.json");
  ASSERT_NE(first, std::nullopt);
  // Asking again without a write in between must give the same stamp, or readers would see changes
  // that never happened.
  EXPECT_EQ(dir->stamp("meta.json"), first);
  // The same contents written again are another version of the file.
  ASSERT_OK(dir->atomic_write("meta.json", as_bytes("1")));
  EXPECT_NE(dir->stamp("meta.json"), first);
}

TEST(MmapDirectoryTest, FileMappedOnceWhileSlicesLive) {
  testing_support::TempDir temp;
  ASSERT_OK_AND_ASSIGN(auto dir, MmapDirectory::open(temp.path()));
  ASSERT_OK_AND_ASSIGN(WritePtr writer, dir->open_write("seg.idx"));
  ASSERT_OK(writer->write(std::string_view("postings")));
  ASSERT_OK(writer->terminate());

  ASSERT_OK_AND_ASSIGN(const FileSlice a, dir->open_read("seg.idx"));
  ASSERT_OK_AND_ASSIGN(const FileSlice b, dir->open_read("seg.idx"));
  // Equal addresses show that the second open reused the mapping. `a` has to be alive at that
  // point, as the mapping is shared only while a slice uses it.
  EXPECT_EQ(a.data(), b.data());
  EXPECT_EQ(b.slice_from(4).as_str(), "ings");
}

TEST(MmapDirectoryTest, LocksExcludeAcrossDirectoryInstancesAndStayOnDisk) {
  testing_support::TempDir temp;
  ASSERT_OK_AND_ASSIGN(auto first, MmapDirectory::open(temp.path()));
  ASSERT_OK_AND_ASSIGN(auto second, MmapDirectory::open(temp.path()));
  {
    ASSERT_OK_AND_ASSIGN(DirectoryLock lock, first->acquire_lock(kIndexWriterLock));
    // The two instances share only the folder, so the exclusion cannot rest on state inside one
    // object.
    EXPECT_THAT(second->acquire_lock(kIndexWriterLock), IsErrorWith("already held"));
  }
  // The file outlasts the lock, so its presence does not mean that the lock is held; the next
  // acquisition succeeds with the file still there.
  ASSERT_OK_AND_ASSIGN(const bool exists, first->exists(".vorlane-writer.lock"));
  EXPECT_TRUE(exists);
  ASSERT_OK_AND_ASSIGN(DirectoryLock lock, second->acquire_lock(kIndexWriterLock));
  EXPECT_THAT(first->acquire_lock(kIndexWriterLock), IsErrorWith("already held"));
}

// Exit codes of the lock probes run in child processes.
constexpr int kChildGotLock = 10;
constexpr int kChildLockBusy = 11;
constexpr int kChildFailed = 12;

// Runs in a forked child. A busy lock gets its own code, so that an unrelated failure cannot pass
// for correct exclusion. If the lock is obtained, it is released again on return.
int try_lock_in_child(const std::filesystem::path& path) {
  auto dir = MmapDirectory::open(path);
  if (!dir.ok()) return kChildFailed;
  auto lock = (*dir)->acquire_lock(kIndexWriterLock);
  if (lock.ok()) return kChildGotLock;
  return is_lock_busy(lock.error()) ? kChildLockBusy : kChildFailed;
}

// Retries when a signal interrupts the wait. A normal exit gives the exit code, death by a signal
// the negated signal number, so the two cannot be confused: SIGKILL gives -9.
int wait_exit_code(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

TEST(MmapDirectoryTest, WriterLockHeldByParentExcludesChild) {
  testing_support::TempDir temp;
  ASSERT_OK_AND_ASSIGN(auto dir, MmapDirectory::open(temp.path()));
  {
    ASSERT_OK_AND_ASSIGN(DirectoryLock lock, dir->acquire_lock(kIndexWriterLock));
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // _exit ends the child at once, without running the destructor of its copy of `lock` or going
    // on with the parent's tests.
    if (pid == 0) ::_exit(try_lock_in_child(temp.path()));
    EXPECT_EQ(wait_exit_code(pid), kChildLockBusy);
  }
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) ::_exit(try_lock_in_child(temp.path()));
  EXPECT_EQ(wait_exit_code(pid), kChildGotLock);
}

TEST(MmapDirectoryTest, WriterLockOfKilledChildIsReleased) {
  testing_support::TempDir temp;
  // The child sends one byte through this pipe after its lock attempt, so the parent does not test
  // the lock too early.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(ready[0]);
    auto dir = MmapDirectory::open(temp.path());
    if (!dir.ok()) ::_exit(kChildFailed);
    // Stays in scope during the endless pause, so nothing in the child's own code releases the
    // lock.
    auto lock = (*dir)->acquire_lock(kIndexWriterLock);
    const char state = lock.ok() ? 'L' : 'F';
    if (::write(ready[1], &state, 1) != 1) ::_exit(kChildFailed);
    for (;;)
      ::pause();  // holds the lock until killed
  }
  ::close(ready[1]);
  char state = 0;
  // The parent has closed its own write end, so if the child dies before reporting, this read
  // returns 0 and the assertion fails instead of blocking.
  ASSERT_EQ(::read(ready[0], &state, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(state, 'L');

  ASSERT_OK_AND_ASSIGN(auto dir, MmapDirectory::open(temp.path()));
  EXPECT_THAT(dir->acquire_lock(kIndexWriterLock), IsErrorWith("already held"));
  ::kill(pid, SIGKILL);
  // Waiting first makes sure that the child is gone before the lock is tried again. No destructor
  // ran in it, so the release comes from the operating system.
  EXPECT_EQ(wait_exit_code(pid), -SIGKILL);
  EXPECT_OK(dir->acquire_lock(kIndexWriterLock));
}

}  // namespace
}  // namespace vorlane
