#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include <rapidjson/document.h>

#include "vorlane/core/result.h"
#include "vorlane/schema/schema.h"

namespace vorlane {

enum class Order { kAsc, kDesc };

// Sorts the documents of every segment by a fast numeric field (unused by the program).
struct IndexSortByField {
  std::string field;
  Order order = Order::kAsc;

  friend bool operator==(const IndexSortByField&, const IndexSortByField&) = default;
};

// How the blocks of the document store are compressed. Written as "none" or "lz4".
enum class DocstoreCompression { kNone, kLz4 };

// Settings of an index, kept under "index_settings" in meta.json:
//   {"sort_by_field": {"field", "order": "Asc"|"Desc"} (only when set),
//    "docstore_compression": "none"|"lz4",
//    "docstore_compress_dedicated_thread": false (only when false),
//    "docstore_blocksize": n}
struct IndexSettings {
  std::optional<IndexSortByField> sort_by_field;
  DocstoreCompression docstore_compression = DocstoreCompression::kLz4;
  bool docstore_compress_dedicated_thread = true;
  size_t docstore_blocksize = 16384;

  friend bool operator==(const IndexSettings&, const IndexSettings&) = default;
};

// Adds the settings object to `out` (which must be null) with keys in the written order.
void index_settings_to_json(const IndexSettings& settings, rapidjson::Value& out,
                            rapidjson::Document::AllocatorType& alloc);
// Reads the settings; missing keys take their defaults. Fails with kDeserialize carrying
// the cause alone, e.g. "unsupported variant `zstd`, please enable Vorlane's
// `zstd-compression` feature".
Result<IndexSettings> index_settings_from_json(const rapidjson::Value& value);

// Checks the settings against the schema: a sort field must exist, be fast and numeric or
// a date. Fails with kInvalidArgument.
Result<void> validate_index_settings(const IndexSettings& settings, const Schema& schema);

}  // namespace vorlane
