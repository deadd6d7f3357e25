#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <unordered_set>

#include <rapidjson/document.h>

#include "common/error.h"
#include "db/new_document.h"
#include "db/post_sink.h"
#include "db/schema.h"
#include "input/archive.h"
#include "input/doc_iterator.h"

namespace app::mastodon {

// The ActivityStreams "Public" audience; in "to" it makes a post public, in "cc" unlisted.
inline constexpr std::string_view kPublicAddress = "https://www.w3.org/ns/activitystreams#Public";

// The extractor for a Mastodon archive (zip or tar.gz) whose entry list holds a root-level
// "outbox.json"; otherwise fails with "no outbox.json found, mastodon extractor cannot
// continue". The extractor owns the open archive from then on.
Result<std::unique_ptr<DocIterator>> open(Archive archive);

// Reads outbox.json ("Create" activities become posts, "Announce" activities boosts) and
// stores every file under media_attachments/ as an attachment named by its entry path, in
// one walk over the archive. Not thread-safe.
class MastodonExtractor : public DocIterator {
 public:
  explicit MastodonExtractor(Archive archive) : archive_(std::move(archive)) {}

  std::string_view source_type() const override { return kSourceMastodon; }
  // Fails when the archive cannot be read, outbox.json is not JSON, or an attachment
  // cannot be stored; items of the outbox that cannot be read are logged and skipped.
  Result<void> process(PostSink& sink, const ProgressFn& progress) override;

 private:
  // Imports outbox.json, the entry numbered `index` that `reader` reads, as a stream.
  // Of several "orderedItems" members the last counts; when posts of another one reached
  // the sink first, they are forgotten and the entry is read again. Returns the JSON
  // reader's error when the text is not valid JSON (or not UTF-8: then as for no text at
  // all); items before the error have reached the sink by then. A read error is logged at
  // warn level as "error reading: ..." and the text before it is parsed. Warns when the
  // outbox gives no post although it has items or lacks "orderedItems". `entries`: the
  // archive's entries, for counting media that posts name but the archive lacks.
  Result<void> import_outbox_entry(PostSink& sink, uint64_t index, EntryReader& reader,
                                   const std::unordered_set<std::string_view>& entries,
                                   const ProgressFn& progress);

  Archive archive_;
};

// Turns the members of the outbox's "orderedItems" into posts and boosts. Members that are
// not objects are passed over; an item that cannot be read is logged at warn level and
// skipped. `progress` gets i / n after the i-th object member (counted from 0) of n
// members.
void import_outbox(PostSink& sink, const rapidjson::Value& outbox, const ProgressFn& progress);

// The fields that posts and boosts share, taken from `object` (the post, or for a boost
// the activity itself): source type, source, privacy, url, id (the last path segment of
// `url` when it is a number) and the time fields from "published".
Result<void> common_extraction(NewDocument& document, const rapidjson::Value& object,
                               std::string_view url);

}  // namespace app::mastodon
