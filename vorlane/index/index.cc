/*
 * Creates and opens indexes, and reaches the segments of the last commit. Creation goes through
 * the builder, which checks its input, writes meta.json and only then makes the handle; opening
 * reads meta.json back into a new inventory. Later questions about committed segments read
 * meta.json again through that same inventory, which also tells garbage collection which files are
 * still in use. Segment files are read and written through the managed directory the handle shares
 * with its copies.
 */
#include "vorlane/index/index.h"

#include "vorlane/core/crc32.h"
#include "vorlane/core/log.h"
#include "vorlane/directory/mmap_directory.h"
#include "vorlane/directory/ram_directory.h"
#include "vorlane/index/segment.h"

namespace vorlane {
namespace {

std::shared_ptr<spdlog::logger> log() {
  return logger("vorlane::index");
}

// A directory that already is a managed one is used as it is: wrapping it again would add
// a second footer to every file.
Result<std::shared_ptr<ManagedDirectory>> managed(std::shared_ptr<Directory> directory) {
  if (auto already = std::dynamic_pointer_cast<ManagedDirectory>(directory)) return already;
  return ManagedDirectory::wrap(std::move(directory));
}

}  // namespace

// Both tokenizer managers start as the defaults, whichever way the index was made. They are not
// part of meta.json, so a caller with its own analyzers must set them again after opening.
Index::Index(std::shared_ptr<ManagedDirectory> directory, Schema schema, IndexSettings settings,
             std::shared_ptr<SegmentMetaInventory> inventory)
    : directory_(std::move(directory)),
      schema_(std::move(schema)),
      settings_(std::move(settings)),
      inventory_(std::move(inventory)),
      tokenizers_(TokenizerManager::default_manager()),
      fast_field_tokenizers_(TokenizerManager::default_manager()) {}

Result<Index> Index::create_in_dir(const std::filesystem::path& path, Schema schema) {
  return IndexBuilder().schema(std::move(schema)).create_in_dir(path);
}

Result<Index> Index::open_in_dir(const std::filesystem::path& path) {
  VL_TRY_ASSIGN(std::shared_ptr<MmapDirectory> directory, MmapDirectory::open(path));
  return open(std::move(directory));
}

Result<Index> Index::open_or_create(std::shared_ptr<Directory> directory, Schema schema) {
  return IndexBuilder().schema(std::move(schema)).open_or_create(std::move(directory));
}

Result<Index> Index::create(std::shared_ptr<Directory> directory, Schema schema,
                            IndexSettings settings) {
  return IndexBuilder()
      .schema(std::move(schema))
      .settings(std::move(settings))
      .create(std::move(directory));
}

Index Index::create_in_ram(Schema schema) {
  Result<Index> index = IndexBuilder().schema(std::move(schema)).create_in_ram();
  VL_CHECK(index.ok(), "creating an index in a RamDirectory cannot fail");
  return std::move(index).value();
}

Result<Index> Index::open(std::shared_ptr<Directory> directory) {
  VL_TRY_ASSIGN(std::shared_ptr<ManagedDirectory> managed_directory, managed(std::move(directory)));
  // The inventory has to exist before the metas are read, because parsing registers each segment
  // in it. From the result only the schema and settings are kept; the segment list is dropped and
  // read again when asked for.
  auto inventory = SegmentMetaInventory::create();
  VL_TRY_ASSIGN(IndexMeta metas, vorlane::load_metas(*managed_directory, *inventory));
  return Index(std::move(managed_directory), std::move(metas.schema),
               std::move(metas.index_settings), std::move(inventory));
}

Result<bool> Index::exists(Directory& directory) {
  return directory.exists(kMetaFileName);
}

Result<IndexMeta> Index::load_metas() const {
  return vorlane::load_metas(*directory_, *inventory_);
}

Result<std::vector<SegmentMeta>> Index::searchable_segment_metas() const {
  // Reading meta.json on each call lets a long-lived handle see commits made after it was opened.
  // A caller needing one consistent view should keep the returned list rather than call twice.
  VL_TRY_ASSIGN(IndexMeta metas, load_metas());
  return std::move(metas.segments);
}

Result<std::vector<Segment>> Index::searchable_segments() const {
  VL_TRY_ASSIGN(std::vector<SegmentMeta> metas, searchable_segment_metas());
  std::vector<Segment> segments;
  segments.reserve(metas.size());
  for (SegmentMeta& meta : metas)
    segments.emplace_back(*this, std::move(meta));
  return segments;
}

Result<std::vector<SegmentId>> Index::searchable_segment_ids() const {
  VL_TRY_ASSIGN(const std::vector<SegmentMeta> metas, searchable_segment_metas());
  std::vector<SegmentId> ids;
  ids.reserve(metas.size());
  for (const SegmentMeta& meta : metas)
    ids.push_back(meta.id());
  return ids;
}

SegmentMeta Index::new_segment_meta(SegmentId id, uint32_t max_doc) const {
  return inventory_->new_segment_meta(id, max_doc);
}

Segment Index::new_segment() const {
  // The document count is 0 because it is not known yet; the meta is registered at once, so
  // list_living_files covers the segment while its meta is held.
  return Segment(*this, new_segment_meta(SegmentId::generate_random(), 0));
}

Segment Index::segment(SegmentMeta meta) const {
  return Segment(*this, std::move(meta));
}

std::set<std::string> Index::list_living_files() const {
  // No segment lists meta.json, so it is added by hand; otherwise it would be missing from the
  // living files.
  std::set<std::string> files{std::string(kMetaFileName)};
  for (const SegmentMeta& meta : inventory_->all()) {
    files.merge(meta.list_files());
  }
  return files;
}

Result<GarbageCollectionResult> Index::garbage_collect_files() const {
  log()->info("Running garbage collection");
  // The committed segments stay alive in the inventory during the collection even when
  // no writer or reader of this process holds them, so their files are never collected.
  VL_TRY_ASSIGN(const IndexMeta committed, load_metas());
  // The living files are passed as a callback, so they are computed when the collection asks for
  // them and not before it starts.
  return directory_->garbage_collect([this] { return list_living_files(); });
}

Result<std::set<std::string>> Index::validate_checksum() const {
  const std::set<std::string> managed_files = directory_->list_managed_files();
  VL_TRY_ASSIGN(const std::vector<SegmentMeta> metas, searchable_segment_metas());
  std::set<std::string> damaged;
  for (const SegmentMeta& meta : metas) {
    for (const std::string& file : meta.list_files()) {
      // A segment may list files that the directory does not manage; these are skipped and not
      // reported as damaged.
      if (!managed_files.contains(file)) continue;
      Result<bool> intact = directory_->validate_checksum(file);
      // Only a missing file is passed over. Any other error ends the whole check through the
      // VL_TRY below, and the damaged files found so far are not returned.
      if (!intact.ok() && is_file_not_found(intact.error())) continue;
      VL_TRY(intact);
      if (!*intact) damaged.insert(file);
    }
  }
  return damaged;
}

Result<FileSlice> Segment::open_read(SegmentComponent component) const {
  return index_.directory().open_read(relative_path(component));
}

Result<WritePtr> Segment::open_write(SegmentComponent component) const {
  return index_.directory().open_write(relative_path(component));
}

IndexBuilder& IndexBuilder::schema(Schema schema) {
  schema_ = std::move(schema);
  return *this;
}

IndexBuilder& IndexBuilder::settings(IndexSettings settings) {
  settings_ = std::move(settings);
  return *this;
}

IndexBuilder& IndexBuilder::tokenizers(TokenizerManager manager) {
  tokenizers_ = std::move(manager);
  return *this;
}

IndexBuilder& IndexBuilder::fast_field_tokenizers(TokenizerManager manager) {
  fast_field_tokenizers_ = std::move(manager);
  return *this;
}

Result<Schema> IndexBuilder::expect_schema() const {
  // The setters accept anything, so a forgotten schema shows up here, when the index is created or
  // opened.
  if (!schema_) return Error::missing_builder_argument("schema");
  return *schema_;
}

Result<Index> IndexBuilder::create(std::shared_ptr<Directory> directory) const {
  VL_TRY_ASSIGN(Schema schema, expect_schema());
  // Schema and settings are checked before the directory is wrapped or written, so a bad
  // combination leaves an existing meta.json as it was.
  VL_TRY(validate_index_settings(settings_, schema));
  VL_TRY_ASSIGN(std::shared_ptr<ManagedDirectory> managed_directory, managed(std::move(directory)));
  // The metas are saved while schema and directory are still owned here; both are moved into the
  // handle right after.
  VL_TRY(save_new_metas(schema, settings_, *managed_directory));
  Index index(std::move(managed_directory), std::move(schema), settings_,
              SegmentMetaInventory::create());
  index.set_tokenizers(tokenizers_);
  index.set_fast_field_tokenizers(fast_field_tokenizers_);
  return index;
}

Result<Index> IndexBuilder::create_in_dir(const std::filesystem::path& path) const {
  VL_TRY_ASSIGN(std::shared_ptr<MmapDirectory> directory, MmapDirectory::open(path));
  // Asked of the plain directory, before create wraps it. The check belongs here because create
  // itself replaces an existing meta.json without asking.
  VL_TRY_ASSIGN(const bool exists, Index::exists(*directory));
  if (exists) return Error::index_already_exists();
  return create(std::move(directory));
}

Result<Index> IndexBuilder::create_in_ram() const {
  return create(RamDirectory::create());
}

Result<Index> IndexBuilder::open_or_create(std::shared_ptr<Directory> directory) const {
  VL_TRY_ASSIGN(const bool exists, Index::exists(*directory));
  // The directory is moved away only on this returning path, so it is still valid for the open
  // below.
  if (!exists) return create(std::move(directory));
  VL_TRY_ASSIGN(Index index, Index::open(std::move(directory)));
  index.set_tokenizers(tokenizers_);
  index.set_fast_field_tokenizers(fast_field_tokenizers_);
  // For an existing index the schema serves only as an expectation, and the builder's settings are
  // ignored in favour of the stored ones. Without a schema the call fails here, after the index
  // was opened.
  VL_TRY_ASSIGN(const Schema expected, expect_schema());
  if (!(index.schema() == expected)) {
    return Error::schema("An index exists but the schema does not match.");
  }
  return index;
}

std::string version_string() {
  const Version& v = version();
  return "vorlane v" + std::to_string(v.major) + "." + std::to_string(v.minor) + "." +
         std::to_string(v.patch) + ", index_format v" + std::to_string(v.index_format_version);
}

}  // namespace vorlane
