/*
 * Converts the commit record to and from JSON and moves it between memory and meta.json. Loading
 * reads the file, checks the encoding, parses it and then builds the record field by field,
 * registering each segment in the caller's inventory on the way. The helpers report only the cause
 * of a problem, and the outer parse function wraps that cause as data corruption together with the
 * file's content. Saving renders the record as indented text and replaces the file atomically.
 */
#include "vorlane/index/index_meta.h"

#include <rapidjson/error/en.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include "vorlane/core/log.h"
#include "vorlane/core/utf8.h"
#include "vorlane/schema/schema_json.h"

namespace vorlane {
namespace {

using Alloc = rapidjson::Document::AllocatorType;

std::shared_ptr<spdlog::logger> log() {
  return logger("vorlane::index");
}

Error missing(std::string_view key) {
  return Error::deserialize("missing field `" + std::string(key) + "`");
}

Error invalid_type(std::string_view key, std::string_view expected) {
  return Error::deserialize("invalid type for `" + std::string(key) + "`: expected " +
                            std::string(expected));
}

Result<uint32_t> get_u32(const rapidjson::Value& object, const char* key) {
  const auto it = object.FindMember(key);
  if (it == object.MemberEnd()) return missing(key);
  // IsUint rejects negative numbers, fractions and anything above 4294967295, so the value is
  // never cut to fit.
  if (!it->value.IsUint()) return invalid_type(key, "u32");
  return uint32_t(it->value.GetUint());
}

Result<uint64_t> get_u64(const rapidjson::Value& object, const char* key) {
  const auto it = object.FindMember(key);
  if (it == object.MemberEnd()) return missing(key);
  if (!it->value.IsUint64()) return invalid_type(key, "u64");
  return it->value.GetUint64();
}

Result<SegmentMeta> segment_from_json(const rapidjson::Value& value,
                                      SegmentMetaInventory& inventory) {
  if (!value.IsObject()) return invalid_type("segments", "struct InnerSegmentMeta");
  const auto id = value.FindMember("segment_id");
  if (id == value.MemberEnd()) return missing("segment_id");
  if (!id->value.IsString()) return invalid_type("segment_id", "a UUID string");
  auto segment_id = SegmentId::from_uuid_string(
      std::string_view(id->value.GetString(), id->value.GetStringLength()));
  // The error is rebuilt as a deserialize error with the same detail, which the outer function
  // then wraps like the others.
  if (!segment_id.ok()) return Error::deserialize(segment_id.error().detail());
  VL_TRY_ASSIGN(const uint32_t max_doc, get_u32(value, "max_doc"));
  std::optional<DeleteMeta> deletes;
  // A missing member and an explicit null both mean no deletes; index_meta_to_json writes the null
  // form.
  if (const auto it = value.FindMember("deletes"); it != value.MemberEnd() && !it->value.IsNull()) {
    if (!it->value.IsObject()) return invalid_type("deletes", "struct DeleteMeta");
    DeleteMeta meta;
    VL_TRY_ASSIGN(meta.num_deleted_docs, get_u32(it->value, "num_deleted_docs"));
    VL_TRY_ASSIGN(meta.opstamp, get_u64(it->value, "opstamp"));
    // Equal counts pass, since a segment may have all its documents deleted: 5 of 5 is accepted, 6
    // of 5 is not. This keeps the number of live documents from going below zero.
    if (meta.num_deleted_docs > max_doc) {
      return Error::deserialize("segment " + segment_id->uuid_string() + " has " +
                                std::to_string(meta.num_deleted_docs) + " deleted documents of " +
                                std::to_string(max_doc));
    }
    deletes = meta;
  }
  // Registration comes last, so an entry that fails a check is never tracked. Entries before it in
  // the array already are, even though the load then fails.
  return inventory.track(*segment_id, max_doc, deletes);
}

// Reads the parsed document; errors carry the cause alone (kDeserialize).
Result<IndexMeta> index_meta_from_json(const rapidjson::Document& doc,
                                       SegmentMetaInventory& inventory) {
  if (!doc.IsObject()) return invalid_type("meta", "struct IndexMeta");
  IndexMeta meta;
  // Settings may be absent and then keep their defaults, whereas segments, schema and opstamp are
  // required.
  if (const auto it = doc.FindMember("index_settings"); it != doc.MemberEnd()) {
    VL_TRY_ASSIGN(meta.index_settings, index_settings_from_json(it->value));
  }
  const auto segments = doc.FindMember("segments");
  if (segments == doc.MemberEnd()) return missing("segments");
  if (!segments->value.IsArray()) return invalid_type("segments", "a sequence");
  for (const rapidjson::Value& segment : segments->value.GetArray()) {
    VL_TRY_ASSIGN(SegmentMeta segment_meta, segment_from_json(segment, inventory));
    meta.segments.push_back(std::move(segment_meta));
  }
  const auto schema = doc.FindMember("schema");
  if (schema == doc.MemberEnd()) return missing("schema");
  VL_TRY_ASSIGN(meta.schema, schema_from_json_value(schema->value));
  VL_TRY_ASSIGN(meta.opstamp, get_u64(doc, "opstamp"));
  if (const auto it = doc.FindMember("payload"); it != doc.MemberEnd() && !it->value.IsNull()) {
    if (!it->value.IsString()) return invalid_type("payload", "a string");
    // The explicit length preserves a payload that contains NUL characters.
    meta.payload.emplace(it->value.GetString(), it->value.GetStringLength());
  }
  return meta;
}

}  // namespace

std::string index_meta_to_json(const IndexMeta& meta) {
  rapidjson::Document doc(rapidjson::kObjectType);
  Alloc& alloc = doc.GetAllocator();
  rapidjson::Value settings;
  index_settings_to_json(meta.index_settings, settings, alloc);
  doc.AddMember("index_settings", settings, alloc);
  rapidjson::Value segments(rapidjson::kArrayType);
  for (const SegmentMeta& segment : meta.segments) {
    rapidjson::Value entry(rapidjson::kObjectType);
    // Passing the allocator copies the id text into the document, which then does not depend on
    // the lifetime of the string it came from.
    entry.AddMember("segment_id", rapidjson::Value(segment.id().hyphenated(), alloc), alloc);
    entry.AddMember("max_doc", segment.max_doc(), alloc);
    rapidjson::Value deletes;  // null without deletes
    if (segment.deletes()) {
      deletes.SetObject();
      deletes.AddMember("num_deleted_docs", segment.deletes()->num_deleted_docs, alloc);
      deletes.AddMember("opstamp", uint64_t(segment.deletes()->opstamp), alloc);
    }
    // RapidJSON moves values on AddMember and PushBack and leaves the source null, so entry and
    // deletes are built anew for each segment.
    entry.AddMember("deletes", deletes, alloc);
    segments.PushBack(entry, alloc);
  }
  doc.AddMember("segments", segments, alloc);
  doc.AddMember("schema", schema_to_json_value(meta.schema, alloc), alloc);
  doc.AddMember("opstamp", uint64_t(meta.opstamp), alloc);
  // Unlike deletes, an absent payload is left out altogether and not written as null.
  if (meta.payload) {
    doc.AddMember("payload", rapidjson::Value(*meta.payload, alloc), alloc);
  }

  rapidjson::StringBuffer buffer;
  rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
  writer.SetIndent(' ', 2);
  doc.Accept(writer);
  return std::string(buffer.GetString(), buffer.GetSize()) + "\n";
}

Result<IndexMeta> parse_index_meta(std::string_view json, SegmentMetaInventory& inventory) {
  // Checked first because the content is quoted in later error messages, and RapidJSON does not
  // validate the encoding unless told to.
  if (!is_valid_utf8(json)) {
    log()->error("Meta data is not valid utf8.");
    return Error::data_corrupted("Meta file does not contain valid utf8 file.");
  }
  const auto cannot_deserialize = [&](const std::string& cause) {
    return Error::data_corrupted("Meta file cannot be deserialized. " + cause +
                                 ". Content: " + std::string(json));
  };
  rapidjson::Document doc;
  // The iterative parser keeps its state on the heap, so deeply nested input cannot exhaust the
  // call stack.
  doc.Parse<rapidjson::kParseIterativeFlag>(json.data(), json.size());
  if (doc.HasParseError()) {
    return cannot_deserialize(std::string(rapidjson::GetParseError_En(doc.GetParseError())) +
                              " at offset " + std::to_string(doc.GetErrorOffset()));
  }
  auto meta = index_meta_from_json(doc, inventory);
  if (!meta.ok()) return cannot_deserialize(meta.error().detail());
  return meta;
}

Result<IndexMeta> load_metas(Directory& directory, SegmentMetaInventory& inventory) {
  VL_TRY_ASSIGN(const Bytes content, directory.atomic_read(kMetaFileName));
  return parse_index_meta(as_string_view(content), inventory);
}

Result<void> save_metas(const IndexMeta& meta, Directory& directory) {
  log()->info("save metas");
  const std::string json = index_meta_to_json(meta);
  // The directory is synced before the new meta.json appears, so that it does not name segment
  // files a crash could still lose. If the sync fails, the previous meta.json stays in place.
  VL_TRY(directory.sync_directory());
  VL_TRY(directory.atomic_write(kMetaFileName, as_bytes(json)));
  log()->debug("Saved metas {}", json);
  return {};
}

Result<void> save_new_metas(const Schema& schema, const IndexSettings& settings,
                            Directory& directory) {
  IndexMeta meta;
  meta.index_settings = settings;
  meta.schema = schema;
  VL_TRY(save_metas(meta, directory));
  // save_metas syncs only before its write; this second sync covers the entry of the new meta.json
  // itself.
  return directory.sync_directory();
}

}  // namespace vorlane
