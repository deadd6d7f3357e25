/*
 * Wraps another directory, records the names of files created through it, and hides their footers
 * from readers. Opening a file for writing lists its name and returns a writer that adds the
 * footer; opening it for reading strips the footer and checks the format version. Garbage
 * collection deletes listed files that the caller does not report as living. The set of names is
 * guarded by mu_, shared for reading and exclusive for changes, and is mirrored in the managed
 * list file. Atomic reads and writes go straight to the inner directory, with neither footer nor
 * listing.
 */
#include "vorlane/directory/managed_directory.h"

#include <mutex>

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "vorlane/core/crc32.h"
#include "vorlane/core/log.h"
#include "vorlane/directory/footer_format.h"

namespace vorlane {
namespace {

std::shared_ptr<spdlog::logger> log() {
  return logger("vorlane::directory");
}

Error managed_file_corrupted(const std::string& cause) {
  return Error::data_corrupted("Managed file cannot be deserialized: " + cause + ". ");
}

// Only names of files directly in the index folder can be the engine's: anything else in
// the list (a path into another folder, an absolute path) was not written by it and must
// never reach a delete.
bool is_plain_file_name(std::string_view name) {
  // The explicit length of 2 makes the NUL part of the searched characters; built from the literal
  // alone, the view would stop after the slash. Names such as "a/b" and "/a" are refused.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

Result<std::set<std::string, std::less<>>> parse_managed_paths(ByteSpan json) {
  rapidjson::Document doc;
  // This flag makes the parser also reject strings that are not valid UTF-8.
  doc.Parse<rapidjson::kParseValidateEncodingFlag>(reinterpret_cast<const char*>(json.data()),
                                                   json.size());
  if (doc.HasParseError()) {
    return managed_file_corrupted(std::string(rapidjson::GetParseError_En(doc.GetParseError())) +
                                  " at offset " + std::to_string(doc.GetErrorOffset()));
  }
  if (!doc.IsArray()) {
    return managed_file_corrupted("invalid type: expected a sequence of file names");
  }
  std::set<std::string, std::less<>> paths;
  for (const rapidjson::Value& name : doc.GetArray()) {
    if (!name.IsString()) {
      return managed_file_corrupted("invalid type: expected a string");
    }
    // A JSON string may contain an escaped NUL, so the length is taken from the parser to let the
    // name check see the whole string.
    const std::string_view path(name.GetString(), name.GetStringLength());
    if (!is_plain_file_name(path)) {
      log()->warn("ignoring {} in {}: not a file of the index folder", vorlane::quoted(path),
                  kManagedFileName);
      // A refused entry does not stop the directory from opening. It is missing from the set, so
      // the next save drops it from the file too.
      continue;
    }
    paths.emplace(path);
  }
  return paths;
}

}  // namespace

// The set is sorted, so the same names give the same bytes whatever order they were added in: "b"
// then "a" is written as ["a","b"] and a newline.
std::string managed_paths_json(const std::set<std::string, std::less<>>& paths) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  writer.StartArray();
  for (const std::string& path : paths) {
    writer.String(path.data(), rapidjson::SizeType(path.size()));
  }
  writer.EndArray();
  return std::string(buffer.GetString(), buffer.GetSize()) + "\n";
}

ManagedDirectory::ManagedDirectory(std::shared_ptr<Directory> inner,
                                   std::set<std::string, std::less<>> managed)
    : inner_(std::move(inner)), managed_paths_(std::move(managed)) {}

Result<std::shared_ptr<ManagedDirectory>> ManagedDirectory::wrap(std::shared_ptr<Directory> inner) {
  std::set<std::string, std::less<>> managed;
  Result<Bytes> content = inner->atomic_read(kManagedFileName);
  if (content.ok()) {
    VL_TRY_ASSIGN(managed, parse_managed_paths(*content));
  } else if (!is_file_not_found(content.error())) {
    // Only a missing list means an empty one. Going on after another error would start with no
    // names, and the next save would overwrite the list and lose track of the files in it.
    return std::move(content).error();
  }
  return std::shared_ptr<ManagedDirectory>(
      new ManagedDirectory(std::move(inner), std::move(managed)));
}

// The caller must hold mu_ exclusively: the whole file is rewritten from the set, and two saves
// out of order could put an older list over a newer one.
Result<void> ManagedDirectory::save_managed_paths() {
  const std::string json = managed_paths_json(managed_paths_);
  return inner_->atomic_write(kManagedFileName, as_bytes(json));
}

Result<void> ManagedDirectory::register_file_as_managed(std::string_view path) {
  // Lock files, temporary files and the managed list itself are never collected.
  if (path.starts_with('.')) return {};
  std::unique_lock lock(mu_);
  const auto [it, inserted] = managed_paths_.emplace(path);
  // A name already in the set costs no write, so opening a listed name again does not touch the
  // list file.
  if (!inserted) return {};
  if (Result<void> saved = save_managed_paths(); !saved.ok()) {
    // Without this rollback a retry would take the early return above, and a file could be created
    // that the stored list does not mention.
    managed_paths_.erase(it);
    return saved;
  }
  // The first managed file is also the moment .managed.json first appeared: make its
  // directory entry durable. Later rewrites replace an entry that is already there.
  if (managed_paths_.size() == 1) {
    VL_TRY(inner_->sync_directory());
  }
  return {};
}

Result<FileSlice> ManagedDirectory::open_read(std::string_view path) {
  // An error of the inner directory is passed on unchanged, so is_file_not_found() still
  // recognises a missing file.
  VL_TRY_ASSIGN(const FileSlice file, inner_->open_read(path));
  auto split = extract_footer(file);
  if (!split.ok()) {
    // Footer errors arrive as kIo and are turned into kOpenRead here, with the path added.
    return directory_error::read_io(split.error().detail(), path);
  }
  VL_TRY(check_footer_version(split->second));
  return split->first;
}

Result<WritePtr> ManagedDirectory::open_write(std::string_view path) {
  // Listed before it is created: a crash in between leaves a name without a file, which garbage
  // collection clears up. In the reverse order it could leave a file that no collection would
  // find. If the open below fails, the name stays listed.
  VL_TRY(register_file_as_managed(path));
  VL_TRY_ASSIGN(WritePtr inner_writer, inner_->open_write(path));
  return WritePtr(std::make_unique<FooterProxy>(std::move(inner_writer)));
}

Result<Bytes> ManagedDirectory::atomic_read(std::string_view path) {
  return inner_->atomic_read(path);
}

Result<void> ManagedDirectory::atomic_write(std::string_view path, ByteSpan data) {
  return inner_->atomic_write(path, data);
}

Result<void> ManagedDirectory::delete_file(std::string_view path) {
  return inner_->delete_file(path);
}

Result<bool> ManagedDirectory::exists(std::string_view path) {
  return inner_->exists(path);
}

std::optional<FileStamp> ManagedDirectory::stamp(std::string_view path) {
  return inner_->stamp(path);
}

Result<DirectoryLock> ManagedDirectory::acquire_lock(const Lock& lock) {
  return inner_->acquire_lock(lock);
}

Result<WatchHandle> ManagedDirectory::watch(WatchCallback callback) {
  return inner_->watch(std::move(callback));
}

Result<void> ManagedDirectory::sync_directory() {
  return inner_->sync_directory();
}

Result<GarbageCollectionResult> ManagedDirectory::garbage_collect(
    const std::function<std::set<std::string>()>& get_living_files) {
  log()->info("Garbage collect");
  std::vector<std::string> candidates;
  {
    // New names cannot be registered while this is held, so a file first listed later cannot
    // become a candidate. For the same reason get_living_files must not open a new managed file
    // through this directory: it would wait for mu_ forever.
    std::shared_lock read_lock(mu_);
    // A reader that has just read meta.json holds the meta lock until it has opened its
    // segments, so nothing it needs is listed as dead in between.
    Result<DirectoryLock> meta_lock = inner_->acquire_lock(kMetaLock);
    if (!meta_lock.ok()) {
      log()->error("Failed to acquire lock for GC");
      return std::move(meta_lock).error();
    }
    // Called with both locks held. Its answer must include files that are still being written,
    // since they are listed from the moment they are opened.
    const std::set<std::string> living = get_living_files();
    for (const std::string& path : managed_paths_) {
      // With a, b and c listed and a and c living, only b becomes a candidate.
      if (!living.contains(path)) candidates.push_back(path);
    }
  }

  // Both locks are released by now, so slow deletions hold up neither readers opening segments nor
  // writers registering files.
  GarbageCollectionResult result;
  for (const std::string& path : candidates) {
    const Result<void> deleted = inner_->delete_file(path);
    if (deleted.ok()) {
      log()->info("Deleted {}", vorlane::quoted(path));
      result.deleted_files.push_back(path);
    } else if (is_file_not_found(deleted.error())) {
      // A file that is already gone counts as deleted so that its name leaves the list; otherwise
      // each later collection would try it again.
      result.deleted_files.push_back(path);
    } else {
      // Typically a file still mapped by a reader on a system that forbids deleting it.
      log()->error("failed to delete {}: {}", vorlane::quoted(path), deleted.error().to_string());
      // The name stays in managed_paths_, so the next collection tries again.
      result.failed_to_delete_files.push_back(path);
    }
  }

  if (!result.deleted_files.empty()) {
    std::unique_lock write_lock(mu_);
    for (const std::string& path : result.deleted_files) {
      managed_paths_.erase(path);
    }
    // The deletions are made durable before the stored list forgets the names. In the reverse
    // order, a power loss could bring back a file that is no longer listed.
    VL_TRY(inner_->sync_directory());
    VL_TRY(save_managed_paths());
  }
  return result;
}

Result<bool> ManagedDirectory::validate_checksum(std::string_view path) {
  // Read from the inner directory because this class's own open_read() removes the footer that
  // holds the expected checksum.
  VL_TRY_ASSIGN(const FileSlice file, inner_->open_read(path));
  auto split = extract_footer(file);
  if (!split.ok()) {
    return directory_error::read_io(split.error().detail(), path);
  }
  // Reads the whole body, so the cost grows with the file. A mismatch gives false, while a footer
  // that cannot be read is an error; the format version is not checked.
  return crc32(split->first.span()) == split->second.crc;
}

std::set<std::string> ManagedDirectory::list_managed_files() const {
  std::shared_lock lock(mu_);
  // Returns a copy, which may be out of date as soon as the lock is released.
  return {managed_paths_.begin(), managed_paths_.end()};
}

}  // namespace vorlane
