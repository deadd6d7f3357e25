#pragma once

#include <string>
#include <string_view>

#include <rapidjson/document.h>

#include "vorlane/core/result.h"
#include "vorlane/schema/schema.h"

// The JSON form of a schema, as kept under "schema" in meta.json: an array of field
// entries in field order, each {"name", "type", "options"} with keys in this order.
//
//   text:       {"indexing": {"record", "fieldnorms", "tokenizer"} (omitted when not
//                indexed), "stored", "fast": false | true | {"with_tokenizer": name},
//                "coerce" (only when true)}
//   u64, i64, f64, bool: {"indexed", "fieldnorms", "fast", "stored", "coerce" (only when true)}
//   date:       {"indexed", "fieldnorms", "fast", "stored", "precision"}
//   facet:      {"stored"}
//   bytes:      {"indexed", "fieldnorms", "fast", "stored"}
//   json_object: {"stored", "indexing" (omitted when not indexed), "fast",
//                "expand_dots_enabled"}
//   ip_addr:    {"indexed", "fieldnorms", "fast", "stored"}
//
// Reading ignores unknown keys; missing flags are false, except a missing "fieldnorms",
// which takes the value of "indexed" (text indexing: true), and a missing "precision"
// (seconds).
namespace vorlane {

// The schema array as a value allocated from `alloc`, ready to be added as a member of a
// bigger document (meta.json).
rapidjson::Value schema_to_json_value(const Schema& schema,
                                      rapidjson::Document::AllocatorType& alloc);

// Writes the schema array through a rapidjson Writer or PrettyWriter.
template <typename JsonWriter>
void write_schema_json(const Schema& schema, JsonWriter& writer) {
  rapidjson::Document::AllocatorType alloc;
  schema_to_json_value(schema, alloc).Accept(writer);
}

// Compact text, e.g. [{"name":"id","type":"u64","options":{...}}].
std::string schema_to_json(const Schema& schema);
// Pretty text with a 2-space indent (the meta.json layout), no trailing newline.
std::string schema_to_pretty_json(const Schema& schema);

// Reads the schema array. Fails with kDeserialize; the error's detail() is the cause
// alone, e.g. "unknown variant `text2`, expected one of `text`, `u64`, ...", "missing
// field `name`", "data did not match any variant of untagged enum FastFieldTextOptions",
// so that callers can embed it in their own message. Invalid or repeated field names are
// reported as errors, not stopped on.
Result<Schema> schema_from_json_value(const rapidjson::Value& value);
// Parses `text` (any nesting depth, no recursion) and reads the schema array from it.
Result<Schema> schema_from_json(std::string_view text);

}  // namespace vorlane
