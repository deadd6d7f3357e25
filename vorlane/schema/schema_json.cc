/*
 * Converts a Schema to a JSON array of {name, type, options} objects and back. Writing picks the
 * members by the option kind the field holds; reading picks the option reader by the "type" tag,
 * fills in defaults for absent members and reports bad input as a deserialize error. Entries are
 * read in array order and added to a SchemaBuilder, so field ids survive a round trip. Names and
 * tags stay views into the parsed document until they are copied into the entry.
 */
#include "vorlane/schema/schema_json.h"

#include <rapidjson/error/en.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace vorlane {
namespace {

using Alloc = rapidjson::Document::AllocatorType;
using rapidjson::StringRef;
using rapidjson::Value;

// Passing the allocator makes RapidJSON copy the bytes, so `s` may die afterwards, but the value
// must not outlive the allocator's memory.
Value string_value(std::string_view s, Alloc& alloc) {
  return Value(s.data(), rapidjson::SizeType(s.size()), alloc);
}

Value indexing_to_json(const TextFieldIndexing& i, Alloc& alloc) {
  Value out(rapidjson::kObjectType);
  out.AddMember("record", string_value(index_record_option_name(i.record), alloc), alloc);
  out.AddMember("fieldnorms", i.fieldnorms, alloc);
  out.AddMember("tokenizer", string_value(i.tokenizer, alloc), alloc);
  return out;
}

// Gives one of three forms: false when disabled, true when enabled without a tokenizer, or
// {"with_tokenizer": "name"} when enabled with one. read_fast_text takes the same three.
Value fast_text_to_json(const FastFieldTextOptions& f, Alloc& alloc) {
  if (f.enabled && f.with_tokenizer) {
    Value out(rapidjson::kObjectType);
    out.AddMember("with_tokenizer", string_value(*f.with_tokenizer, alloc), alloc);
    return out;
  }
  return Value(f.enabled);
}

// The four flags most option kinds share, in their written order.
void add_flags(Value& out, bool indexed, bool fieldnorms, bool fast, bool stored, Alloc& alloc) {
  out.AddMember("indexed", indexed, alloc);
  out.AddMember("fieldnorms", fieldnorms, alloc);
  out.AddMember("fast", fast, alloc);
  out.AddMember("stored", stored, alloc);
}

// Writes the options alone. The four numeric types produce the same members here, so only the
// "type" tag beside them tells u64 from bool.
Value options_to_json(const FieldType& type, Alloc& alloc) {
  Value out(rapidjson::kObjectType);
  if (const auto* t = type.text_options()) {
    // A text field without indexing gets no "indexing" member, which read_optional_indexing turns
    // back into an empty optional.
    if (t->indexing) out.AddMember("indexing", indexing_to_json(*t->indexing, alloc), alloc);
    out.AddMember("stored", t->stored, alloc);
    out.AddMember("fast", fast_text_to_json(t->fast, alloc), alloc);
    // Written only when set; the reader takes an absent "coerce" as false, so nothing is lost.
    if (t->coerce) out.AddMember("coerce", true, alloc);
  } else if (const auto* n = type.numeric_options()) {
    add_flags(out, n->indexed, n->fieldnorms, n->fast, n->stored, alloc);
    if (n->coerce) out.AddMember("coerce", true, alloc);
  } else if (const auto* d = type.date_options()) {
    add_flags(out, d->indexed, d->fieldnorms, d->fast, d->stored, alloc);
    out.AddMember("precision", string_value(date_time_precision_name(d->precision), alloc), alloc);
  } else if (const auto* f = type.facet_options()) {
    out.AddMember("stored", f->stored, alloc);
  } else if (const auto* b = type.bytes_options()) {
    add_flags(out, b->indexed, b->fieldnorms, b->fast, b->stored, alloc);
  } else if (const auto* j = type.json_object_options()) {
    out.AddMember("stored", j->stored, alloc);
    if (j->indexing) out.AddMember("indexing", indexing_to_json(*j->indexing, alloc), alloc);
    out.AddMember("fast", fast_text_to_json(j->fast, alloc), alloc);
    out.AddMember("expand_dots_enabled", j->expand_dots_enabled, alloc);
  } else if (const auto* ip = type.ip_addr_options()) {
    add_flags(out, ip->indexed, ip->fieldnorms, ip->fast, ip->stored, alloc);
  }
  return out;
}

Error bad(std::string detail) {
  return Error::deserialize(std::move(detail));
}

// Describes a JSON value the way the error texts name what was found.
std::string describe(const Value& v) {
  switch (v.GetType()) {
    case rapidjson::kNullType:
      return "unit value";
    case rapidjson::kFalseType:
      return "boolean `false`";
    case rapidjson::kTrueType:
      return "boolean `true`";
    case rapidjson::kObjectType:
      return "map";
    case rapidjson::kArrayType:
      return "sequence";
    case rapidjson::kStringType:
      return "string \"" + std::string(v.GetString(), v.GetStringLength()) + "\"";
    case rapidjson::kNumberType:
      // The order matters: 5 fits uint64 and prints here, -3 fails this test and prints as int64,
      // and 1.5 fails both and prints as "floating point `1.500000`".
      if (v.IsUint64()) return "integer `" + std::to_string(v.GetUint64()) + "`";
      if (v.IsInt64()) return "integer `" + std::to_string(v.GetInt64()) + "`";
      return "floating point `" + std::to_string(v.GetDouble()) + "`";
  }
  return "value";
}

Error invalid_type(const Value& v, std::string_view expected) {
  return bad("invalid type: " + describe(v) + ", expected " + std::string(expected));
}

// `obj` must be a JSON object, so callers check IsObject first. The key is wrapped without a copy,
// which suffices for the search, and the result points into `obj`. A member that is present but
// null gives a non-null pointer.
const Value* member(const Value& obj, std::string_view key) {
  const auto it = obj.FindMember(Value(StringRef(key.data(), rapidjson::SizeType(key.size()))));
  return it == obj.MemberEnd() ? nullptr : &it->value;
}

// `missing` is the value for an absent key only. An explicit null is an error: "invalid type: unit
// value, expected a boolean".
Result<bool> read_bool(const Value& obj, std::string_view key, bool missing) {
  const Value* v = member(obj, key);
  if (v == nullptr) return missing;
  if (!v->IsBool()) return invalid_type(*v, "a boolean");
  return v->GetBool();
}

// The key is required here; for an optional string, callers test member() first. The view points
// into the JSON value, so copy it before the document goes away.
Result<std::string_view> read_string(const Value& obj, std::string_view key) {
  const Value* v = member(obj, key);
  if (v == nullptr) return bad("missing field `" + std::string(key) + "`");
  if (!v->IsString()) return invalid_type(*v, "a string");
  return std::string_view(v->GetString(), v->GetStringLength());
}

Error unknown_variant(std::string_view found, std::string_view expected) {
  return bad("unknown variant `" + std::string(found) + "`, expected one of " +
             std::string(expected));
}

// All three members are optional. Absent "record" and "tokenizer" keep what a default
// TextFieldIndexing holds, and absent "fieldnorms" means true. A member that is present must have
// the right type.
Result<TextFieldIndexing> read_indexing(const Value& v) {
  if (!v.IsObject()) return invalid_type(v, "struct TextFieldIndexing");
  TextFieldIndexing out;
  if (member(v, "record") != nullptr) {
    VL_TRY_ASSIGN(const std::string_view name, read_string(v, "record"));
    const auto record = parse_index_record_option(name);
    if (!record) return unknown_variant(name, "`basic`, `freq`, `position`");
    out.record = *record;
  }
  VL_TRY_ASSIGN(out.fieldnorms, read_bool(v, "fieldnorms", true));
  if (member(v, "tokenizer") != nullptr) {
    VL_TRY_ASSIGN(const std::string_view tokenizer, read_string(v, "tokenizer"));
    out.tokenizer = std::string(tokenizer);
  }
  return out;
}

Result<std::optional<TextFieldIndexing>> read_optional_indexing(const Value& obj) {
  const Value* v = member(obj, "indexing");
  // An absent member and an explicit null both mean the field is not indexed; an empty object {}
  // means indexed with the defaults.
  if (v == nullptr || v->IsNull()) return std::optional<TextFieldIndexing>();
  VL_TRY_ASSIGN(TextFieldIndexing indexing, read_indexing(*v));
  return std::optional<TextFieldIndexing>(std::move(indexing));
}

Result<FastFieldTextOptions> read_fast_text(const Value& obj) {
  const Value* v = member(obj, "fast");
  if (v == nullptr) return FastFieldTextOptions{};
  if (v->IsBool()) return FastFieldTextOptions{v->GetBool(), std::nullopt};
  if (v->IsObject()) {
    const Value* tokenizer = member(*v, "with_tokenizer");
    if (tokenizer != nullptr && tokenizer->IsString()) {
      // Naming a tokenizer implies that the fast field is enabled.
      return FastFieldTextOptions{
          true, std::string(tokenizer->GetString(), tokenizer->GetStringLength())};
    }
  }
  // Null, numbers, strings, arrays, and objects without a string "with_tokenizer" end here.
  return bad("data did not match any variant of untagged enum FastFieldTextOptions");
}

struct Flags {
  bool indexed, fieldnorms, fast, stored;
};

Result<Flags> read_flags(const Value& o) {
  Flags f{};
  VL_TRY_ASSIGN(f.indexed, read_bool(o, "indexed", false));
  // Uses f.indexed as the default, so "indexed" has to be read first. {"indexed": true} gives
  // fieldnorms = true, {} gives false, and an explicit "fieldnorms" overrides both.
  VL_TRY_ASSIGN(f.fieldnorms, read_bool(o, "fieldnorms", f.indexed));
  VL_TRY_ASSIGN(f.fast, read_bool(o, "fast", false));
  VL_TRY_ASSIGN(f.stored, read_bool(o, "stored", false));
  return f;
}

Result<TextOptions> read_text_options(const Value& o) {
  TextOptions out;
  VL_TRY_ASSIGN(out.indexing, read_optional_indexing(o));
  VL_TRY_ASSIGN(out.stored, read_bool(o, "stored", false));
  VL_TRY_ASSIGN(out.fast, read_fast_text(o));
  VL_TRY_ASSIGN(out.coerce, read_bool(o, "coerce", false));
  return out;
}

Result<NumericOptions> read_numeric_options(const Value& o) {
  VL_TRY_ASSIGN(const Flags f, read_flags(o));
  VL_TRY_ASSIGN(const bool coerce, read_bool(o, "coerce", false));
  // The values are passed by position, so their order must follow the members of NumericOptions.
  // The same holds for the date, bytes and IP options built from Flags.
  return NumericOptions{f.indexed, f.fieldnorms, f.fast, f.stored, coerce};
}

Result<DateOptions> read_date_options(const Value& o) {
  VL_TRY_ASSIGN(const Flags f, read_flags(o));
  // Seconds is the precision when the member is absent.
  DateOptions out{f.indexed, f.fieldnorms, f.fast, f.stored, DateTimePrecision::kSeconds};
  if (member(o, "precision") != nullptr) {
    VL_TRY_ASSIGN(const std::string_view name, read_string(o, "precision"));
    bool found = false;
    for (DateTimePrecision p :
         {DateTimePrecision::kSeconds, DateTimePrecision::kMilliseconds,
          DateTimePrecision::kMicroseconds, DateTimePrecision::kNanoseconds}) {
      // Compares with the names options_to_json writes, so both directions share one spelling. A
      // new precision must join the list above to be readable, and the error text below.
      if (date_time_precision_name(p) == name) {
        out.precision = p;
        found = true;
      }
    }
    if (!found) {
      return unknown_variant(name, "`seconds`, `milliseconds`, `microseconds`, `nanoseconds`");
    }
  }
  return out;
}

Result<JsonObjectOptions> read_json_object_options(const Value& o) {
  JsonObjectOptions out;
  VL_TRY_ASSIGN(out.stored, read_bool(o, "stored", false));
  VL_TRY_ASSIGN(out.indexing, read_optional_indexing(o));
  VL_TRY_ASSIGN(out.fast, read_fast_text(o));
  VL_TRY_ASSIGN(out.expand_dots_enabled, read_bool(o, "expand_dots_enabled", false));
  return out;
}

// The tag has already fixed `type`; this reads the matching options and calls the factory that
// pairs them with that type.
Result<FieldType> read_field_type(Type type, const Value& o) {
  switch (type) {
    case Type::kStr: {
      VL_TRY_ASSIGN(TextOptions t, read_text_options(o));
      return FieldType::text(std::move(t));
    }
    case Type::kU64:
    case Type::kI64:
    case Type::kF64:
    case Type::kBool: {
      VL_TRY_ASSIGN(const NumericOptions n, read_numeric_options(o));
      // The four numeric types read identical options, so the type is needed again to choose the
      // factory.
      if (type == Type::kU64) return FieldType::u64(n);
      if (type == Type::kI64) return FieldType::i64(n);
      if (type == Type::kF64) return FieldType::f64(n);
      return FieldType::boolean(n);
    }
    case Type::kDate: {
      VL_TRY_ASSIGN(const DateOptions d, read_date_options(o));
      return FieldType::date(d);
    }
    case Type::kFacet: {
      VL_TRY_ASSIGN(const bool stored, read_bool(o, "stored", false));
      return FieldType::facet(FacetOptions{stored});
    }
    case Type::kBytes: {
      VL_TRY_ASSIGN(const Flags f, read_flags(o));
      return FieldType::bytes(BytesOptions{f.indexed, f.fieldnorms, f.fast, f.stored});
    }
    case Type::kJson: {
      VL_TRY_ASSIGN(JsonObjectOptions j, read_json_object_options(o));
      return FieldType::json_object(std::move(j));
    }
    case Type::kIpAddr: {
      VL_TRY_ASSIGN(const Flags f, read_flags(o));
      return FieldType::ip_addr(IpAddrOptions{f.indexed, f.fieldnorms, f.fast, f.stored});
    }
  }
  // Not reached for a type from type_from_json_tag, since every type in kAllTypes has a case
  // above.
  return bad("unknown field type");
}

// Builds the expected list for the unknown type error, in kAllTypes order: "`text`, `u64`, ...,
// `ip_addr`".
std::string all_type_tags() {
  std::string out;
  for (Type t : kAllTypes) {
    if (!out.empty()) out += ", ";
    out += "`" + std::string(type_json_tag(t)) + "`";
  }
  return out;
}

// The order of the checks decides which error a caller sees when an entry has several: name and
// type members first, then the options, and the validity of the name last.
Result<FieldEntry> read_field_entry(const Value& v) {
  if (!v.IsObject()) return invalid_type(v, "struct FieldEntry");
  VL_TRY_ASSIGN(const std::string_view name, read_string(v, "name"));
  VL_TRY_ASSIGN(const std::string_view tag, read_string(v, "type"));
  const std::optional<Type> type = type_from_json_tag(tag);
  if (!type) return unknown_variant(tag, all_type_tags());
  const Value* options = member(v, "options");
  // "options" is required even when all its members take their defaults; {} is enough.
  if (options == nullptr) return bad("missing field `options`");
  if (!options->IsObject()) return invalid_type(*options, "a map");
  VL_TRY_ASSIGN(FieldType field_type, read_field_type(*type, *options));
  // FieldEntry stops the program on a bad name; a stored schema is input, so check first.
  if (!is_valid_field_name(name)) return bad("invalid field name \"" + std::string(name) + "\"");
  // Copies the name out of the document, so the entry does not depend on the parsed JSON.
  return FieldEntry(std::string(name), std::move(field_type));
}

}  // namespace

