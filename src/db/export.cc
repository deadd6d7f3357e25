// Walking the stored records of one network for the export.
#include <chrono>
#include <utility>

#include "vorlane/collector/doc_address.h"
#include "vorlane/reader/searcher.h"

#include "common/logging.h"
#include "db/attachment_names.h"
#include "db/database.h"
#include "db/schema.h"

namespace app {
namespace {

spdlog::logger& db_log() {
  return log("fennrake::db");
}

// The record's `source` text when its first `source_type` is `code`, else nothing.
const std::string* source_of(const vorlane::VorlaneDocument& doc, uint64_t code) {
  const FrSchema& s = schema();
  const vorlane::OwnedValue* type = doc.get_first(s.source_type);
  const uint64_t* type_code = type != nullptr ? type->as_u64() : nullptr;
  if (type_code == nullptr || *type_code != code) return nullptr;
  if (code != kSourceTypeTwitter && code != kSourceTypeMastodon) return nullptr;
  const vorlane::OwnedValue* source = doc.get_first(s.source);
  return source != nullptr ? source->as_str() : nullptr;
}

}  // namespace

Result<void> Database::inspect(uint64_t code, vorlane::Write& output,
                               std::vector<std::string>& names) const {
  APP_TRY_ASSIGN(const vorlane::Searcher searcher, open_searcher());
  db_log().trace("inspect: iterating over {} ids", searcher.num_docs());
  const auto start = std::chrono::steady_clock::now();
  const auto list_files = code == kSourceTypeTwitter ? list_twitter_files : list_mastodon_files;
  const std::vector<vorlane::SegmentReader>& readers = searcher.segment_readers();
  for (vorlane::SegmentOrdinal ord = 0; ord < readers.size(); ++ord) {
    for (vorlane::DocId doc_id = 0; doc_id < readers[ord].max_doc(); ++doc_id) {
      if (readers[ord].is_deleted(doc_id)) continue;
      const vorlane::DocAddress address{ord, doc_id};
      auto doc = searcher.doc(address);
      if (!doc.ok()) {
        db_log().warn("could not read doc {}: {}", vorlane::debug_string(address),
                      doc.error().to_string());
        continue;
      }
      const std::string* source = source_of(*doc, code);
      if (source == nullptr) continue;
      // The output is an export file: once a line is lost the export is incomplete, so a
      // write failure ends the walk.
      APP_TRY_CTX(output.write(*source), "failed to write post");
      APP_TRY_CTX(output.write(std::string_view("\n")), "failed to write post");
      // A long tweet keeps its note's record beside its own, on the next line.
      const std::vector<const vorlane::OwnedValue*> more = doc->get_all(schema().source);
      for (size_t i = 1; i < more.size(); ++i) {
        const std::string* text = more[i]->as_str();
        if (text == nullptr) continue;
        APP_TRY_CTX(output.write(*text), "failed to write post");
        APP_TRY_CTX(output.write(std::string_view("\n")), "failed to write post");
      }
      // The line is already out; a record whose names cannot be worked out keeps it and
      // only loses its attachments.
      auto files = list_files(*source);
      if (!files.ok()) {
        db_log().warn("could not list attachments of doc {}: {}", vorlane::debug_string(address),
                      files.error().to_string());
        continue;
      }
      for (std::string& name : *files) {
        names.push_back(std::move(name));
      }
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  db_log().trace("inspect: finished loop in {}s", seconds);
  return {};
}

}  // namespace app
