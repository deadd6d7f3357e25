#pragma once

#include "vorlane/core/result.h"
#include "vorlane/schema/field.h"
#include "vorlane/schema/field_type.h"
#include "vorlane/schema/schema.h"
#include "vorlane/tokenizer/text_analyzer.h"
#include "vorlane/tokenizer/tokenizer_manager.h"

namespace vorlane {

// The analyzer for the values of a text or JSON field: a clone of the one `manager` holds
// under the tokenizer name of the field's indexing options. Errors, {entry} being the
// field entry's JSON form:
//   kSchema           "\"title\" is not a text field." (neither text nor JSON);
//   kInvalidArgument  "No indexing options set for field {entry}" (field not indexed);
//   kInvalidArgument  "No Tokenizer found for field {entry}" (name not registered).
// Thread-safe (the manager is).
Result<TextAnalyzer> tokenizer_for_field(const FieldEntry& entry, const TokenizerManager& manager);

// As above for the entry of `field`. REQUIRES: `field` belongs to `schema`.
Result<TextAnalyzer> tokenizer_for_field(const Schema& schema, Field field,
                                         const TokenizerManager& manager);

}  // namespace vorlane
