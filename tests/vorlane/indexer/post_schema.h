#pragma once

// Fixtures of the writer and merge tests. The small schema: a stored full-text "body" and a u64
// "id" that is indexed, fast and stored, so that documents can be followed through commits and
// merges by their id.

#include <filesystem>
#include <set>
#include <string>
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

// The names of the files in `dir`, without the hidden ones (lock and managed-file lists):
// what a writer's segments and meta.json leave on disk.
inline std::set<std::string> visible_files(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with('.')) names.insert(name);
  }
  return names;
}

}  // namespace vorlane::testing
