#include "db/database.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <span>

#include <openssl/evp.h>

#include "vorlane/directory/directory.h"
#include "vorlane/directory/managed_directory.h"
#include "vorlane/directory/mmap_directory.h"
#include "vorlane/reader/index_reader.h"

#include "common/hex.h"
#include "common/logging.h"
#include "db/day_count_cache.h"
#include "db/schema.h"

namespace app {
namespace {

namespace fs = std::filesystem;

spdlog::logger& db_log() {
  return log("fennrake::db");
}

// Deletes the folder `path` and everything below it.
Result<void> remove_folder(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec) return io_error(path, ec);
  return {};
}

Result<vorlane::Index> create_index(const fs::path& path) {
  APP_TRY_ASSIGN_CTX(auto dir, vorlane::MmapDirectory::open(path),
                     "failed to open index directory");
  APP_TRY_ASSIGN_CTX(vorlane::Index index,
                     vorlane::Index::create(dir, schema().schema, vorlane::IndexSettings()),
                     "failed to create index");
  return index;
}

// Opens the index of an existing folder, or creates one where there is none. An index of
// another schema or an incompatible format is logged and, with `allow_recreate`, replaced
// by an empty one; any other failure is "failed to open index".
Result<vorlane::Index> open_existing(const fs::path& path, bool allow_recreate) {
  db_log().info("loading database in {}", vorlane::quoted(path.string()));
  APP_TRY_ASSIGN_CTX(auto dir, vorlane::MmapDirectory::open(path),
                     "failed to open index directory");
  auto index = vorlane::Index::open_or_create(dir, schema().schema);
  if (index.ok()) {
    db_log().debug("opened db at {}", vorlane::quoted(path.string()));
    return std::move(index).value();
  }
  const vorlane::Error& err = index.error();
  const bool schema_mismatch = err.kind() == vorlane::ErrorKind::kSchema;
  const bool incompatible = err.kind() == vorlane::ErrorKind::kIncompatible;
  if (schema_mismatch) {
    db_log().warn("incompatible index schema found: {}", vorlane::quoted(err.to_string()));
  } else if (incompatible) {
    db_log().warn("incompatible index found: {}", err.to_string());
  }
  if (!(schema_mismatch || incompatible) || !allow_recreate) {
    return Error(err).context("failed to open index");
  }
  APP_TRY_ASSIGN(vorlane::Index recreated, create_index(path));
  db_log().debug("opened db at {}", vorlane::quoted(path.string()));
  return recreated;
}

// An import that ended without its commit (a full disk, a crash) leaves the files of its
// unfinished segments behind, which nothing refers to. They go when the database opens,
// unless another process holds the writer: its segments look just as unfinished.
void collect_unfinished_files(const vorlane::Index& index) {
  vorlane::Result<vorlane::DirectoryLock> writer =
      index.directory().acquire_lock(vorlane::kIndexWriterLock);
  if (!writer.ok()) return;
  const vorlane::Result<vorlane::GarbageCollectionResult> collected = index.garbage_collect_files();
  if (!collected.ok()) {
    db_log().warn("could not remove unused index files: {}", collected.error().to_string());
  } else if (!collected->deleted_files.empty()) {
    db_log().info("removed {} unused index files", collected->deleted_files.size());
  }
}

bool is_hex(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A name the database or its engine writes into the folder: its commit file and file
// list, lock files, temporary files of atomic writes, segment files (32 hex digits and a
// component extension, ".<opstamp>.del" for deletes) and the attachments folder.
bool is_database_file(std::string_view name) {
  if (name == "meta.json" || name == ".managed.json" || name == "attachments") return true;
  if (name.starts_with(".") && (name.ends_with(".lock") || name.starts_with(".tmp"))) return true;
  constexpr size_t kIdLength = 32;
  if (name.size() <= kIdLength || !is_hex(name.substr(0, kIdLength))) return false;
  const std::string_view ext = name.substr(kIdLength);
  for (std::string_view known :
       {".idx", ".pos", ".fast", ".fieldnorm", ".term", ".store", ".store.temp"}) {
    if (ext == known) return true;
  }
  if (ext.size() > 5 && ext.starts_with(".") && ext.ends_with(".del")) {
    const std::string_view opstamp = ext.substr(1, ext.size() - 5);
    return std::all_of(opstamp.begin(), opstamp.end(), [](char c) { return c >= '0' && c <= '9'; });
  }
  return false;
}

}  // namespace

Result<DbDirState> check_db_dir(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  if (ec == std::errc::no_such_file_or_directory || (!ec && !fs::exists(status))) {
    return DbDirState::kMissing;
  }
  if (ec) return io_error(path, ec);
  // A link to a folder is the folder, as everything else that opens the path sees it.
  if (!fs::is_directory(fs::status(path, ec))) return DbDirState::kNotAFolder;
  fs::directory_iterator it(path, ec);
  if (ec) return io_error(path, ec);
  bool empty = true;
  std::optional<std::string> foreign;  // the first in name order, so the error is always the same
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return io_error(path, ec);
    const std::string name = it->path().filename().string();
    if (!is_database_file(name) && (!foreign || name < *foreign)) foreign = name;
    empty = false;
  }
  if (ec) return io_error(path, ec);
  if (foreign) {
    return Error("refusing to use " + vorlane::quoted(path.string()) +
                 " as a database folder: it holds " + vorlane::quoted(*foreign) +
                 ", which no database has");
  }
  return empty ? DbDirState::kEmpty : DbDirState::kDatabase;
}

