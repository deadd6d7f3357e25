#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <rapidjson/document.h>

#include "vorlane/schema/date_time.h"

#include "common/error.h"
#include "common/json.h"
#include "db/new_document.h"
#include "db/post_sink.h"
#include "input/archive.h"

// The records of a Twitter archive besides its tweets: likes, direct messages, deleted and
// community tweets, and the notes that hold the whole text of long tweets; and the
// archive's own table of contents, data/manifest.js.
namespace app::twitter {

// What data/manifest.js says about the archive.
struct Manifest {
  std::string user_name;   // empty when it names none
  std::string account_id;  // empty when it names none
  // The files of each data type ("tweets", "like", ...), as listed.
  std::map<std::string, std::vector<std::string>, std::less<>> files;
};

// The manifest of the archive; nothing when it has none or it cannot be read (logged at
// debug level: the file names of the archive's layout still find the records).
std::optional<Manifest> read_manifest(const Archive& zip);

// The part files that follow `main` ("data/tweets.js" -> "data/tweets-part1.js", ...), in
// part order.
std::vector<std::string> part_files(const Archive& zip, std::string_view main);

// The files holding the records of a data type: those the manifest lists under the first
// of `types` it has, as far as the archive holds them; without such a list, `main` and
// its part files when the archive holds `main`.
std::vector<std::string> kind_files(const Archive& zip, const Manifest* manifest,
                                    const std::vector<std::string_view>& types,
                                    std::string_view main);

// The account's numeric id from data/account.js, else from the manifest; empty when
// neither names one.
std::string account_id(const Archive& zip, const Manifest* manifest);

// The handle a tweet's own media addresses name: an "expanded_url" of the form
// https://twitter.com/<handle>/status/<the tweet's id>/...; empty when there is none.
std::string handle_from_media(const rapidjson::Value& tweet);

// The instant inside a tweet id: ids from November 2010 on carry their creation time.
std::optional<vorlane::DateTime> tweet_id_time(uint64_t id);

// A note holding the whole text of a long tweet.
struct Note {
  std::string record;  // the archive's record, compact JSON
  std::string text;
  std::vector<std::string> urls;  // the links of the text, expanded
  int64_t created_ms = 0;
  uint64_t id = 0;  // the note's own number, 0 when it has none
  bool has_time = false;
  bool used = false;  // matched to a tweet
};

// The notes of an archive, found by the tweets they complete.
class NoteIndex {
 public:
  // Takes one element of data/note-tweet.js; false when it holds no note.
  bool add(const rapidjson::Value& element);
  bool empty() const { return notes_.empty(); }
  // The unused note created within a second of `created` whose text begins with the
  // tweet's text, once the cut and trailing short links are taken off; marked used.
  Note* match(std::string_view tweet_text, vorlane::DateTime created);
  const std::vector<Note>& notes() const { return notes_; }

 private:
  std::vector<Note> notes_;
  std::multimap<int64_t, size_t> by_second_;
};

// What the other kinds of record add to the tweet of a post.
struct TweetExtras {
  const Note* note = nullptr;      // the whole text of a long tweet
  std::vector<std::string> flags;  // "deleted", "community"
};

// Reads the notes of the archive (data/note-tweet.js and its parts, or the manifest's
// "noteTweet" files). Unreadable files are logged and count as skipped.
NoteIndex load_notes(const Archive& zip, const Manifest* manifest, uint64_t& skipped);

// Hands every element of the arrays in `names` to `take` with its file's name, reading them in one
// walk of the archive. A file that cannot be read to its end is logged and counted in `skipped`;
// the elements before the fault are handed out.
void stream_kind_files(const Archive& zip, const std::vector<std::string>& names,
                       const std::function<void(std::string_view, const rapidjson::Value&)>& take,
                       uint64_t& skipped);

// The posts of notes that completed no tweet.
NewDocument note_document(const Note& note, std::string_view handle);

// One like of data/like.js ({"like": {...}}); an error for one that names no tweet.
Result<NewDocument> like_document(const rapidjson::Value& element);

// The messages of one conversation of data/direct-messages.js or
// data/direct-messages-group.js ({"dmConversation": {...}}); messages that are not text
// messages (joins, renames) give nothing, broken ones count in `skipped`.
std::vector<NewDocument> message_documents(const rapidjson::Value& element,
                                           std::string_view account_id, std::string_view handle,
                                           uint64_t& skipped);

}  // namespace app::twitter
