#pragma once

// The small schema of the writer and merge tests: a stored full-text "body" and a u64 "id"
// that is indexed, fast and stored, so that documents can be followed through commits
// and merges by their id.

#include <utility>

#include "vorlane/schema/schema.h"

namespace vorlane::testing {

struct PostSchema {
  Schema schema;
  Field body;
  Field id;
};

inline PostSchema post_schema() {
  PostSchema p;
  SchemaBuilder builder;
  p.body = builder.add_text_field("body", full_text() | stored_text());
  p.id = builder.add_u64_field(
      "id", NumericOptions{.indexed = true, .fieldnorms = true, .fast = true, .stored = true});
  p.schema = std::move(builder).build();
  return p;
}

}  // namespace vorlane::testing
