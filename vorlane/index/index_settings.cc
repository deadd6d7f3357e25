/*
 * Converts index settings to and from a rapidjson value and checks them against a schema. Parsing
 * and schema checking are separate steps: index_settings_from_json looks only at JSON types and
 * known names, so a sort field that the schema lacks still parses and is refused only by
 * validate_index_settings. The writer leaves out an unset sort field and a true thread flag, which
 * the reader restores from the defaults of IndexSettings, so settings survive a round trip.
 */
#include "vorlane/index/index_settings.h"

namespace vorlane {
namespace {

using Alloc = rapidjson::Document::AllocatorType;

// The view points at a string literal, which lives for the whole program, so
// index_settings_to_json can store it by reference.
std::string_view compression_name(DocstoreCompression compression) {
  return compression == DocstoreCompression::kNone ? "none" : "lz4";
}

Result<DocstoreCompression> compression_from_name(std::string_view name) {
  if (name == "none") return DocstoreCompression::kNone;
  if (name == "lz4") return DocstoreCompression::kLz4;
  // Matches by prefix, so a name with a suffix such as "zstd-3" also gets this message instead of
  // the unknown-variant one below.
  if (name.starts_with("zstd")) {
    return Error::deserialize(
        "unsupported variant `zstd`, please enable Vorlane's `zstd-compression` feature");
  }
  return Error::deserialize("unknown variant `" + std::string(name) +
                            "`, expected one of `none`, `lz4`, `zstd`");
}

Error invalid_type(std::string_view key, std::string_view expected) {
  return Error::deserialize("invalid type for `" + std::string(key) + "`: expected " +
                            std::string(expected));
}

// Both keys are required here, while index_settings_from_json lets a missing key keep its default.
// `field` is checked first, so an empty object is reported as missing `field`.
Result<IndexSortByField> sort_by_field_from_json(const rapidjson::Value& value) {
  if (!value.IsObject()) return invalid_type("sort_by_field", "struct IndexSortByField");
  IndexSortByField sort;
  const auto field = value.FindMember("field");
  if (field == value.MemberEnd()) return Error::deserialize("missing field `field`");
  if (!field->value.IsString()) return invalid_type("field", "a string");
  sort.field.assign(field->value.GetString(), field->value.GetStringLength());
  const auto order = value.FindMember("order");
  if (order == value.MemberEnd()) return Error::deserialize("missing field `order`");
  // An order that is not a string becomes an empty name, which matches neither variant, so the
  // number 1 ends in the unknown-variant error.
  const std::string_view name =
      order->value.IsString()
          ? std::string_view(order->value.GetString(), order->value.GetStringLength())
          : std::string_view();
  if (name == "Asc") {
    sort.order = Order::kAsc;
  } else if (name == "Desc") {
    sort.order = Order::kDesc;
  } else {
    return Error::deserialize("unknown variant `" + std::string(name) +
                              "`, expected `Asc` or `Desc`");
  }
  return sort;
}

}  // namespace

void index_settings_to_json(const IndexSettings& settings, rapidjson::Value& out, Alloc& alloc) {
  out.SetObject();
  if (settings.sort_by_field) {
    rapidjson::Value sort(rapidjson::kObjectType);
    // The field name is copied into `alloc` because the JSON value may outlive `settings`; the
    // order names are literals and need only a reference.
    sort.AddMember("field", rapidjson::Value(settings.sort_by_field->field, alloc), alloc);
    sort.AddMember(
        "order",
        rapidjson::StringRef(settings.sort_by_field->order == Order::kAsc ? "Asc" : "Desc"), alloc);
    // AddMember moves `sort` into `out` and leaves it null, so its own members must be added
    // before this call.
    out.AddMember("sort_by_field", sort, alloc);
  }
  const std::string_view compression = compression_name(settings.docstore_compression);
  out.AddMember("docstore_compression",
                rapidjson::StringRef(compression.data(), compression.size()), alloc);
  if (!settings.docstore_compress_dedicated_thread) {
    out.AddMember("docstore_compress_dedicated_thread", false, alloc);
  }
  // The cast picks one of rapidjson's own number types, whichever integer type size_t is on the
  // platform.
  out.AddMember("docstore_blocksize", uint64_t(settings.docstore_blocksize), alloc);
}

Result<IndexSettings> index_settings_from_json(const rapidjson::Value& value) {
  if (!value.IsObject()) return invalid_type("index_settings", "struct IndexSettings");
  IndexSettings settings;
  if (const auto it = value.FindMember("sort_by_field"); it != value.MemberEnd()) {
    // An explicit null counts as no sort field; for the other three keys null fails the type
    // check.
    if (!it->value.IsNull()) {
      VL_TRY_ASSIGN(settings.sort_by_field, sort_by_field_from_json(it->value));
    }
  }
  if (const auto it = value.FindMember("docstore_compression"); it != value.MemberEnd()) {
    if (!it->value.IsString()) return invalid_type("docstore_compression", "a string");
    VL_TRY_ASSIGN(settings.docstore_compression,
                  compression_from_name(
                      std::string_view(it->value.GetString(), it->value.GetStringLength())));
  }
  if (const auto it = value.FindMember("docstore_compress_dedicated_thread");
      it != value.MemberEnd()) {
    if (!it->value.IsBool()) return invalid_type("docstore_compress_dedicated_thread", "a boolean");
    settings.docstore_compress_dedicated_thread = it->value.GetBool();
  }
  if (const auto it = value.FindMember("docstore_blocksize"); it != value.MemberEnd()) {
    // Negative numbers and numbers written with a fraction fail this test, so 16384 is accepted
    // and 16384.0 is not.
    if (!it->value.IsUint64()) return invalid_type("docstore_blocksize", "usize");
    settings.docstore_blocksize = size_t(it->value.GetUint64());
  }
  return settings;
}

// Settings without a sort field pass with any schema. Otherwise the checks run from existence to
// fast to value type, and the first that fails decides the message.
Result<void> validate_index_settings(const IndexSettings& settings, const Schema& schema) {
  if (!settings.sort_by_field) return {};
  const std::string& name = settings.sort_by_field->field;
  const std::optional<Field> field = schema.find_field(name);
  if (!field) {
    return Error::invalid_argument("Field to sort index " + name + " not found in schema");
  }
  const FieldEntry& entry = schema.get_field_entry(*field);
  if (!entry.is_fast()) {
    return Error::invalid_argument("Field " + name +
                                   " is no fast field. Field needs to be a single value fast "
                                   "field to be used to sort an index");
  }
  const Type type = entry.field_type().value_type();
  if (type != Type::kU64 && type != Type::kI64 && type != Type::kF64 && type != Type::kDate) {
    return Error::invalid_argument("Unsupported field type in sort_by_field: " + name +
                                   ". Supported field types: u64, i64, f64, date");
  }
  return {};
}

}  // namespace vorlane