// The result holds strings and members allocated from `alloc`, so use it only while that allocator
// lives.
rapidjson::Value schema_to_json_value(const Schema& schema, Alloc& alloc) {
  Value out(rapidjson::kArrayType);
  for (const FieldEntry& entry : schema.field_entries()) {
    Value e(rapidjson::kObjectType);
    e.AddMember("name", string_value(entry.name(), alloc), alloc);
    e.AddMember("type", string_value(type_json_tag(entry.field_type().value_type()), alloc), alloc);
    e.AddMember("options", options_to_json(entry.field_type(), alloc), alloc);
    // PushBack moves `e` into the array and leaves it null, which is why a fresh object is made
    // for each entry.
    out.PushBack(e, alloc);
  }
  return out;
}

std::string schema_to_json(const Schema& schema) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  write_schema_json(schema, writer);
  // Takes the length from the buffer instead of searching for a terminator.
  return std::string(buffer.GetString(), buffer.GetSize());
}

std::string schema_to_pretty_json(const Schema& schema) {
  rapidjson::StringBuffer buffer;
  rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
  writer.SetIndent(' ', 2);
  write_schema_json(schema, writer);
  return std::string(buffer.GetString(), buffer.GetSize());
}

// The array position becomes the field id: the first element is Field(0). One bad entry fails the
// whole schema, and an empty array gives a schema without fields.
Result<Schema> schema_from_json_value(const rapidjson::Value& value) {
  if (!value.IsArray()) return invalid_type(value, "a sequence");
  SchemaBuilder builder;
  for (const Value& v : value.GetArray()) {
    VL_TRY_ASSIGN(FieldEntry entry, read_field_entry(v));
    // Kept for the error text, as the entry is moved into the builder on the next line.
    const std::string name = entry.name();
    // Uses try_add_field because add_field would stop the program on a duplicate name, which
    // stored input can contain.
    if (!builder.try_add_field(std::move(entry))) {
      return bad("duplicate field name \"" + name + "\"");
    }
  }
  return std::move(builder).build();
}

Result<Schema> schema_from_json(std::string_view text) {
  rapidjson::Document doc;
  // The iterative flag keeps the parser's state on a heap stack instead of recursing, so deeply
  // nested text does not use up the call stack. The explicit length means `text` needs no
  // terminating zero.
  doc.Parse<rapidjson::kParseIterativeFlag>(text.data(), text.size());
  if (doc.HasParseError()) {
    // The offset counts from the start of `text`.
    return bad(std::string(rapidjson::GetParseError_En(doc.GetParseError())) + " at offset " +
               std::to_string(doc.GetErrorOffset()));
  }
  // `doc` dies on return; the schema stays valid because its entries own their strings.
  return schema_from_json_value(doc);
}

}  // namespace vorlane
