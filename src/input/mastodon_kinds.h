#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vorlane/schema/date_time.h"

#include "common/error.h"
#include "db/new_document.h"

// The collections of a Mastodon archive besides its outbox: likes.json and bookmarks.json,
// which hold only the addresses of the posts.
namespace app::mastodon {

// The instant inside a post address whose last path segment is a Mastodon-style number
// (milliseconds since the epoch above its 16 low bits); nothing for other addresses and
// for numbers too small to be such ids.
std::optional<vorlane::DateTime> address_time(std::string_view url);

// The posts of a collection file's text: one per address of "orderedItems", each of
// `item_type` (kItemTypeLike or kItemTypeBookmark) with the flag "like" or "bookmark".
// Fails with the JSON reader's error; members that are not addresses count in `skipped`.
Result<std::vector<NewDocument>> collection_documents(std::string text, uint64_t item_type,
                                                      uint64_t& skipped);

}  // namespace app::mastodon
