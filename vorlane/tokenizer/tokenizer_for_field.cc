/*
 * Resolves a field to its analyzer in steps that each can fail: find the text or JSON options,
 * check that they hold indexing options, then ask the manager for the tokenizer named there. The
 * schema overload only looks up the entry and forwards to the other.
 */
#include "vorlane/tokenizer/tokenizer_for_field.h"

#include <optional>
#include <string>
#include <utility>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "vorlane/core/log.h"
#include "vorlane/schema/field_options.h"
#include "vorlane/schema/schema_json.h"

namespace vorlane {
namespace {

// The entry as it appears in the schema's JSON form, so the message shows every option.
std::string describe(const FieldEntry& entry) {
  SchemaBuilder builder;
  builder.add_field(entry);
  const Schema schema = std::move(builder).build();
  rapidjson::Document::AllocatorType alloc;
  // `fields` may point into memory owned by `alloc`, so `alloc` is declared first and thus
  // destroyed after it.
  const rapidjson::Value fields = schema_to_json_value(schema, alloc);
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  // The schema was built from this entry alone, so its JSON is element 0.
  fields[0].Accept(writer);
  return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace

Result<TextAnalyzer> tokenizer_for_field(const FieldEntry& entry, const TokenizerManager& manager) {
  const FieldType& type = entry.field_type();
  const std::optional<TextFieldIndexing>* indexing = nullptr;
  if (const TextOptions* text = type.text_options()) {
    indexing = &text->indexing;
  } else if (const JsonObjectOptions* json = type.json_object_options()) {
    indexing = &json->indexing;
  } else {
    return Error::schema(quoted(entry.name()) + " is not a text field.");
  }
  // `indexing` is not null here, since the branch that leaves it unset has returned.
  if (!indexing->has_value()) {
    return Error::invalid_argument("No indexing options set for field " + describe(entry));
  }
  std::optional<TextAnalyzer> analyzer = manager.get((*indexing)->tokenizer);
  if (!analyzer.has_value()) {
    return Error::invalid_argument("No Tokenizer found for field " + describe(entry));
  }
  // get() already made a clone, so it is moved out rather than copied again.
  return std::move(*analyzer);
}

Result<TextAnalyzer> tokenizer_for_field(const Schema& schema, Field field,
                                         const TokenizerManager& manager) {
  return tokenizer_for_field(schema.get_field_entry(field), manager);
}

}  // namespace vorlane
