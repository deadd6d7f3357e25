#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "vorlane/schema/document.h"

namespace app {

// The order of search results. Relevance plays no part: posts rank by time or by number
// of attachments.
struct Sort {
  bool by_media = false;   // attachment_count instead of timeu
  bool ascending = false;  // smallest key first

  // "time", "time_asc", "media", "media_asc"; anything else (case matters) is "time".
  static Sort from_str(std::string_view name);
  // The name from_str maps back to this order.
  std::string_view name() const;

  friend bool operator==(const Sort&, const Sort&) = default;
};

// Which kind of record a search looks at.
enum class Scope {
  kPosts,      // the owner's posts, replies and boosts, deleted and community tweets too
  kLikes,      // liked posts
  kBookmarks,  // bookmarked posts
  kMessages,   // direct messages
  kAll,        // every record
};
// "posts", "likes", "bookmarks", "messages", "all" (exactly); anything else is nothing.
std::optional<Scope> scope_from_str(std::string_view name);
std::string_view scope_name(Scope scope);

// One page of search results and the number of all matches.
struct SearchResult {
  uint64_t total = 0;
  std::vector<vorlane::VorlaneDocument> posts;
};

// Matching posts of one UTC day (YYYYMMDD) per network.
struct DayCount {
  uint32_t day = 0;
  uint32_t twitter = 0;
  uint32_t mastodon = 0;
  friend bool operator==(const DayCount&, const DayCount&) = default;
};

}  // namespace app
