#include "input/mastodon_archive.h"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/date_parse.h"
#include "common/json.h"
#include "common/json_stream.h"
#include "common/logging.h"
#include "common/text.h"
#include "db/attachment_names.h"
#include "db/schema.h"
#include "input/mastodon_kinds.h"

namespace app::mastodon {
namespace {

spdlog::logger& logger() {
  return log("fennrake::input::mastodon_archive");
}

const rapidjson::Value& null_value() {
  static const rapidjson::Value kNull;
  return kNull;
}

bool is_outbox_path(std::string_view path) {
  const std::vector<std::string_view> parts = path_components(path);
  return parts.size() == 1 && parts[0] == "outbox.json";
}

bool is_media_path(std::string_view path) {
  const std::vector<std::string_view> parts = path_components(path);
  return !parts.empty() && parts[0] == "media_attachments";
}

std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  std::string out;
  size_t pos = 0;
  for (size_t hit; (hit = s.find(from, pos)) != std::string::npos; pos = hit + from.size()) {
    out.append(s, pos, hit - pos);
    out += to;
  }
  out.append(s, pos);
  return out;
}

// The texts among the members of the array `key` of `object`.
void collect_addresses(const rapidjson::Value& object, std::string_view key,
                       std::vector<std::string_view>& out) {
  const rapidjson::Value* list = json_member(object, key);
  if (list == nullptr || !list->IsArray()) return;
  for (const rapidjson::Value& v : list->GetArray()) {
    if (v.IsString()) out.push_back(json_string(v));
  }
}

std::string_view privacy_of(const rapidjson::Value& object) {
  std::vector<std::string_view> to;
  std::vector<std::string_view> cc;
  collect_addresses(object, "to", to);
  collect_addresses(object, "cc", cc);
  auto has = [](const std::vector<std::string_view>& list, std::string_view v) {
    return std::find(list.begin(), list.end(), v) != list.end();
  };
  if (has(to, kPublicAddress)) return "public";
  if (has(cc, kPublicAddress)) return "unlisted";
  if (const std::optional<std::string_view> author = json_text(object, "attributedTo")) {
    const std::string followers = std::string(*author) + "/followers";
    if (has(to, followers) || has(cc, followers)) return "followers";
  }
  if (to.empty() && cc.empty()) return "private";
  return "dm";
}

// What the items of one outbox gave, and the archive's entries for checking media.
struct OutboxTally {
  const std::unordered_set<std::string_view>* entries = nullptr;  // null: no media check
  uint64_t items = 0;          // members of the array read, whatever their type
  uint64_t posts = 0;          // object members that became posts or boosts
  uint64_t failed = 0;         // object members skipped with a warning
  uint64_t missing_media = 0;  // attachments of posts whose file the archive lacks

