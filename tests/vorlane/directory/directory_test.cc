// Behaviour every Directory implementation shares, run against RamDirectory and
// MmapDirectory.
#include "vorlane/directory/directory.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>

#include "vorlane/directory/mmap_directory.h"
#include "vorlane/directory/ram_directory.h"

#include "support/test_support.h"

namespace vorlane {
namespace {

using namespace std::chrono_literals;

// Waits until `done()` holds or the deadline passes; returns the final value.
template <typename Pred>
bool wait_until(std::mutex& mu, std::condition_variable& cv, Pred done,
                std::chrono::seconds deadline = 20s) {
  // The predicate runs with mu held, so it may read state that other threads change under mu. A
  // deadline turns a missed notification into a failed check instead of a hang.
  std::unique_lock lock(mu);
  return cv.wait_for(lock, deadline, done);
}

Result<void> write_file(Directory& dir, std::string_view path, std::string_view content) {
  // An error from opening or writing returns at once, without terminate(); the file counts as
  // complete only after terminate() succeeds.
  VL_TRY_ASSIGN(WritePtr writer, dir.open_write(path));
  VL_TRY(writer->write(content));
  return writer->terminate();
}

std::string read_file(Directory& dir, std::string_view path) {
  auto slice = dir.open_read(path);
  // The text is copied because the view must not outlive the local slice. An error comes back as
  // text in angle brackets, so a failed comparison shows its cause.
  return slice.ok() ? std::string(slice->as_str()) : "<" + slice.error().to_string() + ">";
}

enum class Kind { kRam, kMmap };

class DirectoryTest : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    if (GetParam() == Kind::kRam) {
      dir_ = RamDirectory::create();
    } else {
      // A failed ASSERT in SetUp keeps the test body from running with a null dir_.
      ASSERT_OK_AND_ASSIGN(dir_, MmapDirectory::open(temp_.path()));
    }
  }

  // Members are destroyed in reverse order, so the directory goes away before the temporary folder
  // it works in.
  testing_support::TempDir temp_;
  std::shared_ptr<Directory> dir_;
};

TEST_P(DirectoryTest, OpenWriteCreatesExclusively) {
  ASSERT_OK(write_file(*dir_, "a.idx", "first"));
  EXPECT_EQ(read_file(*dir_, "a.idx"), "first");
  // The refused second open must also leave the existing content alone, which the next read
  // confirms.
  EXPECT_THAT(dir_->open_write("a.idx"),
              IsErrorWith("Failed to open file for write: 'File already exists: 'a.idx''"));
  EXPECT_EQ(read_file(*dir_, "a.idx"), "first");

  ASSERT_OK(write_file(*dir_, "empty", ""));
  EXPECT_EQ(read_file(*dir_, "empty"), "");
}

TEST_P(DirectoryTest, WritesAcrossBufferBoundariesArriveInOrder) {
  std::string expected;
  ASSERT_OK_AND_ASSIGN(WritePtr writer, dir_->open_write("big"));
  uint8_t next = 0;
  // The first two writes add up to exactly 8192 bytes, and later ones go beyond that size or write
  // nothing. The byte counter runs on from chunk to chunk, so a byte lost at a border shifts what
  // follows.
  for (const size_t size : {1, 8191, 8192, 8193, 3, 0, 20000, 8190, 2}) {
    std::string chunk;
    for (size_t i = 0; i < size; ++i)
      chunk += char(next++);
    expected += chunk;
    ASSERT_OK(writer->write(chunk));
  }
  ASSERT_OK(writer->terminate());
  EXPECT_EQ(read_file(*dir_, "big"), expected);
}

TEST_P(DirectoryTest, MissingFiles) {
  const auto read = dir_->open_read("missing");
  EXPECT_THAT(read, IsErrorWith("Failed to open file for read: 'File does not exist: 'missing'.'"));
  // The wrapping differs between reading and deleting, but is_file_not_found must recognise the
  // cause inside both.
  EXPECT_TRUE(is_file_not_found(read.error()));
  EXPECT_THAT(dir_->atomic_read("missing"), IsErrorWith("File does not exist: 'missing'."));

  const Result<void> deleted = dir_->delete_file("missing");
  EXPECT_THAT(deleted, IsErrorWith("An IO error occurred: 'File does not exist: 'missing'.'"));
  EXPECT_TRUE(is_file_not_found(deleted.error()));

  ASSERT_OK_AND_ASSIGN(const bool exists, dir_->exists("missing"));
  EXPECT_FALSE(exists);
}

TEST_P(DirectoryTest, DeleteKeepsOpenSlicesValid) {
  ASSERT_OK(write_file(*dir_, "seg.store", "stored bytes"));
  ASSERT_OK_AND_ASSIGN(const FileSlice slice, dir_->open_read("seg.store"));
  ASSERT_OK(dir_->delete_file("seg.store"));
  ASSERT_OK_AND_ASSIGN(const bool exists, dir_->exists("seg.store"));
  EXPECT_FALSE(exists);
  EXPECT_EQ(slice.as_str(), "stored bytes");

  // The name can be used again, and a read sees the new file, not the old mapping.
  ASSERT_OK(write_file(*dir_, "seg.store", "new"));
  EXPECT_EQ(read_file(*dir_, "seg.store"), "new");
  EXPECT_EQ(slice.as_str(), "stored bytes");
}

