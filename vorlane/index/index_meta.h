#pragma once

// meta.json, the commit point of an index: JSON pretty-printed with a 2-space indent and
// followed by one newline, keys in this order (absent keys are omitted, not null):
//
//   {
//     "index_settings": {...},                       (index_settings.h)
//     "segments": [
//       {"segment_id": "8-4-4-4-12 hex", "max_doc": n,
//        "deletes": null | {"num_deleted_docs": n, "opstamp": n}}, ...
//     ],
//     "schema": [...],                               (vorlane/schema/schema_json.h)
//     "opstamp": n,
//     "payload": "commit message"                    (only when present)
//   }

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vorlane/core/types.h"
#include "vorlane/directory/directory.h"
#include "vorlane/index/index_settings.h"
#include "vorlane/index/segment_meta.h"
#include "vorlane/schema/schema.h"

namespace vorlane {

// The content of meta.json: the state of the index as of its last commit.
struct IndexMeta {
  IndexSettings index_settings;
  std::vector<SegmentMeta> segments;  // searchable segments of the commit
  Schema schema;
  Opstamp opstamp = 0;                 // opstamp of the commit
  std::optional<std::string> payload;  // commit message, if any
};

// The exact bytes of meta.json for `meta`, final newline included.
std::string index_meta_to_json(const IndexMeta& meta);

// Parses meta.json and registers its segments in `inventory`. Fails with kDataCorrupted:
// "Meta file does not contain valid utf8 file." or "Meta file cannot be deserialized.
// {cause}. Content: {content}".
Result<IndexMeta> parse_index_meta(std::string_view json, SegmentMetaInventory& inventory);

// Reads meta.json from `directory` and parses it (see parse_index_meta); fails with the
// directory's open-read error when it cannot be read.
Result<IndexMeta> load_metas(Directory& directory, SegmentMetaInventory& inventory);

// Writes `meta` as the new meta.json: syncs the directory, then replaces the file
// atomically, so that a reader sees the old or the new commit, never a mix.
Result<void> save_metas(const IndexMeta& meta, Directory& directory);

// Writes the meta.json of a new index (no segments, opstamp 0) and syncs the directory.
Result<void> save_new_metas(const Schema& schema, const IndexSettings& settings,
                            Directory& directory);

}  // namespace vorlane