  void reset() { items = posts = failed = missing_media = 0; }
};

// Attachments of a post whose file is not in the archive, looked up by the name the file
// is stored under.
uint64_t count_missing_media(const rapidjson::Value& attachments,
                             const std::unordered_set<std::string_view>& entries) {
  uint64_t missing = 0;
  for (const rapidjson::Value& a : attachments.GetArray()) {
    const std::optional<std::string_view> url = json_text(a, "url");
    if (!url || !entries.contains(attachment_name(kSourceMastodon, *url))) ++missing;
  }
  return missing;
}

Result<NewDocument> create_entry(const rapidjson::Value& item, OutboxTally& tally) {
  const rapidjson::Value* found = json_member(item, "object");
  const rapidjson::Value& object = found != nullptr ? *found : null_value();
  const std::optional<std::string_view> url = json_text(object, "url");
  if (!url) return Error("missing post url");
  NewDocument doc;
  doc.item_type(kItemTypePost);
  APP_TRY(common_extraction(doc, object, *url));

  const std::optional<std::string_view> content = json_text(object, "content");
  if (!content) return Error("missing post content");
  doc.body(*content);
  const std::optional<std::string_view> author = json_text(object, "attributedTo");
  if (!author) return Error("missing attributedTo");
  doc.author(*author);
  if (const std::optional<std::string_view> summary = json_text(object, "summary")) {
    doc.summary(*summary);
  }

  std::vector<std::string> flags;
  const rapidjson::Value* sensitive = json_member(object, "sensitive");
  if (sensitive != nullptr && sensitive->IsTrue()) flags.push_back("sensitive");
  if (json_text(object, "inReplyTo")) flags.push_back("reply");
  if (json_member(object, "oneOf") != nullptr || json_member(object, "anyOf") != nullptr) {
    flags.push_back("poll");
  }

  std::vector<std::string> descriptions;
  std::vector<std::string> types;
  uint64_t count = 0;
  const rapidjson::Value* attachments = json_member(object, "attachment");
  if (attachments != nullptr && attachments->IsArray()) {
    count = attachments->Size();
    if (tally.entries != nullptr)
      tally.missing_media += count_missing_media(*attachments, *tally.entries);
    for (const rapidjson::Value& a : attachments->GetArray()) {
      if (const std::optional<std::string_view> name = json_text(a, "name")) {
        descriptions.push_back(" " + std::string(*name));
      }
      if (const std::optional<std::string_view> type = json_text(a, "mediaType")) {
        if (std::find(types.begin(), types.end(), *type) == types.end()) {
          types.emplace_back(*type);
        }
      }
    }
  }
  doc.attachments(join_words(descriptions));
  doc.attachment_count(count);
  doc.attachment_types(join_words(types));
  if (!types.empty()) flags.push_back("media");
  flags.push_back("post");
  doc.flags(join_words(flags));
  return doc;
}

Result<NewDocument> announce_entry(const rapidjson::Value& item) {
  const rapidjson::Value* object = json_member(item, "object");
  std::string boosted;
  if (object != nullptr && object->IsString()) {
    boosted = std::string(json_string(*object));
  } else if (object != nullptr && object->IsObject()) {
    const std::optional<std::string_view> url = json_text(*object, "url");
    if (!url) return Error("missing boosted post url");
    boosted = std::string(*url);
  } else {
    return Error("missing boost url in " + to_compact_json(item));
  }
  // The web address of the boosted post rather than its ActivityPub id.
  boosted = replace_all(replace_all(std::move(boosted), "/users/", "/@"), "/statuses/", "/");
  const std::optional<std::string_view> id = json_text(item, "id");
  if (!id) return Error("missing boost url");
  NewDocument doc;
  doc.item_type(kItemTypeBoost);
  doc.body("RT <a href=\"" + boosted + "\">" + boosted + "</a>");
  doc.flags("boost");
  APP_TRY(common_extraction(doc, item, *id));
  return doc;
}

Result<NewDocument> extract_item(const rapidjson::Value& item, OutboxTally& tally) {
  const std::optional<std::string_view> type = json_text(item, "type");
  if (!type) return Error("missing type");
  if (*type == "Create") return create_entry(item, tally);
  if (*type == "Announce") return announce_entry(item);
  return Error("unknown type " + std::string(*type));
}

// Hands the entry of the object member `item`, the number-th, to the sink; false when
// the item cannot be read (logged).
bool import_item(PostSink& sink, const rapidjson::Value& item, size_t number, OutboxTally& tally) {
  Result<NewDocument> entry = extract_item(item, tally);
  if (!entry.ok()) {
    ++tally.failed;
    logger().warn("failed to extract post #{}: {}", number, entry.error().to_string());
    if (logger().should_log(spdlog::level::trace)) {
      logger().trace("row: {}", to_pretty_json(item));
    }
    return false;
  }
  ++tally.posts;
  sink.add_status(std::move(entry).value());
  return true;
}

// What one streamed reading of outbox.json found.
struct OutboxRead {
  Result<void> parse;
  uint64_t members = 0;     // "orderedItems" members of the root object
  bool overridden = false;  // items of a member that is not the last reached the sink
};

// Reads outbox.json from `entry` item by item while the text is read, so that memory never
// holds the whole text or its tree. Of several "orderedItems" members the last one counts,
// as in a tree; a stream learns which one that is only at its end. So the items of the
// first member that has any go to the sink as they come, and `overridden` tells when a
// later member turned up after them. With `only`, just that member's items are read.
// `progress` gets the fraction of the entry's declared size read so far after each post
// (0 when the entry declares no size).
OutboxRead read_outbox(PostSink& sink, EntryReader& entry, const ProgressFn& progress,
                       std::optional<uint64_t> only, OutboxTally& tally) {
  logger().debug("importing outbox");
  const int64_t size = entry.declared_size();
  std::optional<uint64_t> taken;  // the member whose items are read
  uint64_t handed = 0;            // object items of that member handed to the sink
  size_t i = 0;
  JsonArraySelector items;
  items.member = "orderedItems";
  const JsonStreamResult r = stream_json_array(
      [&] { return entry.read_block(); }, items,
      [&](const rapidjson::Value& item, uint64_t end, uint64_t member) {
        if (only && member != *only) return;
        if (taken != member) {
          if (handed > 0) return;  // overridden or not: known at the end
          taken = member;
          tally.reset();
          i = 0;
        }
        ++tally.items;
        if (!item.IsObject()) return;
        ++handed;
        if (!import_item(sink, item, i++, tally)) return;
        // The count of items is known only at the end, so progress goes by bytes.
        report(progress, size > 0 ? float(std::min(1.0, double(end) / double(size))) : 0.0f);
      });
  if (!r.read.ok()) logger().warn("error reading: {}", r.read.error().to_string());
  OutboxRead out{r.parse, r.members, false};
  if (!r.parse.ok()) return out;
  out.overridden = !only && handed > 0 && *taken + 1 != r.members;
  if (!out.overridden) logger().debug("importing outbox.json with {} entries", tally.items);
  return out;
}

// The warning for an outbox that gave no post although it is not empty.
void warn_if_nothing(const OutboxRead& read, const OutboxTally& tally) {
  if (tally.posts > 0) return;
  if (read.members == 0) {
    logger().warn("outbox.json yielded no post: it has no \"orderedItems\"");
  } else if (tally.items > 0) {
    logger().warn("outbox.json yielded no post: none of its {} items could be read", tally.items);
  }
}

}  // namespace