TEST_P(DirectoryTest, AtomicWriteReplacesWholeFile) {
  // The first version is longer on purpose: overwriting in place without truncation would leave
  // its tail behind "second".
  ASSERT_OK(dir_->atomic_write("meta.json", as_bytes("a much longer first version")));
  ASSERT_OK(dir_->atomic_write("meta.json", as_bytes("second")));
  ASSERT_OK_AND_ASSIGN(const Bytes content, dir_->atomic_read("meta.json"));
  EXPECT_EQ(as_string_view(content), "second");
  ASSERT_OK_AND_ASSIGN(const bool exists, dir_->exists("meta.json"));
  EXPECT_TRUE(exists);
}

TEST_P(DirectoryTest, NonBlockingLockIsExclusiveUntilReleased) {
  ASSERT_OK_AND_ASSIGN(DirectoryLock first, dir_->acquire_lock(kIndexWriterLock));
  // The second attempt comes from the same thread and process, so the lock has to exclude other
  // handles too, not just other processes. It fails at once instead of waiting.
  const auto second = dir_->acquire_lock(kIndexWriterLock);
  EXPECT_THAT(second, IsErrorWith("Failed to acquire Lockfile: Could not acquire lock as it is "
                                  "already held, possibly by a different process."));
  EXPECT_TRUE(is_lock_busy(second.error()));

  // Another lock file is independent.
  ASSERT_OK_AND_ASSIGN(DirectoryLock meta, dir_->acquire_lock(kMetaLock));

  first.release();
  EXPECT_FALSE(first.held());
  ASSERT_OK_AND_ASSIGN(DirectoryLock third, dir_->acquire_lock(kIndexWriterLock));
  EXPECT_TRUE(third.held());

  // The hold moves with the object: third no longer keeps the lock, but moved does until the end
  // of the test.
  DirectoryLock moved = std::move(third);
  EXPECT_THAT(dir_->acquire_lock(kIndexWriterLock), IsErrorWith("already held"));
}

TEST_P(DirectoryTest, RacingThreadsNeverHoldTheWriterLockTogether) {
  std::atomic<int> holders = 0;
  std::atomic<int> max_holders = 0;
  std::atomic<int> acquisitions = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        auto lock = dir_->acquire_lock(kIndexWriterLock);
        // Losing the race is normal for this non-blocking lock, so a failed attempt is skipped and
        // not retried.
        if (!lock.ok()) continue;
        const int now = ++holders;
        int seen = max_holders.load();
        // Raises the maximum to now unless another thread has already stored as much; a failed
        // exchange reloads seen, and the condition is checked again.
        while (now > seen && !max_holders.compare_exchange_weak(seen, now)) {
        }
        ++acquisitions;
        // Counted down while lock is still held, since it is released at the end of the iteration.
        // The other way round, the next holder could be counted together with this one.
        --holders;
      }
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  // Must be exactly 1: a higher value means two holders at once, and 0 would mean that no thread
  // ever got the lock.
  EXPECT_EQ(max_holders.load(), 1);
  EXPECT_GT(acquisitions.load(), 0);
}

TEST_P(DirectoryTest, BlockingLockWaitsForRelease) {
  ASSERT_OK_AND_ASSIGN(DirectoryLock held, dir_->acquire_lock(kMetaLock));
  std::mutex mu;
  std::condition_variable cv;
  bool acquired = false;
  std::thread waiter([&] {
    // Unlike the writer lock, kMetaLock makes the caller wait, so this call returns only once the
    // main thread has released its hold.
    auto lock = dir_->acquire_lock(kMetaLock);
    EXPECT_OK(lock);
    std::scoped_lock guard(mu);
    acquired = true;
    cv.notify_all();
  });
  {
    std::scoped_lock guard(mu);
    EXPECT_FALSE(acquired) << "acquired while another holder has the lock";
  }
  // Has to come before join(), or the waiter would block forever on the lock and the test on the
  // waiter.
  held.release();
  EXPECT_TRUE(wait_until(mu, cv, [&] { return acquired; }));
  waiter.join();
}

TEST_P(DirectoryTest, WatchCallsBackAfterMetaChangeWhileHandleLives) {
  // The file exists before the watch starts, so the callback answers a change of content and not
  // the creation of the file.
  ASSERT_OK(dir_->atomic_write("meta.json", as_bytes("{}")));
  std::mutex mu;
  std::condition_variable cv;
  int calls = 0;
  ASSERT_OK_AND_ASSIGN(WatchHandle handle, dir_->watch([&] {
    std::scoped_lock guard(mu);
    ++calls;
    cv.notify_all();
  }));
  ASSERT_OK(dir_->atomic_write("meta.json", as_bytes("{\"opstamp\": 1}")));
  // At least one call is required, not exactly one, so repeated notifications for a single write
  // are accepted.
  EXPECT_TRUE(wait_until(mu, cv, [&] { return calls >= 1; }));

  // A dropped handle unregisters its callback. The RAM directory calls back on the
  // writing thread, so there the absence of a call can be checked right away.
  handle = WatchHandle();
  int calls_before = 0;
  {
    // The count is read under mu because a callback may still be running on a watcher thread.
    std::scoped_lock guard(mu);
    calls_before = calls;
  }
  ASSERT_OK(dir_->atomic_write("meta.json", as_bytes("{\"opstamp\": 2}")));
  if (GetParam() == Kind::kRam) {
    std::scoped_lock guard(mu);
    EXPECT_EQ(calls, calls_before);
  }
  dir_.reset();  // stops the watcher thread before the callback's captures go away
}

INSTANTIATE_TEST_SUITE_P(Implementations, DirectoryTest, ::testing::Values(Kind::kRam, Kind::kMmap),
                         [](const auto& param_info) {
                           // The returned text becomes part of the test name, for which googletest
                           // accepts only letters, digits and underscores.
                           return std::string(param_info.param == Kind::kRam ? "Ram" : "Mmap");
                         });

}  // namespace
}  // namespace vorlane
