/*
 * Turns the long-tweet notes, deleted and community tweets, likes and direct messages of a Twitter
 * archive into documents for the sink, with the manifest, account and file-name lookups this
 * needs. File names come from the manifest when it yields some, else from a fixed name and its
 * numbered parts. The JSON elements of those files are streamed one by one to a callback that
 * builds documents or hands a tweet to process_tweet. Notes are indexed first and claimed by
 * matching tweets, so process_kinds must run after the tweets to post just the notes left over. A
 * note, like or message that cannot be decoded is logged and counted as skipped.
 */
#include "input/twitter_kinds.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "common/date_parse.h"
#include "common/json_stream.h"
#include "common/logging.h"
#include "common/text.h"
#include "db/schema.h"
#include "input/twitter_archive.h"

namespace app::twitter {
namespace {

// Tweet ids carry their creation time from here on: milliseconds since the epoch, after
// the id's 22 low bits.
constexpr uint64_t kTweetEpochMs = 1288834974657ULL;
// Older ids were counted up from 1 and stayed far below this one.
constexpr uint64_t kFirstTimedTweetId = uint64_t(1) << 42;

spdlog::logger& logger() {
  return log("fennrake::input::twitter_archive");
}

// The object the file's text assigns ("window.__THAR_CONFIG = {...}"), parsed from its
// first '{'.
Result<std::unique_ptr<JsonDocument>> parse_object_file(std::string text) {
  // The offset is taken before the text is moved into the parser, which keeps the whole text and
  // starts reading at that offset.
  const size_t start = text.find('{');
  if (start == std::string::npos) return Error("couldnt find start of object");
  return JsonDocument::parse(std::move(text), start);
}

// Ids occur both as JSON strings and as numbers; both become decimal text here. A value of another
// type gives an empty string, which callers treat as no id.
std::string text_of(const rapidjson::Value& value) {
  if (value.IsString()) return std::string(json_string(value));
  if (value.IsUint64()) return std::to_string(value.GetUint64());
  return {};
}

// The tweet's text for comparing with a note: the short link Twitter appends to a cut
// text, the ellipsis of the cut and the entities of its HTML are taken off.
std::string comparable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  static constexpr std::pair<std::string_view, std::string_view> kEntities[] = {
      {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}};
  // Each entity is decoded once and the scan goes on behind it, so "&amp;lt;" becomes "&lt;" and
  // not "<".
  for (size_t i = 0; i < text.size();) {
    bool replaced = false;
    for (const auto& [entity, plain] : kEntities) {
      if (text.substr(i, entity.size()) == entity) {
        out += plain;
        i += entity.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out.push_back(text[i++]);
  }
  for (;;) {
    while (!out.empty() && (out.back() == ' ' || out.back() == '\n'))
      out.pop_back();
    const size_t link = out.rfind("https://t.co/");
    // A link goes only when nothing but the link stands from there to the end; a space or line
    // break after it means that it belongs to the text.
    if (link != std::string::npos && out.find_first_of(" \n", link) == std::string::npos) {
      out.resize(link);
      continue;
    }
    if (out.ends_with("\u2026")) {
      out.resize(out.size() - std::string_view("\u2026").size());
      continue;
    }
    return out;
  }
}

// Passes each element of the named files to `take`, with the name of its file. An encrypted or
// broken file adds one to `skipped`, however many records it holds, and the callback still reports
// success so that the walk goes on to the next file.
void stream_files(const Archive& zip, const std::vector<std::string>& names,
                  const std::function<void(std::string_view, const rapidjson::Value&)>& take,
                  uint64_t& skipped) {
  // Needed by the warning at the end too, which takes names.front() and so must not meet an empty
  // list.
  if (names.empty()) return;
  JsonArraySelector array;
  array.from_first_bracket = true;
  Result<void> walked =
      zip.visit_entries(names, [&](std::string_view name, EntryReader* entry) -> Result<void> {
        if (entry == nullptr) {
          logger().warn("{} is encrypted; its records are left out", name);
          ++skipped;
          return {};
        }
        const JsonStreamResult r = stream_json_array(
            [&] { return entry->read_block(); }, array,
            [&](const rapidjson::Value& element, uint64_t, uint64_t) { take(name, element); });
        // A failed read can leave the JSON cut short as well, so the read error is the one to log
        // when both are set.
        const Result<void>& failed = !r.read.ok() ? r.read : r.parse;
        if (!failed.ok()) {
          // The records read before the fault stay: they are whole.
          logger().warn("{} could not be read to its end: {}", name, failed.error().to_string());
          ++skipped;
        }
        return {};
      });
  if (!walked.ok()) {
    logger().warn("could not read {}: {}", names.front(), walked.error().to_string());
    ++skipped;
  }
}

}  // namespace

// Gives nothing when the file is absent, unreadable or not parsable; kind_files and account_id
// then work from the fixed file names. A manifest that parses but lacks a section still comes
// back, with that part empty.
std::optional<Manifest> read_manifest(const Archive& zip) {
  constexpr const char* kManifest = "data/manifest.js";
  if (!zip.contains(kManifest)) return std::nullopt;
  Result<std::string> text = zip.read_text(kManifest);
  if (!text.ok()) {
    logger().debug("cannot read {}: {}", kManifest, text.error().to_string());
    return std::nullopt;
  }
  Result<std::unique_ptr<JsonDocument>> doc = parse_object_file(std::move(text).value());
  if (!doc.ok()) {
    logger().debug("cannot read {}: {}", kManifest, doc.error().to_string());
    return std::nullopt;
  }
  const rapidjson::Value& root = (*doc)->root();
  Manifest manifest;
  if (const rapidjson::Value* user = json_member(root, "userInfo")) {
    manifest.user_name = std::string(json_text(*user, "userName").value_or(""));
    if (const rapidjson::Value* id = json_member(*user, "accountId")) {
      manifest.account_id = text_of(*id);
    }
  }
  const rapidjson::Value* types = json_member(root, "dataTypes");
  if (types != nullptr && types->IsObject()) {
    for (const auto& type : types->GetObject()) {
      const rapidjson::Value* files = json_member(type.value, "files");
      if (files == nullptr || !files->IsArray()) continue;
      // The type name and file names are copied into strings because the parsed document they
      // point into ends with this function.
      std::vector<std::string>& names = manifest.files[std::string(json_string(type.name))];
      for (const rapidjson::Value& file : files->GetArray()) {
        if (const std::optional<std::string_view> name = json_text(file, "fileName")) {
          // The manifest names files from the archive's root, with or without "./".
          std::string_view n = *name;
          // Names are later looked up with zip.contains, so "./data/like.js" has to become
          // "data/like.js" to be found.
          if (n.starts_with("./")) n.remove_prefix(2);
          names.emplace_back(n);
        }
      }
    }
  }
  return manifest;
}

// Finds the numbered parts that belong to `main`, which must end in ".js": for "data/like.js" the
// prefix is "data/like-part", and "data/like-part2.js" gives part 2. The main file itself is not
// in the result.
std::vector<std::string> part_files(const Archive& zip, std::string_view main) {
  const std::string prefix = std::string(main.substr(0, main.size() - 3)) + "-part";
  std::vector<std::pair<uint64_t, std::string>> parts;
  for (const std::string& name : zip.entries()) {
    // The length test demands at least one character between the prefix and ".js"; it also keeps
    // the subtraction below from wrapping around.
    if (name.size() <= prefix.size() + 3 || !name.starts_with(prefix) || !name.ends_with(".js")) {
      continue;
    }
    const std::optional<uint64_t> n =
        parse_u64(std::string_view(name).substr(prefix.size(), name.size() - prefix.size() - 3));
    if (n && *n > 0) parts.emplace_back(*n, name);
  }
  // Sorting by the parsed number puts part 10 after part 2, which sorting by name would not.
  std::sort(parts.begin(), parts.end());
  std::vector<std::string> out;
  for (auto& part : parts) {
    out.push_back(std::move(part.second));
  }
  return out;
}

// Lists the files of one kind. `types` are alternative manifest keys in order of preference: the
// first with a file present in the archive wins, and the later ones are not added to it. When the
// manifest gives none, `main` and its parts are used.
std::vector<std::string> kind_files(const Archive& zip, const Manifest* manifest,
                                    const std::vector<std::string_view>& types,
                                    std::string_view main) {
  std::vector<std::string> out;
  if (manifest != nullptr) {
    for (const std::string_view type : types) {
      const auto it = manifest->files.find(type);
      if (it == manifest->files.end()) continue;
      for (const std::string& name : it->second) {
        if (zip.contains(name)) {
          out.push_back(name);
        } else {
          logger().debug("data/manifest.js names {}, which the archive lacks", name);
        }
      }
      if (!out.empty()) return out;
    }
  }
  // Parts count only beside their main file: without `main` the list stays empty even if the
  // archive has files named like its parts.
  if (!zip.contains(main)) return out;
  out = part_files(zip, main);
  out.insert(out.begin(), std::string(main));
  return out;
}

// Takes the first non-empty accountId in data/account.js, and the manifest's when that file is
// absent, unreadable or names none. The result may be empty, which message_documents takes as
// owner unknown.
std::string account_id(const Archive& zip, const Manifest* manifest) {
  constexpr const char* kAccount = "data/account.js";
  if (zip.contains(kAccount)) {
    Result<std::string> text = zip.read_text(kAccount);
    const size_t start = text.ok() ? text->find('[') : std::string::npos;
    if (start != std::string::npos) {
      Result<std::unique_ptr<JsonDocument>> doc =
          JsonDocument::parse(std::move(text).value(), start);
      if (doc.ok()) {
        // The parse began at '[', so a document that parsed has an array at its root.
        for (const rapidjson::Value& element : (*doc)->root().GetArray()) {
          const rapidjson::Value* account = json_member(element, "account");
          const rapidjson::Value* id =
              account != nullptr ? json_member(*account, "accountId") : nullptr;
          if (id != nullptr && !text_of(*id).empty()) return text_of(*id);
        }
      }
    }
  }
  return manifest != nullptr ? manifest->account_id : std::string();
}

std::string handle_from_media(const rapidjson::Value& tweet) {
  std::string id;
  if (const rapidjson::Value* v = json_member(tweet, "id_str")) id = text_of(*v);
  if (id.empty()) {
    if (const rapidjson::Value* v = json_member(tweet, "id")) id = text_of(*v);
  }
  if (id.empty()) return {};
  for (const char* container : {"extended_entities", "entities"}) {
    const rapidjson::Value* holder = json_member(tweet, container);
    const rapidjson::Value* media = holder != nullptr ? json_member(*holder, "media") : nullptr;
    if (media == nullptr || !media->IsArray()) continue;
    for (const rapidjson::Value& item : media->GetArray()) {
      const std::optional<std::string_view> url = json_text(item, "expanded_url");
      if (!url) continue;
      std::string_view rest = *url;
      for (const std::string_view host : {"https://twitter.com/", "https://x.com/"}) {
        if (rest.starts_with(host)) rest.remove_prefix(host.size());
      }
      // The length is unchanged when neither host was in front, so the address is not one to take
      // a handle from.
      if (rest.size() == url->size()) continue;
      const size_t slash = rest.find('/');
      if (slash == std::string_view::npos || slash == 0) continue;
      const std::string_view handle = rest.substr(0, slash);
      const std::string expected = "/status/" + id;
      const std::string_view after = rest.substr(slash);
      // The id must end there or be followed by '/'; otherwise tweet 12 would accept an address
      // with "/status/123".
      if (after.starts_with(expected) &&
          (after.size() == expected.size() || after[expected.size()] == '/')) {
        return std::string(handle);
      }
    }
  }
  return {};
}

// Shifting out the 22 low bits leaves the milliseconds since kTweetEpochMs. The smallest id
// accepted, 2^42, shifts to 1048576 and gives 1288836023233 ms, about 17 minutes after that epoch;
// smaller ids hold no time and give nothing.
std::optional<vorlane::DateTime> tweet_id_time(uint64_t id) {
  if (id < kFirstTimedTweetId) return std::nullopt;
  return vorlane::DateTime::from_timestamp_millis(int64_t((id >> 22) + kTweetEpochMs));
}

// Stores one note and returns false, storing nothing, only when the element has no noteTweet
// object or no core text. Id and time are optional: an id that is missing or unreadable stays
// unset or becomes 0, and a bad time leaves has_time off.
bool NoteIndex::add(const rapidjson::Value& element) {
  const rapidjson::Value* note = json_member(element, "noteTweet");
  if (note == nullptr || !note->IsObject()) return false;
  const rapidjson::Value* core = json_member(*note, "core");
  const std::optional<std::string_view> text =
      core != nullptr ? json_text(*core, "text") : std::nullopt;
  if (!text) return false;
  Note n;
  n.record = to_compact_json(element);
  n.text = std::string(*text);
  const rapidjson::Value* urls = json_member(*core, "urls");
  if (urls != nullptr && urls->IsArray()) {
    for (const rapidjson::Value& u : urls->GetArray()) {
      // The break follows the first key found, even if its value is empty, so an entry that has
      // both spellings gives at most one address.
      for (const char* key : {"expandedUrl", "expanded_url"}) {
        if (const std::optional<std::string_view> url = json_text(u, key)) {
          if (!url->empty()) n.urls.emplace_back(*url);
          break;
        }
      }
    }
  }
  if (const rapidjson::Value* id = json_member(*note, "noteTweetId")) {
    n.id = parse_u64(text_of(*id)).value_or(0);
  }
  if (const std::optional<std::string_view> created = json_text(*note, "createdAt")) {
    Result<vorlane::DateTime> time = parse_rfc3339_relaxed(*created);
    if (time.ok()) {
      n.created_ms = time->into_timestamp_millis();
      n.has_time = true;
    }
  }
  // notes_.size() is the index the note is about to get, so this must come before the push_back. A
  // note without a time is left out of by_second_, so match cannot find it and it ends up as a
  // post of its own.
  if (n.has_time) by_second_.emplace(n.created_ms / 1000, notes_.size());
  notes_.push_back(std::move(n));
  return true;
}

// Hands out the note whose text begins with the tweet's cut text and whose time is within a second
// of the tweet's. It is marked used, so a second tweet cannot claim it and process_kinds does not
// post it again. The pointer leads into notes_ and must not outlive the index.
Note* NoteIndex::match(std::string_view tweet_text, vorlane::DateTime created) {
  const int64_t ms = created.into_timestamp_millis();
  const std::string prefix = comparable(tweet_text);
  // The keys are whole seconds, so the scan takes a wider range and the check in milliseconds
  // decides. A note of 10999 ms is filed under 10; a tweet of 11500 ms looks through 9 to 13,
  // finds it, and the 501 ms between them pass.
  for (auto it = by_second_.lower_bound(ms / 1000 - 2); it != by_second_.end(); ++it) {
    if (it->first > ms / 1000 + 2) break;
    Note& note = notes_[it->second];
    if (note.used || std::llabs(note.created_ms - ms) > 1000) continue;
    if (!comparable(note.text).starts_with(prefix)) continue;
    note.used = true;
    return &note;
  }
  return nullptr;
}

// Loads every note before matching can begin. Elements that add refuses are counted in `skipped`,
// next to the files that stream_files could not read.
NoteIndex load_notes(const Archive& zip, const Manifest* manifest, uint64_t& skipped) {
  NoteIndex notes;
  stream_files(
      zip, kind_files(zip, manifest, {"noteTweet"}, "data/note-tweet.js"),
      [&](std::string_view, const rapidjson::Value& element) {
        if (!notes.add(element)) {
          logger().warn("failed to decode note {}", to_compact_json(element));
          ++skipped;
        }
      },
      skipped);
  return notes;
}

// Builds a post from a note that no tweet claimed, so the long text is kept even when its tweet
// was not found. The author falls back to "Twitter" when the handle is unknown.
NewDocument note_document(const Note& note, std::string_view handle) {
  NewDocument doc;
  // 0 stands for a note without a readable id, so the document gets none.
  if (note.id != 0) doc.id(note.id);
  doc.author(handle.empty() ? "Twitter" : handle);
  doc.item_type(kItemTypePost);
  doc.body(note.text);
  doc.source_type(kSourceTypeTwitter);
  doc.source(note.record);
  if (note.has_time) doc.time_utc(vorlane::DateTime::from_timestamp_millis(note.created_ms));
  doc.privacy("public");
  doc.attachment_types("");
  doc.attachments(join_words(note.urls));
  doc.flags("long post");
  return doc;
}

Result<NewDocument> like_document(const rapidjson::Value& element) {
  const rapidjson::Value* like = json_member(element, "like");
  if (like == nullptr || !like->IsObject()) return Error("no like in the record");
  const rapidjson::Value* id_value = json_member(*like, "tweetId");
  const std::optional<uint64_t> id =
      id_value != nullptr ? parse_u64(text_of(*id_value)) : std::nullopt;
  std::string url(json_text(*like, "expandedUrl").value_or(""));
  if (url.empty() && id)
    url = std::string(kTwitterWebAddress) + "/i/web/status/" + text_of(*id_value);
  if (url.empty()) return Error("like names no tweet");
  NewDocument doc;
  // No id: the liked tweet's id is another account's, and the owner's own tweet may have it.
  doc.url(url);
  doc.item_type(kItemTypeLike);
  doc.body(json_text(*like, "fullText").value_or(""));
  doc.source_type(kSourceTypeTwitter);
  doc.source(to_compact_json(element));
  // The time is that of the liked tweet, read from its id, and not of the like itself. An id as
  // low as 20 holds none, and the document is left without a time.
  if (id) {
    if (const std::optional<vorlane::DateTime> time = tweet_id_time(*id)) doc.time_utc(*time);
  }
  doc.privacy("public");
  doc.attachment_types("");
  doc.flags("like");
  return doc;
}

// Makes one document per message of a conversation. A malformed conversation adds one to
// `skipped`, and so does each message without a readable id or time, while the other messages are
// kept. A conversation without a message array gives an empty result and is not counted.
std::vector<NewDocument> message_documents(const rapidjson::Value& element,
                                           std::string_view account_id, std::string_view handle,
                                           uint64_t& skipped) {
  std::vector<NewDocument> out;
  const rapidjson::Value* conversation = json_member(element, "dmConversation");
  if (conversation == nullptr || !conversation->IsObject()) {
    logger().warn("failed to decode conversation {}", to_compact_json(element));
    ++skipped;
    return out;
  }
  const rapidjson::Value* id_value = json_member(*conversation, "conversationId");
  const std::string conversation_id = id_value != nullptr ? text_of(*id_value) : std::string();
  const rapidjson::Value* messages = json_member(*conversation, "messages");
  if (messages == nullptr || !messages->IsArray()) return out;
  for (const rapidjson::Value& message : messages->GetArray()) {
    const rapidjson::Value* create = json_member(message, "messageCreate");
    if (create == nullptr) continue;  // joins, renames and the like say nothing
    const rapidjson::Value* mid = json_member(*create, "id");
    const std::optional<uint64_t> id = mid != nullptr ? parse_u64(text_of(*mid)) : std::nullopt;
    const std::optional<std::string_view> created = json_text(*create, "createdAt");
    // A missing time is turned into an error result, so that the one check below covers both a
    // missing and a malformed time.
    Result<vorlane::DateTime> time =
        created ? parse_rfc3339_relaxed(*created) : Result<vorlane::DateTime>(Error("no time"));
    if (!id || !time.ok()) {
      logger().warn("failed to decode message {}", to_compact_json(message));
      ++skipped;
      continue;
    }
    const rapidjson::Value* sender_value = json_member(*create, "senderId");
    const std::string sender = sender_value != nullptr ? text_of(*sender_value) : std::string();
    NewDocument doc;
    doc.id(*id);
    doc.url(std::string(kTwitterWebAddress) + "/messages/" + conversation_id);
    // The test for an empty account id comes first because a message without a sender would
    // otherwise equal an unknown account and pass as sent.
    const bool sent = !account_id.empty() && sender == account_id;
    // Only the owner's handle is known here; other senders appear under their numeric id, as does
    // the owner when the handle is empty.
    doc.author(sent && !handle.empty() ? std::string(handle) : sender);
    doc.item_type(kItemTypeMessage);
    doc.body(json_text(*create, "text").value_or(""));
    doc.source_type(kSourceTypeTwitter);
    // The conversation around the one message, so that the record says where it belongs.
    std::string record = "{\"dmConversation\":{\"conversationId\":";
    // The id is written back as JSON, so a string keeps its quotes: the record reads
    // {"dmConversation":{"conversationId":"1-2","messages":[...]}}, the same shape as an element
    // of the file.
    record += id_value != nullptr ? to_compact_json(*id_value) : std::string("null");
    record += ",\"messages\":[" + to_compact_json(message) + "]}}";
    doc.source(record);
    doc.time_utc(*time);
    doc.privacy("direct");
    std::vector<std::string> links;
    const rapidjson::Value* urls = json_member(*create, "urls");
    if (urls != nullptr && urls->IsArray()) {
      for (const rapidjson::Value& u : urls->GetArray()) {
        const std::optional<std::string_view> url = json_text(u, "expanded");
        if (url && !url->empty()) links.emplace_back(*url);
      }
    }
    const rapidjson::Value* media = json_member(*create, "mediaUrls");
    // A non-empty array is enough for the "media" flag, even if none of its entries is a usable
    // address.
    const bool has_media = media != nullptr && media->IsArray() && !media->Empty();
    if (has_media) {
      for (const rapidjson::Value& m : media->GetArray()) {
        if (m.IsString() && m.GetStringLength() > 0) links.emplace_back(json_string(m));
      }
    }
    doc.attachments(join_words(links));
    doc.attachment_types("");
    std::vector<std::string> flags = {"message"};
    // With the account unknown the direction cannot be told, so neither flag is set.
    if (!account_id.empty()) flags.emplace_back(sent ? "sent" : "received");
    if (has_media) flags.emplace_back("media");
    doc.flags(join_words(flags));
    out.push_back(std::move(doc));
  }
  return out;
}

// Makes stream_files, which is local to this source file, callable from elsewhere under the same
// rules for `skipped`.
void stream_kind_files(const Archive& zip, const std::vector<std::string>& names,
                       const std::function<void(std::string_view, const rapidjson::Value&)>& take,
                       uint64_t& skipped) {
  stream_files(zip, names, take, skipped);
}

void TweetExtractor::process_kinds(PostSink& sink, const ProgressFn& progress, float total) {
  const Manifest* manifest = manifest_ ? &*manifest_ : nullptr;
  // Tweets have had their chance to claim notes by now. Run any earlier, this would post a note
  // here and again as the body of its tweet.
  for (const Note& note : notes_.notes()) {
    if (!note.used) sink.add_status(note_document(note, handle_));
  }
  enum class Kind { kDeleted, kCommunity, kLike, kMessages };
  // emplace keeps the first kind given to a name, so a file listed under two types is read once,
  // as the kind added earlier. The transparent comparison lets the callback look up a string_view
  // directly.
  std::map<std::string, Kind, std::less<>> kinds;
  const auto add = [&](Kind kind, const std::vector<std::string_view>& types,
                       std::string_view main) {
    for (std::string& name : kind_files(zip_, manifest, types, main))
      kinds.emplace(std::move(name), kind);
  };
  add(Kind::kDeleted, {"deletedTweets", "deletedTweet"}, "data/deleted-tweets.js");
  add(Kind::kCommunity, {"communityTweet", "communityTweets"}, "data/community-tweet.js");
  add(Kind::kLike, {"like", "likes"}, "data/like.js");
  add(Kind::kMessages, {"directMessages"}, "data/direct-messages.js");
  add(Kind::kMessages, {"directMessagesGroup"}, "data/direct-messages-group.js");
  if (kinds.empty()) return;
  // Read only once there are files to process, and before they are streamed, since the messages
  // need it to tell sent from received.
  const std::string account = account_id(zip_, manifest);
  const TweetExtras deleted{nullptr, {"deleted"}};
  const TweetExtras community{nullptr, {"community"}};
  // These records are not among the counted tweets, so they all get the same index, the one after
  // the last tweet.
  const size_t k = tweet_count();
  std::vector<std::string> names;
  for (const auto& entry : kinds)
    names.push_back(entry.first);
  stream_kind_files(
      zip_, names,
      [&](std::string_view name, const rapidjson::Value& element) {
        const auto it = kinds.find(name);
        if (it == kinds.end()) return;
        switch (it->second) {
          case Kind::kDeleted:
          case Kind::kCommunity: {
            // The record may be wrapped in a "tweet" member or be the tweet itself; both forms are
            // accepted.
            const rapidjson::Value* tweet = json_member(element, "tweet");
            process_tweet(sink, progress, total, k, tweet != nullptr ? *tweet : element,
                          it->second == Kind::kDeleted ? &deleted : &community);
            return;
          }
          case Kind::kLike: {
            // One bad like is counted and logged, and the return ends only this callback, so the
            // stream goes on with the next element.
            Result<NewDocument> doc = like_document(element);
            if (!doc.ok()) {
              ++counts_.skipped;
              logger().warn("failed to decode like {} {}", doc.error().to_string(),
                            to_compact_json(element));
              return;
            }
            sink.add_status(std::move(doc).value());
            return;
          }
          case Kind::kMessages:
            // message_documents logs and counts its own failures, so nothing is added to the count
            // here.
            for (NewDocument& doc : message_documents(element, account, handle_, counts_.skipped))
              sink.add_status(std::move(doc));
            return;
        }
      },
      counts_.skipped);
}

}  // namespace app::twitter
