#pragma once

#include "vorlane/schema/schema.h"

namespace vorlane::testing {

// A full-text field "text" (stored) and a u64 field "id" (indexed, norms, fast, stored).
inline Schema small_schema(bool id_fast = true) {
  SchemaBuilder builder;
  builder.add_text_field("text", full_text() | stored_text());
  builder.add_u64_field(
      "id", NumericOptions{.indexed = true, .fieldnorms = true, .fast = id_fast, .stored = true});
  return std::move(builder).build();
}

}  // namespace vorlane::testing
