/*
 * Builds the JSON text of the web API's answers from plain result structs. The public functions
 * follow one path: create a JsonOut, drive its writer through nested objects and arrays in the
 * order the members should appear, then copy the buffer out as a string. No state outlives a call.
 * Keys and values must alternate inside an object, so a branch that writes a key has to write a
 * value too, if only null.
 */
#include "web/json_response.h"

#include <utility>

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include "vorlane/schema/document.h"

#include "common/json.h"
#include "common/text.h"
#include "db/post_json.h"
#include "input/import.h"

namespace app {
namespace {

using Writer = rapidjson::PrettyWriter<rapidjson::StringBuffer>;

// Pairs the output buffer with the writer that fills it, so that each answer starts from an empty
// document. Call text() only after the outermost object or array has been ended; before that the
// copy is incomplete JSON.
struct JsonOut {
  JsonOut() : writer(buffer) { writer.SetIndent(' ', 2); }
  std::string text() const { return std::string(buffer.GetString(), buffer.GetSize()); }

  // Declared before the writer because the writer keeps a pointer to it: members are built in
  // declaration order and destroyed in reverse, so the buffer outlives its user.
  rapidjson::StringBuffer buffer;
  Writer writer;
};

}  // namespace

std::string search_json(const SearchPage& page, const SearchResult& result,
                        const std::vector<std::vector<std::string>>* marks) {
  JsonOut out;
  Writer& w = out.writer;
  w.StartObject();
  write_json_key(w, "query");
  write_json_string(w, page.query);
  write_json_key(w, "page_size");
  w.Uint(page.page_size);
  write_json_key(w, "offset");
  w.Uint(page.offset);
  write_json_key(w, "page");
  // Zero-based index of the page: offset 40 with a page_size of 20 gives 2, and offset 0 gives 0.
  // The division relies on page_size not being 0.
  w.Uint(page.offset / page.page_size);
  write_json_key(w, "n_pages");
  w.Uint64(result.total / page.page_size);
  write_json_key(w, "total");
  w.Uint64(result.total);
  write_json_key(w, "results");
  w.StartArray();
  for (const vorlane::VorlaneDocument& post : result.posts) {
    // The same optional scope decides two things: here whether a post carries its kind, and at the
    // end whether "scope" is written.
    write_post_json(w, post, page.scope.has_value());
  }
  w.EndArray();
  // A null pointer leaves the member out, while an empty list still writes "marks": [].
  if (marks != nullptr) {
    write_json_key(w, "marks");
    w.StartArray();
    for (const std::vector<std::string>& words : *marks) {
      // A post without matched words still gets an empty array, so that the position in "marks"
      // keeps matching the position in "results".
      w.StartArray();
      for (const std::string& word : words)
        write_json_string(w, word);
      w.EndArray();
    }
    w.EndArray();
  }
  write_json_key(w, "sort");
  write_json_string(w, page.sort.name());
  if (page.scope) {
    write_json_key(w, "scope");
    write_json_string(w, scope_name(*page.scope));
  }
  w.EndObject();
  return out.text();
}

// Writes the days as they come, without sorting, merging or filling gaps; an empty list gives an
// empty array.
std::string day_counts_json(const std::vector<DayCount>& days) {
  JsonOut out;
  Writer& w = out.writer;
  w.StartArray();
  for (const DayCount& day : days) {
    w.StartObject();
    write_json_key(w, "time");
    w.Uint(day.day);
    write_json_key(w, "twitter");
    w.Uint(day.twitter);
    write_json_key(w, "mastodon");
    w.Uint(day.mastodon);
    w.EndObject();
  }
  w.EndArray();
  return out.text();
}

std::string status_json(const AppStatus& status) {
  JsonOut out;
  Writer& w = out.writer;
  w.StartObject();
  write_json_key(w, "version");
  write_json_string(w, status.version);
  write_json_key(w, "storage_location");
  write_json_string(w, status.storage_location);
  write_json_key(w, "storage_size");
  w.Uint64(status.storage_size);
  write_json_key(w, "import_queue");
  w.StartArray();
  for (const AppStatus::QueueEntry& entry : status.import_queue) {
    w.StartObject();
    write_json_key(w, "deleted_after");
    w.Bool(entry.deleted_after);
    write_json_key(w, "path");
    write_json_string(w, entry.path);
    write_json_key(w, "status");
    write_json_string(w, entry.status);
    write_json_key(w, "summary");
    // Both forms write a value for the "summary" key already written: an object of counts, or null
    // when there is no summary yet.
    if (entry.summary) {
      const ImportSummary& s = *entry.summary;
      w.StartObject();
      // The order of this table is the order of the members in the answer. The counts are widened
      // to 64 bits so that one loop can write them; a new count needs only a row here.
      const std::pair<const char*, uint64_t> counts[] = {{"added", s.added},
                                                         {"present", s.present},
                                                         {"skipped", s.skipped},
                                                         {"attachments", s.attachments},
                                                         {"missing_media", s.missing_media},
                                                         {"likes", s.likes},
                                                         {"bookmarks", s.bookmarks},
                                                         {"messages", s.messages},
                                                         {"deleted", s.deleted},
                                                         {"community", s.community},
                                                         {"long", s.long_posts}};
      for (const auto& [key, n] : counts) {
        write_json_key(w, key);
        w.Uint64(n);
      }
      w.EndObject();
      // The same counts kind by kind, in the words the command line uses.
      write_json_key(w, "added");
      // This "added" belongs to the queue entry and is text, unlike the number "added" inside the
      // summary object closed just above. An entry without a summary has no such member.
      write_json_string(w, added_kinds_text(s));
    } else {
      w.Null();
    }
    w.EndObject();
  }
  w.EndArray();
  write_json_key(w, "attachments_url");
  if (status.attachments_url) {
    write_json_string(w, *status.attachments_url);
  } else {
    w.Null();
  }
  write_json_key(w, "changelog");
  write_json_string(w, status.changelog);
  w.EndObject();
  return out.text();
}

std::string error_json(std::string_view message) {
  JsonOut out;
  out.writer.StartObject();
  write_json_key(out.writer, "error");
  write_json_string(out.writer, message);
  out.writer.EndObject();
  return out.text();
}

}  // namespace app
