#include "input/mastodon_kinds.h"

#include <utility>

#include "common/json.h"
#include "common/logging.h"
#include "common/text.h"
#include "db/schema.h"

namespace app::mastodon {
namespace {

// Mastodon's first release; a number that reads as an earlier instant is a plain counter.
constexpr int64_t kEarliestMs = 1451606400000;  // 2016-01-01
constexpr int64_t kLatestMs = 4102444800000;    // 2100-01-01

spdlog::logger& logger() {
  return log("fennrake::input::mastodon_archive");
}

}  // namespace

std::optional<vorlane::DateTime> address_time(std::string_view url) {
  while (!url.empty() && url.back() == '/')
    url.remove_suffix(1);
  const size_t slash = url.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::optional<uint64_t> id = parse_u64(url.substr(slash + 1));
  if (!id) return std::nullopt;
  const int64_t ms = int64_t(*id >> 16);
  if (ms < kEarliestMs || ms >= kLatestMs) return std::nullopt;
  return vorlane::DateTime::from_timestamp_millis(ms);
}

Result<std::vector<NewDocument>> collection_documents(std::string text, uint64_t item_type,
                                                      uint64_t& skipped) {
  APP_TRY_ASSIGN(const std::unique_ptr<JsonDocument> doc, JsonDocument::parse(std::move(text)));
  const bool like = item_type == kItemTypeLike;
  std::vector<NewDocument> out;
  const rapidjson::Value* items = json_member(doc->root(), "orderedItems");
  if (items == nullptr || !items->IsArray()) return out;
  for (const rapidjson::Value& item : items->GetArray()) {
    if (!item.IsString() || item.GetStringLength() == 0) {
      logger().warn("failed to decode {} {}", like ? "like" : "bookmark", to_compact_json(item));
      ++skipped;
      continue;
    }
    const std::string_view url = json_string(item);
    NewDocument post;
    // No id: the number in the address is another account's post's, which may also be
    // one of the owner's own posts.
    post.url(url);
    post.item_type(item_type);
    post.body("");
    post.source_type(kSourceTypeMastodon);
    // The archive holds the bare address; as an activity the line says what it is.
    std::string record =
        like ? "{\"type\":\"Like\",\"object\":" : "{\"type\":\"Bookmark\",\"object\":";
    record += to_compact_json(item) + "}";
    post.source(record);
    if (const std::optional<vorlane::DateTime> time = address_time(url)) post.time_utc(*time);
    post.attachment_types("");
    post.flags(like ? "like" : "bookmark");
    out.push_back(std::move(post));
  }
  return out;
}

}  // namespace app::mastodon