namespace {

// The decompressed blocks of stored records kept for every segment together (about two
// thousand blocks of 16 KiB): the last eighty or so pages of results come back without
// inflating a block, and an import's commits keep the blocks of the segments they leave.
constexpr size_t kRecordBlockCacheBytes = size_t(32) << 20;

}  // namespace

struct Database::ReaderCache {
  std::mutex mu;
  std::optional<vorlane::IndexReader> reader;  // Guarded by mu.
};

Database::Database(fs::path dir, vorlane::Index index)
    : dir_(std::move(dir)),
      attachments_dir_(dir_ / "attachments"),
      index_(std::make_unique<vorlane::Index>(std::move(index))),
      reader_cache_(std::make_unique<ReaderCache>()),
      day_counts_(std::make_unique<DayCountCache>()),
      kinds_seen_(std::make_unique<KindsSeen>()) {}

Database::Database(Database&&) noexcept = default;
Database& Database::operator=(Database&&) noexcept = default;
Database::~Database() = default;

Result<vorlane::Searcher> Database::open_searcher() const {
  ReaderCache& cache = *reader_cache_;
  std::lock_guard lock(cache.mu);
  if (cache.reader) {
    APP_TRY_CTX(cache.reader->reload_if_changed(), "failed to open reader");
    return cache.reader->searcher();
  }
  APP_TRY_ASSIGN_CTX(cache.reader,
                     vorlane::IndexReaderBuilder(*index_)
                         .reload_policy(vorlane::ReloadPolicy::kManual)
                         .doc_store_cache_bytes(kRecordBlockCacheBytes)
                         .try_into(),
                     "failed to open reader");
  return cache.reader->searcher();
}

Result<Database> Database::open(const fs::path& path, bool allow_recreate) {
  APP_TRY(check_db_dir(path));
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (ec || !fs::exists(status)) {
    db_log().info("creating database in {}", vorlane::quoted(path.string()));
    fs::create_directories(path, ec);
    if (ec) return io_error(path, ec);
    APP_TRY_ASSIGN(vorlane::Index index, create_index(path));
    db_log().debug("created db at {}", vorlane::quoted(path.string()));
    return Database(path, std::move(index));
  }
  APP_TRY_ASSIGN(vorlane::Index index, open_existing(path, allow_recreate));
  collect_unfinished_files(index);
  Database database(path, std::move(index));
  // Opening the segments reads every file's footer and section tables, so a damaged index
  // is found here, at start-up, where the user is asked whether to erase it, and not at
  // the first search.
  APP_TRY(database.open_searcher());
  return database;
}

