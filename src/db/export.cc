// Walking the stored records of one network for the export, and naming the attachment
// files each record refers to.
#include "db/export.h"

#include <chrono>
#include <memory>
#include <utility>

#include "vorlane/collector/doc_address.h"
#include "vorlane/reader/searcher.h"

#include "common/json.h"
#include "common/logging.h"
#include "common/text.h"
#include "db/database.h"
#include "db/schema.h"

namespace app {
namespace {

spdlog::logger& db_log() {
  return log("fennrake::db");
}

Result<std::unique_ptr<JsonDocument>> parse_record(std::string_view line) {
  APP_TRY_ASSIGN_CTX(std::unique_ptr<JsonDocument> parsed, JsonDocument::parse(std::string(line)),
                     "failed to parse post");
  if (!parsed->root().IsObject()) return Error("post is not a JSON object");
  return parsed;
}

std::string_view after_last_slash(std::string_view url) {
  const size_t slash = url.rfind('/');
  return slash == std::string_view::npos ? url : url.substr(slash + 1);
}

// The media URLs of one element of a tweet's media array. An element without a text type
// counts as a photo, as the importer treats it.
void media_urls(const rapidjson::Value& media, std::vector<std::string_view>& out) {
  const rapidjson::Value* type = json_member(media, "type");
  const std::string_view kind =
      type != nullptr && type->IsString() ? json_string(*type) : std::string_view("photo");
  if (kind == "photo") {
    if (const std::optional<std::string_view> url = json_text(media, "media_url")) {
      out.push_back(*url);
    }
    return;
  }
  if (kind != "video" && kind != "animated_gif") return;
  const rapidjson::Value* info = json_member(media, "video_info");
  const rapidjson::Value* variants = info != nullptr ? json_member(*info, "variants") : nullptr;
  if (variants == nullptr || !variants->IsArray()) return;
  for (const rapidjson::Value& variant : variants->GetArray()) {
    if (const std::optional<std::string_view> url = json_text(variant, "url")) {
      out.push_back(*url);
    }
  }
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

Result<std::vector<std::string>> list_twitter_files(std::string_view line) {
  APP_TRY_ASSIGN_CTX(const std::unique_ptr<JsonDocument> json, parse_record(line),
                     "could not list attachments");
  const rapidjson::Value& tweet = json->root();
  // An "extended_entities" key wins even when it holds no media: the importer's files
  // for such a record cannot be told from its "entities" alone.
  const rapidjson::Value* entities = json_member(tweet, "extended_entities");
  if (entities == nullptr) entities = json_member(tweet, "entities");
  const rapidjson::Value* media = entities != nullptr ? json_member(*entities, "media") : nullptr;
  std::vector<std::string> names;
  if (media == nullptr || !media->IsArray()) return names;
  const std::optional<std::string_view> id = json_text(tweet, "id_str");
  if (!id) return Error("could not list attachments (no id_str on post)");
  std::vector<std::string_view> urls;
  for (const rapidjson::Value& element : media->GetArray()) {
    media_urls(element, urls);
  }
  for (const std::string_view url : urls) {
    // The archive keeps each file as <tweet id>-<file name of the media URL>; the importer
    // repairs bad UTF-8 in names, so the same repair keeps the names equal.
    names.push_back(
        lossy_utf8("tweet_media/" + std::string(*id) + "-" + std::string(after_last_slash(url))));
  }
  return names;
}

Result<std::vector<std::string>> list_mastodon_files(std::string_view line) {
  APP_TRY_ASSIGN_CTX(const std::unique_ptr<JsonDocument> json, parse_record(line),
                     "could not list attachments");
  std::vector<std::string> names;
  const rapidjson::Value* attachments = json_member(json->root(), "attachment");
  if (attachments == nullptr || !attachments->IsArray()) return names;
  for (const rapidjson::Value& attachment : attachments->GetArray()) {
    std::optional<std::string_view> url = json_text(attachment, "url");
    if (!url) continue;
    // "/media_attachments/files/x.png" is the archive entry media_attachments/files/x.png.
    if (url->starts_with('/')) url->remove_prefix(1);
    names.push_back(lossy_utf8(*url));
  }
  return names;
}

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