Result<std::unique_ptr<DocIterator>> open(Archive archive) {
  const std::vector<std::string>& entries = archive.entries();
  if (std::none_of(entries.begin(), entries.end(), is_outbox_path)) {
    return Error("no outbox.json found, mastodon extractor cannot continue");
  }
  return std::unique_ptr<DocIterator>(new MastodonExtractor(std::move(archive)));
}

Result<void> MastodonExtractor::process(PostSink& sink, const ProgressFn& progress) {
  float outbox_done = 0;
  // Entries of the listing, directories included: the walk covers the first half of the
  // progress, outbox.json the second.
  const float files = float(std::max<size_t>(archive_.entries().size(), 1));
  const std::unordered_set<std::string_view> entries(archive_.entries().begin(),
                                                     archive_.entries().end());
  // Held until the walk ends: reading the outbox may forget what reached the sink.
  std::vector<NewDocument> collected;
  Result<void> visited = archive_.for_each(
      [&](uint64_t index, std::string_view path, EntryReader& reader) -> Result<void> {
        logger().trace("visiting {}", vorlane::quoted(path));
        const float walked = 0.5f * float(index) / files;
        if (is_outbox_path(path)) {
          logger().debug("loading outbox.json");
          APP_TRY_CTX(import_outbox_entry(sink, index, reader, entries,
                                          [&](float x) { report(progress, 0.5f * x + walked); }),
                      "failed to parse outbox.json");
          outbox_done = 1;
          return {};
        }
        if (path == "likes.json" || path == "bookmarks.json") {
          std::string text;
          Result<void> read = reader.read_to_string(text);
          Result<std::vector<NewDocument>> posts =
              !read.ok()
                  ? Result<std::vector<NewDocument>>(read.error())
                  : collection_documents(std::move(text),
                                         path == "likes.json" ? kItemTypeLike : kItemTypeBookmark,
                                         counts_.skipped);
          if (!posts.ok()) {
            logger().warn("{} could not be read: {}", path, posts.error().to_string());
            ++counts_.skipped;
          } else {
            for (NewDocument& post : *posts)
              collected.push_back(std::move(post));
          }
        }
        if (is_media_path(path) && !reader.is_directory()) {
          // Streamed to disk as it is read. A read error keeps what came before it; a
          // refused entry (a decompression bomb) is left out, the rest goes on.
          Result<void> stored =
              sink.add_attachment_from(lossy_utf8(path), [&]() -> Result<vorlane::ByteSpan> {
                Result<vorlane::ByteSpan> piece = reader.read_block();
                if (piece.ok() || reader.refused()) return piece;
                logger().warn("error reading: {}", piece.error().to_string());
                return vorlane::ByteSpan();
              });
          if (!stored.ok() && reader.refused()) {
            logger().warn("skipping {}", stored.error().to_string());
          } else {
            APP_TRY(stored);
          }
        }
        report(progress, 0.5f * outbox_done + walked);
        return {};
      });
  APP_TRY(visited);
  for (NewDocument& post : collected)
    sink.add_status(std::move(post));
  return {};
}