Result<void> Database::clear() {
  // Checked before the index lets go of its files, so that a refusal changes nothing.
  APP_TRY(check_db_dir(dir_));
  {
    std::lock_guard lock(reader_cache_->mu);
    reader_cache_->reader.reset();
  }
  day_counts_->clear();
  // Drop the folder's index first so its files and memory maps are released.
  index_ = std::make_unique<vorlane::Index>(vorlane::Index::create_in_ram(schema().schema));
  APP_TRY(erase_db_dir(dir_));
  APP_TRY_ASSIGN(vorlane::Index index, create_index(dir_));
  index_ = std::make_unique<vorlane::Index>(std::move(index));
  std::error_code ec;
  if (fs::is_directory(attachments_dir_, ec)) {
    if (Result<void> removed = remove_folder(attachments_dir_); !removed.ok()) {
      db_log().warn("failed to delete attachment dir: {}", removed.error().to_string());
    }
  }
  return {};
}

Result<AttachmentFile> Database::open_attachment(std::string_view source,
                                                 std::string_view name) const {
  const fs::path file = attachments_dir_ / attachment_key(source, name);
  db_log().trace("  = {}", vorlane::quoted(file.string()));
  AttachmentFile out;
  out.in.open(file, std::ios::binary);
  if (!out.in) {
    return Error(std::string("couldnt open attachment ") + std::string(name) + ": " +
                 std::strerror(errno));
  }
  std::error_code ec;
  out.size = fs::file_size(file, ec);
  if (ec) return io_error(file, ec).context("failed to read attachment");
  return out;
}

Result<vorlane::Bytes> Database::get_attachment(std::string_view source,
                                                std::string_view name) const {
  APP_TRY_ASSIGN(AttachmentFile file, open_attachment(source, name));
  vorlane::Bytes bytes((std::istreambuf_iterator<char>(file.in)), std::istreambuf_iterator<char>());
  if (file.in.bad()) {
    return io_error(attachments_dir_ / attachment_key(source, name), errno)
        .context("failed to read attachment");
  }
  return bytes;
}

Result<void> erase_db_dir(const fs::path& path, EraseScope scope) {
  APP_TRY(check_db_dir(path));
  std::error_code ec;
  if (scope == EraseScope::kAnyFolder) {
    if (!fs::is_directory(path, ec)) return {};
    db_log().warn("clearing db at {}", vorlane::quoted(path.string()));
    return remove_folder(path);
  }
  db_log().info("erasing database...");
  if (fs::is_directory(path, ec) && fs::is_regular_file(path / "meta.json", ec)) {
    APP_TRY(remove_folder(path));
  }
  if (fs::is_directory(path, ec)) return {};
  fs::create_directories(path, ec);
  if (ec) return io_error(path, ec);
  return {};
}

std::string attachment_key(std::string_view source, std::string_view name) {
  std::string text;
  text.reserve(source.size() + 1 + name.size());
  text.append(source).append("/").append(name);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  const int ok = EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha256(), nullptr);
  VL_CHECK(ok == 1 && len == 32, "SHA-256 failed");
  return hex_lower(std::span<const uint8_t>(digest, len));
}

Result<uint64_t> dir_size(const fs::path& dir) {
  std::error_code ec;
  uint64_t total = 0;
  fs::directory_iterator it(dir, ec);
  if (ec) return io_error(dir, ec);
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return io_error(dir, ec);
    const fs::file_status status = it->symlink_status(ec);
    if (ec == std::errc::no_such_file_or_directory) continue;
    if (ec) return io_error(it->path(), ec);
    if (fs::is_directory(status)) {
      Result<uint64_t> sub = dir_size(it->path());
      if (!sub.ok() && !fs::exists(it->path(), ec)) continue;
      APP_TRY_ASSIGN(const uint64_t size, std::move(sub));
      total += size;
    } else {
      const uint64_t size = fs::is_regular_file(status) ? it->file_size(ec) : 0;
      if (ec == std::errc::no_such_file_or_directory) continue;
      if (ec) return io_error(it->path(), ec);
      total += size;
    }
  }
  if (ec) return io_error(dir, ec);
  return total;
}

}  // namespace app
