#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "vorlane/directory/footer_format.h"
#include "vorlane/directory/managed_directory.h"
#include "vorlane/index/index_meta.h"
#include "vorlane/index/index_settings.h"
#include "vorlane/index/segment_meta.h"
#include "vorlane/schema/schema.h"
#include "vorlane/tokenizer/tokenizer_manager.h"

namespace vorlane {

class Segment;

// An index: its managed directory, schema, settings, the inventory of segment metas and
// the tokenizer managers. A handle: copies share the directory, the inventory and the
// tokenizer registries. Thread-safe.
//
// Errors of the constructors: kOpenDirectory for a folder that cannot be opened,
// kIndexAlreadyExists, kDataCorrupted for an unreadable meta.json or .managed.json,
// kSchema "An index exists but the schema does not match.".
class Index {
 public:
  // Creates an index in an existing folder. Fails with "Index already exists" (and leaves
  // the folder untouched) when it holds a meta.json.
  static Result<Index> create_in_dir(const std::filesystem::path& path, Schema schema);
  // Opens the index of an existing folder.
  static Result<Index> open_in_dir(const std::filesystem::path& path);
  // Opens the index in `directory` if its meta.json exists (and its schema equals
  // `schema`), else creates it with default settings.
  static Result<Index> open_or_create(std::shared_ptr<Directory> directory, Schema schema);
  // Creates an index in `directory`, writing a fresh meta.json over any existing one.
  static Result<Index> create(std::shared_ptr<Directory> directory, Schema schema,
                              IndexSettings settings);
  // A new index in a RamDirectory.
  static Index create_in_ram(Schema schema);
  // Opens the index in `directory`.
  static Result<Index> open(std::shared_ptr<Directory> directory);
  // Whether `directory` holds a meta.json.
  static Result<bool> exists(Directory& directory);

  const Schema& schema() const { return schema_; }
  const IndexSettings& settings() const { return settings_; }
  ManagedDirectory& directory() const { return *directory_; }
  const std::shared_ptr<ManagedDirectory>& directory_ptr() const { return directory_; }
  const std::shared_ptr<SegmentMetaInventory>& inventory() const { return inventory_; }

  // The analyzers for indexed text and for text fast fields (initially the defaults).
  const TokenizerManager& tokenizers() const { return tokenizers_; }
  const TokenizerManager& fast_field_tokenizers() const { return fast_field_tokenizers_; }
  void set_tokenizers(TokenizerManager manager) { tokenizers_ = std::move(manager); }
  void set_fast_field_tokenizers(TokenizerManager manager) {
    fast_field_tokenizers_ = std::move(manager);
  }

  // Reads the last commit from meta.json; its segments join the inventory.
  Result<IndexMeta> load_metas() const;
  // The segments of the last commit, in meta.json order.
  Result<std::vector<SegmentMeta>> searchable_segment_metas() const;
  Result<std::vector<Segment>> searchable_segments() const;
  Result<std::vector<SegmentId>> searchable_segment_ids() const;

  // A meta registered in this index's inventory.
  SegmentMeta new_segment_meta(SegmentId id, uint32_t max_doc) const;
  // A new segment with a random id and max_doc 0.
  Segment new_segment() const;
  Segment segment(SegmentMeta meta) const;

  // Every segment meta still held anywhere (writer, readers, merges).
  std::vector<SegmentMeta> list_all_segment_metas() const { return inventory_->all(); }
  // meta.json plus every file of every meta still held.
  std::set<std::string> list_living_files() const;
  // Deletes the managed files that no held segment meta and no segment of the last commit
  // uses (see ManagedDirectory::garbage_collect).
  Result<GarbageCollectionResult> garbage_collect_files() const;

  // The managed files of the searchable segments whose body no longer matches the CRC of
  // their footer. Missing files are not reported.
  Result<std::set<std::string>> validate_checksum() const;

 private:
  Index(std::shared_ptr<ManagedDirectory> directory, Schema schema, IndexSettings settings,
        std::shared_ptr<SegmentMetaInventory> inventory);
  friend class IndexBuilder;

  std::shared_ptr<ManagedDirectory> directory_;
  Schema schema_;
  IndexSettings settings_;
  std::shared_ptr<SegmentMetaInventory> inventory_;
  TokenizerManager tokenizers_;
  TokenizerManager fast_field_tokenizers_;
};

// Gathers what a new index needs. A builder without a schema fails with
// "Missing required index builder argument when open/create index: 'schema'". Not
// thread-safe.
class IndexBuilder {
 public:
  IndexBuilder& schema(Schema schema);
  IndexBuilder& settings(IndexSettings settings);
  IndexBuilder& tokenizers(TokenizerManager manager);
  IndexBuilder& fast_field_tokenizers(TokenizerManager manager);

  Result<Index> create(std::shared_ptr<Directory> directory) const;
  Result<Index> create_in_dir(const std::filesystem::path& path) const;
  Result<Index> create_in_ram() const;
  Result<Index> open_or_create(std::shared_ptr<Directory> directory) const;

 private:
  Result<Schema> expect_schema() const;

  std::optional<Schema> schema_;
  IndexSettings settings_;
  TokenizerManager tokenizers_ = TokenizerManager::default_manager();
  TokenizerManager fast_field_tokenizers_ = TokenizerManager::default_manager();
};

// The version of this build of the engine.
inline constexpr const Version& version() {
  return kEngineVersion;
}
// "vorlane v{major}.{minor}.{patch}, index_format v{index format version}".
std::string version_string();

}  // namespace vorlane
