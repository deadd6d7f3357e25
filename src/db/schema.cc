/*
 * Builds the fixed schema of the post index on first use and shares it as one immutable object, so
 * every caller works with the same field handles. It also translates between network names and
 * their stored codes.
 */
#include "db/schema.h"

#include <utility>

namespace app {
namespace {

using vorlane::DateOptions;
using vorlane::DateTimePrecision;
using vorlane::NumericOptions;
using vorlane::SchemaBuilder;

FrSchema build_schema() {
  const auto keyword = vorlane::keyword_text() | vorlane::stored_text();
  const auto full_text = vorlane::full_text() | vorlane::stored_text();
  const NumericOptions numeric{.indexed = true, .fieldnorms = true, .fast = true, .stored = true};
  // Dates are stored and indexed but have no fast column, which is why sorting by time goes
  // through the numeric timeu field instead.
  const DateOptions date{.indexed = true,
                         .fieldnorms = true,
                         .fast = false,
                         .stored = true,
                         .precision = DateTimePrecision::kSeconds};

  SchemaBuilder b;
  FrSchema s;
  // The order of these calls sets the field numbers, from 0 for id to 15 for flags. Moving,
  // inserting or renaming one gives a schema that no longer equals that of existing indexes.
  s.id = b.add_u64_field("id", numeric);
  s.url = b.add_text_field("url", keyword);
  s.author = b.add_text_field("author", full_text);
  s.summary = b.add_text_field("summary", full_text);
  s.body = b.add_text_field("body", full_text);
  s.time = b.add_date_field("time", date);
  s.timef = b.add_f64_field("timef", numeric);
  s.timeu = b.add_u64_field("timeu", numeric);
  s.attachment_count = b.add_u64_field("attachment_count", numeric);
  // Searchable only: the types are derivable from the stored attachments.
  s.attachment_types = b.add_text_field("attachment_types", vorlane::full_text());
  s.attachments = b.add_text_field("attachments", full_text);
  s.item_type = b.add_u64_field("item_type", numeric);
  s.source_type = b.add_u64_field("source_type", numeric);
  s.source = b.add_text_field("source", keyword);
  s.privacy = b.add_text_field("privacy", keyword);
  s.flags = b.add_text_field("flags", full_text);
  s.schema = std::move(b).build();
  return s;
}

}  // namespace

const FrSchema& schema() {
  // A function-local static is initialised exactly once even when threads race to it,
  // and is never destroyed before the threads that read it.
  static const FrSchema* const kSchema = new FrSchema(build_schema());
  return *kSchema;
}

// Matches the exact lower-case name; the query language folds letter case on its own before
// comparing.
std::optional<uint64_t> source_type_code(std::string_view name) {
  if (name == "twitter") return kSourceTypeTwitter;
  if (name == "mastodon") return kSourceTypeMastodon;
  return std::nullopt;
}

// An unknown code is an ordinary outcome here, and the JSON writer turns it into null.
std::optional<std::string_view> source_type_name(uint64_t code) {
  if (code == kSourceTypeTwitter) return "twitter";
  if (code == kSourceTypeMastodon) return "mastodon";
  return std::nullopt;
}

}  // namespace app
