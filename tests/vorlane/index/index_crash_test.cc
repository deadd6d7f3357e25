// A writer process killed at random moments while it writes segment files and commits:
// the index must reopen at the last complete meta.json, and garbage collection must remove
// whatever the interrupted commit left behind.
#include <chrono>
#include <random>
#include <thread>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "vorlane/core/log.h"
#include "vorlane/directory/managed_directory.h"
#include "vorlane/index/index.h"
#include "vorlane/index/segment.h"
#include "vorlane/index/test_schema.h"

#include "support/test_support.h"

namespace vorlane {
namespace {

constexpr SegmentComponent kWrittenComponents[] = {
    SegmentComponent::kPostings, SegmentComponent::kStore, SegmentComponent::kFastFields};
constexpr size_t kKeptSegments = 3;

// Deterministic content of a component, of a size between 1 and about 30000 bytes, so that
// some files span several write buffers.
std::string component_content(const SegmentMeta& meta, SegmentComponent component) {
  const std::string name = meta.relative_path(component);
  const size_t size = 1 + (meta.id().bytes()[0] * 131 + name.size()) % 30000;
  std::string content;
  content.reserve(size);
  while (content.size() < size)
    content += name;
  content.resize(size);
  return content;
}

// The child: commits one new segment after another, keeping the last few, and collects
// garbage after each commit like the segment updater does. Reports each committed opstamp
// on `report_fd`. Never returns; exits with status 2 on an error.
[[noreturn]] void run_writer(const std::filesystem::path& path, int report_fd) {
  set_log_filter("off");
  auto index = Index::open_in_dir(path);
  if (!index.ok()) ::_exit(2);
  auto metas = index->load_metas();
  if (!metas.ok()) ::_exit(2);
  std::vector<SegmentMeta> live = metas->segments;
  Opstamp opstamp = metas->opstamp;
  for (uint32_t round = 0;; ++round) {
    const Segment segment = index->new_segment();
    for (const SegmentComponent component : kWrittenComponents) {
      auto writer = segment.open_write(component);
      if (!writer.ok()) ::_exit(2);
      const std::string content = component_content(segment.meta(), component);
      // Several writes, so that a kill can land between them.
      for (size_t at = 0; at < content.size(); at += 7000) {
        if (!(*writer)->write(std::string_view(content).substr(at, 7000)).ok()) ::_exit(2);
      }
      if (!(*writer)->terminate().ok()) ::_exit(2);
    }
    live.push_back(segment.with_max_doc(1 + round % 7).meta());
    if (live.size() > kKeptSegments) live.erase(live.begin());

    IndexMeta meta;
    meta.schema = index->schema();
    meta.index_settings = index->settings();
    meta.segments = live;
    meta.opstamp = ++opstamp;
    if (!save_metas(meta, index->directory()).ok()) ::_exit(2);
    if (::write(report_fd, &opstamp, sizeof opstamp) != sizeof opstamp) ::_exit(2);
    if (!index->garbage_collect_files().ok()) ::_exit(2);
  }
}

// Reads opstamp reports until `count` arrived (or, with count 0, until the pipe closes).
// Returns the reports read and whether the pipe closed.
std::pair<std::vector<Opstamp>, bool> read_reports(int fd, size_t count) {
  std::vector<Opstamp> reports;
  Opstamp value = 0;
  size_t filled = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (count == 0 || reports.size() < count) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd pfd{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&pfd, 1, int(left.count())) <= 0) break;
    const ssize_t n = ::read(fd, reinterpret_cast<char*>(&value) + filled, sizeof value - filled);
    if (n <= 0) return {reports, true};
    filled += size_t(n);
    if (filled == sizeof value) {
      reports.push_back(value);
      filled = 0;
    }
  }
  return {reports, false};
}

std::set<std::string> segment_files_on_disk(const std::filesystem::path& path) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with('.') && name != "meta.json") names.insert(name);
  }
  return names;
}

// Opens the index the killed writer left, checks its last commit and collects garbage.
// Returns the commit's opstamp.
Opstamp check_index(const std::filesystem::path& path, Opstamp last_reported) {
  Opstamp opstamp = 0;
  [&] {
    ASSERT_OK_AND_ASSIGN(const Index index, Index::open_in_dir(path));
    ASSERT_OK_AND_ASSIGN(const IndexMeta meta, index.load_metas());
    opstamp = meta.opstamp;
    // The kill may land after the rename of meta.json but before the report.
    EXPECT_TRUE(meta.opstamp == last_reported || meta.opstamp == last_reported + 1)
        << "meta.json opstamp " << meta.opstamp << ", last reported " << last_reported;
    EXPECT_EQ(meta.segments.size(), std::min<size_t>(meta.opstamp, kKeptSegments));

    std::set<std::string> committed_files;
    for (const SegmentMeta& segment : meta.segments) {
      for (const SegmentComponent component : kWrittenComponents) {
        const std::string name = segment.relative_path(component);
        committed_files.insert(name);
        auto body = index.directory().open_read(name);
        ASSERT_OK(body);
        EXPECT_EQ(body->as_str(), component_content(segment, component)) << name;
      }
    }

    ASSERT_OK(index.garbage_collect_files());
    EXPECT_EQ(segment_files_on_disk(path), committed_files);
    EXPECT_EQ(index.directory().list_managed_files(), committed_files);
    ASSERT_OK_AND_ASSIGN(auto reread, ManagedDirectory::wrap(index.directory_ptr()));
    EXPECT_EQ(reread->list_managed_files(), committed_files);
  }();
  return opstamp;
}

TEST(IndexCrashTest, KilledWriterLeavesTheLastCompleteCommit) {
  testing_support::TempDir temp;
  ASSERT_OK(Index::create_in_dir(temp.path(), testing::small_schema()));
  const unsigned seed = std::random_device()();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);

  Opstamp last_commit = 0;
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    int reports[2];
    ASSERT_EQ(::pipe(reports), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(reports[0]);
      run_writer(temp.path(), reports[1]);
    }
    ::close(reports[1]);

    // Let the writer commit a few times, then kill it somewhere in its next steps.
    const size_t commits = 1 + random() % 6;
    auto [seen, closed] = read_reports(reports[0], commits);
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    auto [rest, ignored] = read_reports(reports[0], 0);
    ::close(reports[0]);
    ASSERT_FALSE(closed && seen.size() < commits) << "writer stopped early with status " << status;
    ASSERT_TRUE(WIFSIGNALED(status)) << "writer ended with status " << status;
    seen.insert(seen.end(), rest.begin(), rest.end());
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), last_commit + 1) << "the writer continues from the last commit";

    last_commit = check_index(temp.path(), seen.back());
    if (::testing::Test::HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace vorlane
