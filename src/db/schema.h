#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "vorlane/schema/schema.h"

namespace app {

// The fixed post schema: the engine schema of every post document and one handle per
// field, in field order (field numbers 0 to 15). An existing index is usable only when
// its stored schema equals this one in every name, type and option.
struct FrSchema {
  vorlane::Schema schema;
  vorlane::Field id;                // u64: the post's numeric id in its network
  vorlane::Field url;               // keyword: the post's web address
  vorlane::Field author;            // full text: screen name or actor id
  vorlane::Field summary;           // full text: content warning, title, retweet text
  vorlane::Field body;              // full text: the post's HTML text
  vorlane::Field time;              // date, not fast: the publication instant, UTC
  vorlane::Field timef;             // f64: YYYYMMDD.HHMMSS, UTC
  vorlane::Field timeu;             // u64: YYYYMMDDHHMMSSmmm, UTC; the time sort key
  vorlane::Field attachment_count;  // u64: the media sort key
  vorlane::Field attachment_types;  // full text, not stored: media types
  vorlane::Field attachments;       // full text: media descriptions, expanded links
  vorlane::Field item_type;         // u64: kItemType*
  vorlane::Field source_type;       // u64: kSourceTypeTwitter or kSourceTypeMastodon
  vorlane::Field source;            // keyword: the archive's record as compact JSON
  vorlane::Field privacy;           // keyword: public, unlisted, followers, dm, private
  vorlane::Field flags;             // full text: reply, media, poll, sensitive, boost, post
};

// The process-wide post schema, built on first use (thread-safe) and never changed or
// freed. The reference is valid for the life of the process.
const FrSchema& schema();

// Source types, by name: what attachment keys, imports and the query language use.
inline constexpr std::string_view kSourceTwitter = "twitter";
inline constexpr std::string_view kSourceMastodon = "mastodon";

// Source types as stored: the network's lower-case name read as a big-endian unsigned
// number.
inline constexpr uint64_t kSourceTypeTwitter = 32782392107492722ULL;     // "twitter"
inline constexpr uint64_t kSourceTypeMastodon = 7881707766797332334ULL;  // "mastodon"

// "twitter" -> kSourceTypeTwitter, "mastodon" -> kSourceTypeMastodon, else nothing.
std::optional<uint64_t> source_type_code(std::string_view name);
// The inverse: the name of a known code, else nothing.
std::optional<std::string_view> source_type_name(uint64_t code);

// Item types.
inline constexpr uint64_t kItemTypePost = 0;   // a post of the archive's owner
inline constexpr uint64_t kItemTypeBoost = 1;  // a boost or retweet
// What the archive holds besides the owner's posts. Searches leave them out unless asked.
inline constexpr uint64_t kItemTypeLike = 2;      // a post the owner liked or favourited
inline constexpr uint64_t kItemTypeBookmark = 3;  // a post the owner bookmarked
inline constexpr uint64_t kItemTypeMessage = 4;   // a direct message, sent or received

}  // namespace app