Result<void> MastodonExtractor::import_outbox_entry(
    PostSink& sink, uint64_t index, EntryReader& reader,
    const std::unordered_set<std::string_view>& entries, const ProgressFn& progress) {
  OutboxTally tally{&entries};
  OutboxRead read = read_outbox(sink, reader, progress, std::nullopt, tally);
  if (read.parse.ok() && read.overridden) {
    // Rare enough (two "orderedItems" that both hold items) to read the entry again.
    APP_TRY(sink.forget_posts());
    const uint64_t last = read.members - 1;
    tally.reset();
    APP_TRY_ASSIGN(EntryIterator it, archive_.walk());
    for (;;) {
      APP_TRY_ASSIGN(const bool more, it.next());
      if (!more) return Error("outbox.json could not be found again");
      if (it.index() != index) continue;
      read = read_outbox(sink, it.reader(), progress, last, tally);
      break;
    }
  }
  counts_.skipped += tally.failed;
  counts_.missing_media += tally.missing_media;
  if (!read.parse.ok()) return read.parse;
  warn_if_nothing(read, tally);
  return {};
}

void import_outbox(PostSink& sink, const rapidjson::Value& outbox, const ProgressFn& progress) {
  const rapidjson::Value* items = json_member(outbox, "orderedItems");
  if (items == nullptr || !items->IsArray()) items = nullptr;
  const size_t n = items != nullptr ? items->Size() : 0;
  logger().debug("importing outbox.json with {} entries", n);
  if (items == nullptr) return;
  size_t i = 0;
  OutboxTally tally;
  for (const rapidjson::Value& item : items->GetArray()) {
    if (!item.IsObject()) continue;
    const size_t number = i++;
    if (import_item(sink, item, number, tally)) report(progress, float(number) / float(n));
  }
}

Result<void> common_extraction(NewDocument& document, const rapidjson::Value& object,
                               std::string_view url) {
  document.source_type(kSourceTypeMastodon);
  document.source(to_compact_json(object));
  document.privacy(privacy_of(object));
  document.url(url);
  const size_t slash = url.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? url : url.substr(slash + 1);
  if (const std::optional<uint64_t> id = parse_u64(last)) document.id(*id);
  const std::optional<std::string_view> published = json_text(object, "published");
  if (!published) return Error("missing publication time (\"published\")");
  APP_TRY_ASSIGN(const vorlane::DateTime time, parse_rfc3339(*published));
  document.time_utc(time);
  return {};
}

}  // namespace app::mastodon
