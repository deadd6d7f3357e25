#include "db/database.h"

#include "vorlane/core/log.h"

namespace app {
namespace {

auto& log() {
  static auto lg = vorlane::logger("fennrake::db");
  return *lg;
}

Error io_error(const std::error_code& ec) {
  return Error(ec.message());
}

}  // namespace

Database::Database(std::filesystem::path dir)
    : dir_(std::move(dir)), attachments_dir_(dir_ / "attachments") {}

Result<Database> Database::open(const std::filesystem::path& path, bool /*allow_recreate*/) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (ec || !fs::exists(status)) {
    log().info("creating database in {}", vorlane::quoted(path.string()));
    fs::create_directories(path, ec);
    if (ec) return io_error(ec);
    // TODO(#5): create the post index here.
    log().debug("created db at {}", vorlane::quoted(path.string()));
    return Database(path);
  }
  log().info("loading database in {}", vorlane::quoted(path.string()));
  if (!fs::is_directory(status)) {
    return Error("Failed to open the directory: 'Path exists but is not a directory: '" +
                 path.string() + "'.'")
        .context("failed to open index directory");
  }
  // TODO(#5): open or create the post index here.
  return Database(path);
}

Result<void> erase_db_dir(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  log().info("erasing database...");
  std::error_code ec;
  if (fs::is_directory(path, ec) && fs::is_regular_file(path / "meta.json", ec)) {
    fs::remove_all(path, ec);
    if (ec) return io_error(ec);
  }
  if (fs::is_directory(path, ec)) return {};
  fs::create_directories(path, ec);
  if (ec) return io_error(ec);
  return {};
}

}  // namespace app
