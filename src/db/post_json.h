#pragma once

#include <optional>
#include <string>

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "vorlane/schema/date_time.h"
#include "vorlane/schema/document.h"

// A stored post as the JSON object that the web API's search answer lists and that
// `fennrake search --json` prints: one writer for both, so that they cannot drift apart.
namespace app {

// {"url", "body", "attachment_count", "attachments", "source_type", "source", "time",
// "timef", "privacy", "summary"}, each from the first stored value of its field (null when
// there is none, or when its kind has no JSON form). "source" is the stored record parsed
// as JSON, or the text itself when it does not parse (logged); "source_type" is the
// network's name; dates are RFC 3339 in UTC. Invalid UTF-8 in a text is replaced by U+FFFD.
// `with_kind` adds "kind" ("post", "boost", "like", "bookmark" or "message"), "author"
// and "flags", for answers to a search that named its scope.
template <typename Writer>
void write_post_json(Writer& w, const vorlane::VorlaneDocument& post, bool with_kind = false);

extern template void write_post_json(rapidjson::Writer<rapidjson::StringBuffer>& w,
                                     const vorlane::VorlaneDocument& post, bool with_kind);
extern template void write_post_json(rapidjson::PrettyWriter<rapidjson::StringBuffer>& w,
                                     const vorlane::VorlaneDocument& post, bool with_kind);

// The same object as compact JSON on one line (no line break inside, none at the end).
std::string post_json_line(const vorlane::VorlaneDocument& post, bool with_kind = false);

// The name of a record's kind by its item type: "post", "boost", "like", "bookmark",
// "message"; a post without an item type, or with an unknown one, is a "post".
std::string_view item_kind_name(const vorlane::VorlaneDocument& post);

// An instant as RFC 3339 in UTC with "Z", with 3, 6 or 9 fraction digits only when the
// sub-second part needs them; nothing for a year outside 0 to 9999.
std::optional<std::string> rfc3339_utc(vorlane::DateTime time);

}  // namespace app
