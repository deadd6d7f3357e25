#include "input/import.h"

#include <memory>
#include <utility>

#include "vorlane/core/log.h"

#include "common/logging.h"
#include "db/database.h"
#include "db/insert.h"
#include "input/mastodon_archive.h"
#include "input/solvent.h"
#include "input/twitter_archive.h"

namespace app {
namespace {

spdlog::logger& logger() {
  return log("fennrake::input");
}

// Lists the archive once to pick its reader. A tar.gz without outbox.json goes to the
// Twitter reader all the same: that reader only opens zip files, and its error says so.
Result<std::unique_ptr<DocIterator>> open_extractor(const std::filesystem::path& path) {
  Result<ArchiveWrapper> wrapper = ArchiveWrapper::open(path);
  if (!wrapper.ok()) return std::move(wrapper).error();
  if (wrapper->has_file("outbox.json")) {
    logger().debug("archive has outbox.json; to mastodon reader");
    return mastodon::open(std::move(wrapper).value());
  }
  logger().debug("archive has no outbox.json; to twitter reader");
  return twitter::open(path);
}

}  // namespace

Result<void> file_import(const Database& database, const std::filesystem::path& path,
                         const ProgressFn& progress) {
  logger().debug("opening archive {}", vorlane::quoted(path.string()));
  Result<std::unique_ptr<DocIterator>> extractor = open_extractor(path);
  if (!extractor.ok()) return std::move(extractor).error();
  // Declared after the extractor so that it is dropped first: the writer goes before the
  // archive it was fed from.
  Result<DatabaseInserter> inserter = database.inserter((*extractor)->source_type());
  if (!inserter.ok()) return std::move(inserter).error();
  if (Result<void> processed = (*extractor)->process(*inserter, progress); !processed.ok()) {
    return processed;
  }
  return inserter->commit();
}

}  // namespace app
