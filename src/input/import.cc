/*
 * Runs an import from archive path to committed posts. file_import() opens the archive, lets
 * open_extractor() choose a reader by what lies at the root, and has that extractor push its posts
 * into a database inserter, which is then committed. A failing step returns its error at once, so
 * the commit is reached only after process() succeeded. The watcher hears of phases and progress
 * on the way, and the counts of extractor and inserter are joined in the summary that
 * added_kinds_text() puts into words.
 */
#include "input/import.h"

#include <memory>
#include <utility>

#include "vorlane/core/log.h"

#include "common/logging.h"
#include "db/database.h"
#include "db/insert.h"
#include "input/archive.h"
#include "input/mastodon_archive.h"
#include "input/twitter_archive.h"

namespace app {
namespace {

spdlog::logger& logger() {
  return log("fennrake::input");
}

// Passes on the fraction alone.
class FractionWatcher final : public ImportWatcher {
 public:
  explicit FractionWatcher(const ProgressFn& progress) : progress_(progress) {}
  void phase(ImportPhase) override {}
  void progress(float fraction, uint64_t) override { report(progress_, fraction); }

 private:
  // Only a reference: the caller's function must outlive this object, as it does in file_import(),
  // where the watcher is a local.
  const ProgressFn& progress_;
};

}  // namespace

std::string_view phase_name(ImportPhase phase) {
  switch (phase) {
    case ImportPhase::kReading:
      return "reading";
    case ImportPhase::kIndexing:
      return "indexing";
    case ImportPhase::kCommitting:
      return "committing";
    case ImportPhase::kMerging:
      return "merging";
  }
  return "importing";
}

Result<std::unique_ptr<DocIterator>> open_extractor(Archive archive) {
  // Unpacking an archive and packing its folder again puts everything one level down.
  while (!archive.has_file("outbox.json") && !twitter::has_layout(archive)) {
    // Each round goes down one folder, so a/b/outbox.json takes two. An empty name means no single
    // folder to enter; the Twitter reader then gets the archive as it stands.
    const std::string folder = archive.lone_folder();
    if (folder.empty()) break;
    logger().debug("reading the archive inside its folder {}", vorlane::quoted(folder));
    archive = std::move(archive).within(folder);
  }
  if (archive.has_file("outbox.json")) {
    logger().debug("archive has outbox.json; to mastodon reader");
    return mastodon::open(std::move(archive));
  }
  logger().debug("archive has no outbox.json; to twitter reader");
  return twitter::open(std::move(archive));
}

Result<ImportSummary> file_import(const Database& database, const std::filesystem::path& path,
                                  const ProgressFn& progress) {
  FractionWatcher watcher(progress);
  return file_import(database, path, watcher);
}

Result<ImportSummary> file_import(const Database& database, const std::filesystem::path& path,
                                  ImportWatcher& watcher) {
  watcher.phase(ImportPhase::kReading);
  logger().debug("opening archive {}", vorlane::quoted(path.string()));
  APP_TRY_ASSIGN(Archive archive, Archive::open(path));
  APP_TRY_ASSIGN(const std::unique_ptr<DocIterator> extractor, open_extractor(std::move(archive)));
  // Declared after the extractor so that it is dropped first: the writer goes before the
  // archive it was fed from.
  APP_TRY_ASSIGN(DatabaseInserter inserter, database.inserter(extractor->source_type()));
  watcher.phase(ImportPhase::kIndexing);
  // Posts already stored and refused ones count too, so the number also rises on a repeated
  // import: 3 added, 2 present and 1 refused show as 6.
  auto handed_over = [&inserter] {
    const DatabaseInserter::Counts& so_far = inserter.counts();
    return so_far.added + so_far.present + so_far.refused;
  };
  // Kept so that the closing report can repeat it with the final count.
  float last_fraction = 0;
  APP_TRY(extractor->process(inserter, [&](float fraction) {
    last_fraction = fraction;
    watcher.progress(fraction, handed_over());
  }));
  // The count of the last post, which came after the last report.
  watcher.progress(last_fraction, handed_over());
  watcher.phase(ImportPhase::kCommitting);
  // The merging phase is announced from inside commit(), through this callback.
  APP_TRY(inserter.commit([&watcher] { watcher.phase(ImportPhase::kMerging); }));
  const DatabaseInserter::Counts& stored = inserter.counts();
  const ExtractCounts& extracted = extractor->counts();
  // Posts the inserter refused join the records the extractor skipped: 2 skipped and 1 refused
  // give 3.
  ImportSummary summary{stored.added, stored.present, extracted.skipped + stored.refused,
                        stored.attachments, extracted.missing_media};
  summary.likes = stored.likes;
  summary.bookmarks = stored.bookmarks;
  summary.messages = stored.messages;
  summary.deleted = stored.deleted;
  summary.community = stored.community;
  summary.long_posts = stored.long_posts;
  return summary;
}

std::string added_kinds_text(const ImportSummary& s) {
  const auto count_of = [](uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
  };
  // Likes, bookmarks and messages are taken off the added total: 11 added with 4 likes and 2
  // messages give "5 posts".
  std::string text = count_of(s.posts(), "post", "posts");
  std::string among;
  for (const auto& [n, name] :
       {std::pair{s.deleted, "deleted"}, std::pair{s.community, "community"},
        std::pair{s.long_posts, "long"}}) {
    if (n == 0) continue;
    if (!among.empty()) among += ", ";
    among += std::to_string(n) + " " + name;
  }
  // The bracketed kinds are already part of the post count, not further posts.
  if (!among.empty()) text += " (" + among + ")";
  if (s.likes > 0) text += ", " + count_of(s.likes, "like", "likes");
  if (s.bookmarks > 0) text += ", " + count_of(s.bookmarks, "bookmark", "bookmarks");
  if (s.messages > 0) text += ", " + count_of(s.messages, "message", "messages");
  return text;
}

}  // namespace app
