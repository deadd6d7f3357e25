/*
 * Turns a Twitter archive into documents for a PostSink. The open function probes for known entry
 * names: an index with part files is parsed into memory, tweet.js style files are checked once and
 * streamed again by process, and tweets.csv is decoded into rows. Each tweet goes through
 * tweet_document, and one that gives no document is counted as skipped while the import goes on.
 * TweetExtractor works in a fixed order of notes, tweets, other kinds and media, because tweets
 * need the notes and the final count of missing media needs the tweets. Its position_ and done
 * flags let a later process call continue instead of starting over.
 */
#include "input/twitter_archive.h"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <rapidjson/writer.h>

#include "common/date_parse.h"
#include "common/json_stream.h"
#include "common/logging.h"
#include "common/text.h"
#include "db/attachment_names.h"
#include "input/csv_reader.h"

namespace app::twitter {
namespace {

constexpr size_t kCsvBufferSize = 8192;

spdlog::logger& logger() {
  return log("fennrake::input::twitter_archive");
}

void warn_no_post(std::string_view file, size_t records) {
  logger().warn("{} yielded no post: none of its {} records could be read", file, records);
}

// Stands in for a record that lacks its "tweet" wrapper, so that stream_tweets can hand it to
// process_tweet like any other. It is static because the caller keeps a reference.
const rapidjson::Value& null_value() {
  static const rapidjson::Value kNull;
  return kNull;
}

// Records and the documents that own them, as the index layout collects them.
struct Loaded {
  // These own the memory that `records` points into, so they must live as long as the pointers.
  // Growing the vector moves only the unique_ptrs, and the parsed elements stay where they are.
  std::vector<std::unique_ptr<JsonDocument>> files;
  std::vector<const rapidjson::Value*> records;
  // One entry per loaded part, in the order of `records`. The counts add up to the number of
  // records, which lets process work out the file a record came from.
  std::vector<TweetExtractor::FileRecords> spans;
};

// Parses the array that starts at the first '[' of `text` and adds its elements to `out`.
Result<void> load_array(std::string text, Loaded& out) {
  // The text before the bracket is a JavaScript assignment, not JSON, so parsing starts behind it.
  // In `x = [1]` the bracket is at 4.
  const size_t start = text.find('[');
  if (start == std::string::npos) return Error("couldnt find start of array");
  APP_TRY_ASSIGN(std::unique_ptr<JsonDocument> doc, JsonDocument::parse(std::move(text), start));
  for (const rapidjson::Value& element : doc->root().GetArray())
    out.records.push_back(&element);
  // Added only after a successful parse. A failed file returns earlier and leaves `out` as it was.
  out.files.push_back(std::move(doc));
  return {};
}

// The part reader of the index layout: older exports escape every '/' as "\/".
Result<void> load_part(std::string text, Loaded& out) {
  // Compacts the text in place. The write index w can't pass the read index r, so no unread
  // character is overwritten. `a\/b` has 4 characters and ends as `a/b` with w = 3.
  size_t w = 0;
  for (size_t r = 0; r < text.size(); ++r) {
    if (text[r] == '\\' && r + 1 < text.size() && text[r + 1] == '/') ++r;
    text[w++] = text[r];
  }
  text.resize(w);
  return load_array(std::move(text), out);
}

// The text of `name` from texts read by Archive::read_texts, moved out when no later use
// needs it.
Result<std::string> take_text(Archive::Texts& texts, const std::string& name, bool keep) {
  const auto it = texts.find(name);
  if (it == texts.end()) return Error("no entry " + debug_quoted(name) + " in the archive");
  // An entry that was found can still hold its own read error. It is returned here, so the caller
  // can name the part it belongs to.
  if (!it->second.ok()) return it->second.error();
  if (keep) return *it->second;
  return std::move(it->second).value();
}

// Reads the index, then its parts in index order. Any failure ends the whole load: a part that is
// absent or broken is not passed over.
Result<void> load_tweet_index(const Archive& zip, Loaded& out) {
  // The index entries are kept apart from `out`, since they describe files and are not tweets.
  // This document is freed on return, which is why the names are copied into strings.
  Loaded index;
  APP_TRY_ASSIGN_CTX(std::string index_text, zip.read_text("data/js/tweet_index.js"),
                     "failed to load tweet index");
  APP_TRY_CTX(load_part(std::move(index_text), index), "failed to load tweet index");
  std::vector<std::string> names;
  for (const rapidjson::Value* entry : index.records) {
    const std::optional<std::string_view> file_name = json_text(*entry, "file_name");
    if (!file_name) return Error("failed to get part file name");
    names.emplace_back(*file_name);
  }
  // One walk over the archive for all parts: finding each by name would walk it each time.
  APP_TRY_ASSIGN_CTX(Archive::Texts texts, zip.read_texts(names), "failed to load parts");
  for (size_t i = 0; i < names.size(); ++i) {
    // An index may list a part twice. For a, b, a the first use of a must copy its text, because
    // moving it out would leave nothing for the third; the last use may move it.
    const bool used_again = std::find(names.begin() + i + 1, names.end(), names[i]) != names.end();
    APP_TRY_ASSIGN_CTX(std::string text, take_text(texts, names[i], used_again),
                       "failed to load part " + names[i]);
    // load_part only appends, so the growth of `records` is this part's share. If there were 300
    // before and 450 after, the span gets 150.
    const size_t before = out.records.size();
    APP_TRY_CTX(load_part(std::move(text), out), "failed to load part " + names[i]);
    out.spans.push_back({names[i], out.records.size() - before});
  }
  return {};
}

// Reads a JSON file of tweets through once, as process will read it again: its records
// are counted and its text checked, nothing is kept.
JsonStreamResult check_tweet_file(EntryReader& entry) {
  // Must select the array the same way as stream_tweets does. The count taken here is later
  // compared with positions reached in that second pass.
  JsonArraySelector array;
  array.from_first_bracket = true;
  return stream_json_array([&] { return entry.read_block(); }, array, nullptr);
}

// Checks data/tweet.js or data/tweets.js and its part files. Nothing when the main file
// is missing or unreadable, so that the next layout is tried.
std::optional<Result<TweetExtractor::JsonFiles>> check_data_tweets(const Archive& zip,
                                                                   const Manifest* manifest) {
  using Files = TweetExtractor::JsonFiles;
  // The singular name wins when both exist. The plural one is tried only if data/tweet.js is
  // absent.
  std::string main = "data/tweet.js";
  if (!zip.contains(main)) main = "data/tweets.js";
  if (!zip.contains(main)) return std::nullopt;
  // Large accounts get their tweets split over several files; all of them are the archive.
  std::vector<std::string> names = kind_files(zip, manifest, {"tweets", "tweet"}, main);
  // The first name plays the part of the main file from here on. Its failures are judged
  // differently from those of the other parts below.
  main = names.front();
  std::map<std::string, JsonStreamResult, std::less<>> checked;
  // Results are stored by name because the walk follows the archive's order, not that of `names`.
  // The callback reports success even for a bad file, so the walk reaches the rest and the judging
  // happens afterwards in list order.
  Result<void> walked = zip.visit_entries(names, [&](std::string_view name, EntryReader* entry) {
    if (entry == nullptr) {
      checked[std::string(name)].read = Error("entry is encrypted");
    } else {
      checked[std::string(name)] = check_tweet_file(*entry);
    }
    return Result<void>();
  });
  // A failure of the walk itself is an error of this layout. It does not lead on to the next one.
  if (!walked.ok()) return Result<Files>(std::move(walked).error());
  Files files{names, true, 0};
  // Three outcomes are kept apart. A main file that can't be read gives nullopt, so another layout
  // is tried; a main file that reads but doesn't parse is a final error; a later part that fails
  // either way is a final error naming that part.
  for (size_t i = 0; i < names.size(); ++i) {
    const auto it = checked.find(names[i]);
    Result<void> read =
        it != checked.end()
            ? it->second.read
            : Result<void>(Error("no entry " + debug_quoted(names[i]) + " in the archive"));
    if (i == 0 && !read.ok()) {
      logger().debug("cannot read {}: {}", main, read.error().to_string());
      return std::nullopt;
    }
    // When `read` is good the name was found in `checked`, so `it` may be dereferenced here and
    // for the count below.
    Result<void> failed = !read.ok() ? read : it->second.parse;
    if (!failed.ok()) {
      if (i == 0) return Result<Files>(std::move(failed).error());
      return Result<Files>(std::move(failed).error().context("failed to load part " + names[i]));
    }
    files.count += it->second.elements;
  }
  return Result<Files>(std::move(files));
}

// Follows the same rule as check_data_tweets: unreadable means try the next layout, unparsable
// means stop. The false flag in the result says that the array elements are the tweets themselves,
// without a "tweet" wrapper.
std::optional<Result<TweetExtractor::JsonFiles>> check_root_tweets(const Archive& zip) {
  using Files = TweetExtractor::JsonFiles;
  if (!zip.contains("tweet.js")) return std::nullopt;
  JsonStreamResult checked;
  Result<void> found = zip.with_entry("tweet.js", [&](EntryReader& entry) {
    checked = check_tweet_file(entry);
    return Result<void>();
  });
  // Opening the entry and reading from it can both fail. They are folded into one result because
  // both mean the same for the choice of layout.
  Result<void> read = !found.ok() ? found : checked.read;
  if (!read.ok()) {
    logger().debug("cannot read tweet.js: {}", read.error().to_string());
    return std::nullopt;
  }
  if (!checked.parse.ok()) return Result<Files>(checked.parse.error());
  return Result<Files>(Files{{"tweet.js"}, false, checked.elements});
}

Result<CsvTweetDecoder> load_csv(const Archive& zip) {
  CsvTweetDecoder decoder;
  // The reader's callback holds a reference to `decoder`, so the decoder is declared first and
  // outlives it.
  CsvReader reader([&](std::vector<std::string>& record) { decoder.add_record(record); });
  APP_TRY(zip.with_entry("tweets.csv", [&](EntryReader& entry) -> Result<void> {
    std::vector<uint8_t> buffer(kCsvBufferSize);
    // Ends when a read gives 0 bytes. A row may be split between two chunks, so the reader has to
    // live across the whole loop.
    for (bool first = true;; first = false) {
      APP_TRY_ASSIGN(const size_t n, entry.read_some(buffer.data(), buffer.size()));
      if (n == 0) return {};
      std::string_view chunk(reinterpret_cast<const char*>(buffer.data()), n);
      // A byte-order mark would hide the first column's name.
      if (first && chunk.starts_with("\xEF\xBB\xBF")) chunk.remove_prefix(3);
      reader.feed(chunk);
    }
  }));
  reader.finish();
  return decoder;
}

// Decides both the total in process and the numbering in process_media. The two must use the same
// test, or progress would not add up. Directory entries, which end in a slash, are left out.
bool is_media_entry(std::string_view name) {
  if (name.empty() || name.back() == '/') return false;
  return name.starts_with("tweet_media/") || name.starts_with("data/tweet_media/") ||
         name.starts_with("data/tweets_media/") || name.starts_with("data/deleted_tweets_media/") ||
         name.starts_with("data/community_tweet_media/");
}

std::string_view strip_prefix(std::string_view s, std::string_view prefix) {
  return s.starts_with(prefix) ? s.substr(prefix.size()) : s;
}

// Stores one media file from `entry` as it is read, never whole in memory: a read error
// is "failed to read attachment", a write error "failed to save attachment".
Result<void> store_media_file(PostSink& sink, const std::string& stored, EntryReader& entry) {
  // The sink pulls the data and returns one result for reading and writing alike. Keeping the read
  // error on the side tells which of the two failed.
  std::optional<Error> read_error;
  Result<void> saved = sink.add_attachment_from(stored, [&]() -> Result<vorlane::ByteSpan> {
    Result<vorlane::ByteSpan> piece = entry.read_block();
    if (!piece.ok()) read_error = piece.error();
    return piece;
  });
  // Checked before `saved`, because a failed read can make the sink fail too and the read is then
  // the cause.
  if (read_error) return read_error->context("failed to read attachment");
  if (!saved.ok()) return std::move(saved).error().context("failed to save attachment");
  return {};
}

// One media entry of the archive: a file, or a zip of media files. `found` gets the
// attachment name of every media file met, stored or not.
Result<void> store_media(PostSink& sink, std::string_view name, EntryReader& entry,
                         const std::function<void(uint64_t, uint64_t)>& inner_progress,
                         std::unordered_set<std::string>& found) {
  // A zip is unpacked one level deep. A file inside it that is itself a zip is stored as it
  // stands.
  if (name.ends_with(".zip")) {
    APP_TRY_ASSIGN_CTX(Archive inner, Archive::from_entry(entry), "failed to open media zip");
    const uint64_t n = inner.entries().size();
    return inner.for_each(
        [&](uint64_t j, std::string_view inner_name, EntryReader& file) -> Result<void> {
          if (!file.is_directory()) {
            const std::string stored = "tweet_media/" + lossy_utf8(inner_name);
            // Recorded before storing, so a file that is present but can't be saved does not count
            // as missing from the archive.
            found.insert(stored);
            APP_TRY(store_media_file(sink, stored, file));
          }
          inner_progress(j, n);
          return Result<void>();
        });
  }
  // The folder "data/" has to go first, because the other prefixes are matched only at the start.
  // So "data/tweets_media/1-a.jpg" becomes "1-a.jpg" and is stored as "tweet_media/1-a.jpg". One
  // folder for all layouts lets count_missing_media look for a single form of the name.
  std::string_view rest = strip_prefix(name, "data/");
  rest = strip_prefix(rest, "tweet_media/");
  rest = strip_prefix(rest, "tweets_media/");
  rest = strip_prefix(rest, "deleted_tweets_media/");
  rest = strip_prefix(rest, "community_tweet_media/");
  const std::string stored = "tweet_media/" + lossy_utf8(rest);
  found.insert(stored);
  return store_media_file(sink, stored, entry);
}

// "2012-12-31 23:59:59 UTC", with a fraction of 3, 6 or 9 digits when it is not zero.
std::string format_csv_timestamp(vorlane::DateTime t) {
  const vorlane::OffsetDateTime u = t.into_utc();
  // Pads to two digits and works for values up to 99: 7 gives "07".
  auto two = [](unsigned v) { return std::string(1, char('0' + v / 10)) + char('0' + v % 10); };
  std::string out = std::to_string(u.year) + "-" + two(u.month) + "-" + two(u.day) + " " +
                    two(u.hour) + ":" + two(u.minute) + ":" + two(u.second);
  if (u.nanosecond != 0) {
    // Leading zeros are restored before cutting, since the digits stand behind the point. 5000
    // nanoseconds become "000005000" and are cut to "000005"; 120000000 is cut to "120".
    std::string digits = std::to_string(u.nanosecond);
    digits.insert(0, 9 - digits.size(), '0');
    if (u.nanosecond % 1000000 == 0) {
      digits.resize(3);
    } else if (u.nanosecond % 1000 == 0) {
      digits.resize(6);
    }
    out += "." + digits;
  }
  return out + " UTC";
}

// Builds the source record of a row, as CSV has no JSON of its own to keep. The keys are the
// column names, and an absent value is written as null, not left out.
std::string csv_source_json(const CsvTweet& row) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
  auto optional_number = [&](const char* key, const std::optional<uint64_t>& v) {
    w.Key(key);
    if (v) {
      w.Uint64(*v);
    } else {
      w.Null();
    }
  };
  w.StartObject();
  w.Key("tweet_id");
  w.Uint64(row.tweet_id);
  optional_number("in_reply_to_status_id", row.in_reply_to_status_id);
  optional_number("in_reply_to_user_id", row.in_reply_to_user_id);
  optional_number("retweeted_status_id", row.retweeted_status_id);
  optional_number("retweeted_status_user_id", row.retweeted_status_user_id);
  w.Key("timestamp");
  w.String(format_csv_timestamp(row.timestamp));
  w.Key("source");
  w.String(row.source);
  w.Key("text");
  w.String(row.text);
  w.Key("expanded_urls");
  if (row.expanded_urls) {
    w.String(*row.expanded_urls);
  } else {
    w.Null();
  }
  w.EndObject();
  return std::string(buffer.GetString(), buffer.GetSize());
}

// The tweet's media array: "extended_entities" -> "media", else "entities" -> "media".
const rapidjson::Value* media_array(const rapidjson::Value& tweet) {
  // The order matters: for a tweet with several photos "entities" lists only one, while
  // "extended_entities" has them all. A container whose "media" is not an array is passed over.
  for (const char* container : {"extended_entities", "entities"}) {
    const rapidjson::Value* c = json_member(tweet, container);
    const rapidjson::Value* m = c != nullptr ? json_member(*c, "media") : nullptr;
    if (m != nullptr && m->IsArray()) return m;
  }
  return nullptr;
}

// The attachment types of a tweet's media array, and whether it has one.
std::vector<std::string> media_types(const rapidjson::Value& tweet,
                                     const rapidjson::Value** media) {
  *media = media_array(tweet);
  std::vector<std::string> types;
  if (*media == nullptr) return types;
  for (const rapidjson::Value& element : (*media)->GetArray()) {
    const rapidjson::Value* type = json_member(element, "type");
    std::string kind;
    // An item without a type counts as a photo.
    if (type == nullptr || (type->IsString() && json_string(*type) == "photo")) {
      kind = "image";
    } else if (type->IsString() &&
               (json_string(*type) == "video" || json_string(*type) == "animated_gif")) {
      kind = "video";
    } else {
      logger().debug("in {}", to_compact_json(element));
      logger().warn("unknown media type {}", to_compact_json(*type));
      // The item adds no type, but it stays in the array and is still part of the attachment count
      // that tweet_document takes from the array's size.
      continue;
    }
    // Keeps one of each type in the order first met. Four photos and a video give "image" and
    // "video".
    if (std::find(types.begin(), types.end(), kind) == types.end()) types.push_back(kind);
  }
  return types;
}

// The tweet's id as text, as tweet_document reads it; nothing when it has none.
std::optional<std::string> tweet_id_text(const rapidjson::Value& tweet) {
  // Must accept the same forms as tweet_document, text or an unsigned number, because the id goes
  // into the attachment names.
  const rapidjson::Value* id = json_member(tweet, "id");
  if (id != nullptr && id->IsString()) return std::string(json_string(*id));
  if (id != nullptr && id->IsUint64()) return std::to_string(id->GetUint64());
  return std::nullopt;
}

// A reply names the tweet it answers: a number in older archives, a numeric text in
// newer ones.
bool is_reply(const rapidjson::Value& tweet) {
  // The key can be present with null on a tweet that answers nothing. Null is neither a number nor
  // text, so it gives false.
  const rapidjson::Value* to = json_member(tweet, "in_reply_to_status_id");
  if (to == nullptr) return false;
  if (to->IsNumber()) return true;
  return to->IsString() && parse_u64(json_string(*to)).has_value();
}

// The link targets behind the tweet's short links.
std::string expanded_urls(const rapidjson::Value& tweet) {
  std::vector<std::string> out;
  const rapidjson::Value* entities = json_member(tweet, "entities");
  const rapidjson::Value* urls = entities != nullptr ? json_member(*entities, "urls") : nullptr;
  if (urls == nullptr || !urls->IsArray()) return {};
  for (const rapidjson::Value& u : urls->GetArray()) {
    if (const std::optional<std::string_view> url = json_text(u, "expanded_url")) {
      if (!url->empty()) out.emplace_back(*url);
    }
  }
  return join_words(out);
}

// The note whose whole text a cut tweet shows the beginning of.
const Note* match_note(NoteIndex& notes, const rapidjson::Value& tweet) {
  // A tweet and its note are matched by time and text together, so a tweet without a readable time
  // gets no note.
  const std::optional<std::string_view> created_at = json_text(tweet, "created_at");
  if (!created_at) return nullptr;
  Result<vorlane::DateTime> time = parse_tweet_time(*created_at);
  if (!time.ok()) return nullptr;
  return notes.match(json_text(tweet, "full_text").value_or(json_text(tweet, "text").value_or("")),
                     *time);
}

// The handle the account's own media addresses name, read from the tweet files; only
// for archives that name the account nowhere else.
std::optional<std::string> media_handle(const Archive& zip,
                                        const TweetExtractor::JsonFiles& files) {
  std::string found;
  // Required by stream_kind_files but not passed on. The same tweets are read again by process,
  // which does its own counting.
  uint64_t skipped = 0;
  stream_kind_files(
      zip, files.names,
      [&](std::string_view, const rapidjson::Value& element) {
        // The callback can't stop the stream, so once a handle is found the remaining elements are
        // ignored. The first one found wins.
        if (!found.empty()) return;
        const rapidjson::Value* tweet = files.tweet_key ? json_member(element, "tweet") : &element;
        if (tweet != nullptr) found = handle_from_media(*tweet);
      },
      skipped);
  if (found.empty()) return std::nullopt;
  logger().debug("the account's handle {} comes from its media addresses", found);
  return found;
}

}  // namespace

// Gives one list per media item, holding every name its file could have. A tweet without media or
// without an id gives no lists, and so asks for no files.
std::vector<std::vector<std::string>> tweet_media_names(const rapidjson::Value& tweet) {
  std::vector<std::vector<std::string>> out;
  const rapidjson::Value* media = media_array(tweet);
  const std::optional<std::string> id = tweet_id_text(tweet);
  if (media == nullptr || !id) return out;
  for (const rapidjson::Value& item : media->GetArray()) {
    std::vector<std::string> names;
    const rapidjson::Value* info = json_member(item, "video_info");
    const rapidjson::Value* variants = info != nullptr ? json_member(*info, "variants") : nullptr;
    if (variants != nullptr && variants->IsArray()) {
      // A video is offered in several variants, and any one of them in the archive will do. All
      // their addresses are therefore candidates, together with the image addresses below.
      for (const rapidjson::Value& v : variants->GetArray()) {
        if (const std::optional<std::string_view> url = json_text(v, "url")) {
          names.push_back(attachment_name(kSourceTwitter, *url, *id));
        }
      }
    }
    for (const char* key : {"media_url", "media_url_https"}) {
      if (const std::optional<std::string_view> url = json_text(item, key)) {
        names.push_back(attachment_name(kSourceTwitter, *url, *id));
      }
    }
    // Added even when empty, so the outer list has as many entries as the media array. An empty
    // list can't match a file and counts as missing later.
    out.push_back(std::move(names));
  }
  return out;
}

// Fails when the id is missing or the time is missing or unreadable. Other absent fields fall back
// to empty values. `handle` may be empty, and `extras` may be null.
Result<NewDocument> tweet_document(const rapidjson::Value& tweet, std::string_view handle,
                                   const TweetExtras* extras) {
  const Note* note = extras != nullptr ? extras->note : nullptr;
  std::string id;
  const rapidjson::Value* id_value = json_member(tweet, "id");
  if (id_value != nullptr && id_value->IsString()) {
    id = std::string(json_string(*id_value));
  } else if (id_value != nullptr && id_value->IsUint64()) {
    id = std::to_string(id_value->GetUint64());
  } else {
    return Error("bark post id missing");
  }
  const rapidjson::Value* user = json_member(tweet, "user");
  const std::optional<std::string_view> screen_name =
      user != nullptr ? json_text(*user, "screen_name") : std::nullopt;
  // The tweet's own user comes first, then the account's handle, then the fixed word. The choice
  // also shapes the address: handle "ann" and id 5 give a path of "/@ann/statuses/5".
  const std::string author(screen_name ? *screen_name : !handle.empty() ? handle : "Twitter");

  NewDocument doc;
  // An id that is text but not a number leaves the numeric field unset. The address still carries
  // the text.
  if (const std::optional<uint64_t> n = parse_u64(id)) doc.id(*n);
  doc.url(std::string(kTwitterWebAddress) + "/@" + author + "/statuses/" + id);
  // Earlier imports named such tweets after "Twitter"; one without an id is recognised by
  // that address.
  if (!screen_name && !handle.empty()) {
    doc.former_url(std::string(kTwitterWebAddress) + "/@Twitter/statuses/" + id);
  }
  doc.author(author);

  std::string_view text =
      json_text(tweet, "full_text").value_or(json_text(tweet, "text").value_or(""));
  const rapidjson::Value* retweeted = json_member(tweet, "retweeted_status");
  uint64_t item_type = kItemTypePost;
  if (retweeted != nullptr && retweeted->IsObject()) {
    // Here the retweet's own text becomes the summary, and the body is taken from the tweet it
    // repeats.
    doc.summary(text);
    item_type = kItemTypeBoost;
    text = json_text(*retweeted, "text").value_or("");
  } else if (text.starts_with("RT @")) {
    // Without an embedded tweet, the prefix is the only sign of a retweet. The text stays whole,
    // prefix included.
    item_type = kItemTypeBoost;
  }
  // Replaced only after the type is settled, so a note can't change whether the tweet counts as a
  // post or a boost.
  if (note != nullptr) text = note->text;
  doc.item_type(item_type);
  doc.body(text);
  doc.source_type(kSourceTypeTwitter);
  doc.source(to_compact_json(tweet));
  // The note stays beside the tweet, so that the export holds both records.
  if (note != nullptr) doc.source(note->record);

  const std::optional<std::string_view> created_at = json_text(tweet, "created_at");
  if (!created_at) return Error("bark post time missing");
  Result<vorlane::DateTime> time = parse_tweet_time(*created_at);
  if (!time.ok()) return Error("failed to parse time " + std::string(*created_at));
  doc.time_utc(*time);
  doc.privacy("public");

  const rapidjson::Value* media = nullptr;
  const std::vector<std::string> types = media_types(tweet, &media);
  // Counts every item, including ones of unknown type. Without a media array the field is not set.
  if (media != nullptr) doc.attachment_count(media->Size());
  doc.attachment_types(join_words(types));

  std::string links = expanded_urls(tweet);
  if (note != nullptr && !note->urls.empty()) {
    if (!links.empty()) links += ' ';
    links += join_words(note->urls);
  }
  doc.attachments(links);

  // The words Mastodon posts get too, so that one query finds both.
  std::vector<std::string> flags;
  // The caller's words come first, and "boost" or "post" is added last on every path.
  if (extras != nullptr) flags = extras->flags;
  if (note != nullptr) flags.push_back("long");
  if (is_reply(tweet)) flags.push_back("reply");
  if (!types.empty()) flags.push_back("media");
  const rapidjson::Value* sensitive = json_member(tweet, "possibly_sensitive");
  if (sensitive != nullptr && sensitive->IsTrue()) flags.push_back("sensitive");
  flags.push_back(item_type == kItemTypeBoost ? "boost" : "post");
  doc.flags(join_words(flags));
  return doc;
}

// The rows name no user, so the address uses the fixed word "Twitter" and no author is set. A
// filled retweeted_status_id is what makes a row a boost.
NewDocument csv_tweet_document(const CsvTweet& row) {
  NewDocument doc;
  doc.id(row.tweet_id);
  doc.url(std::string(kTwitterWebAddress) + "/@Twitter/statuses/" + std::to_string(row.tweet_id));
  const bool retweet = row.retweeted_status_id.has_value();
  doc.item_type(retweet ? kItemTypeBoost : kItemTypePost);
  std::vector<std::string> flags;
  if (row.in_reply_to_status_id) flags.push_back("reply");
  flags.push_back(retweet ? "boost" : "post");
  doc.flags(join_words(flags));
  doc.body(row.text);
  doc.attachments(row.expanded_urls.value_or(""));
  doc.source_type(kSourceTypeTwitter);
  doc.source(csv_source_json(row));
  doc.time_utc(row.timestamp);
  doc.privacy("public");
  return doc;
}

// TweetExtractor.

TweetExtractor::TweetExtractor(Archive zip, std::vector<std::unique_ptr<JsonDocument>> files,
                               std::vector<const rapidjson::Value*> tweets,
                               std::vector<FileRecords> spans, std::string handle)
    : zip_(std::move(zip)),
      files_(std::move(files)),
      tweets_(std::move(tweets)),
      spans_(std::move(spans)),
      handle_(std::move(handle)) {}

// Used for tweets that are streamed. tweets_ and spans_ stay empty, so the in-memory loop in
// process has nothing to do.
TweetExtractor::TweetExtractor(Archive zip, JsonFiles files, std::string handle)
    : zip_(std::move(zip)), json_files_(std::move(files)), handle_(std::move(handle)) {}

// Each stage after the tweets sets its flag before it runs, so a later call does not repeat it. An
// error while streaming returns early, before the other kinds and the media.
Result<void> TweetExtractor::process(PostSink& sink, const ProgressFn& progress) {
  // Tweets and media share one progress scale. With 900 tweets and 100 media entries, tweet 450
  // reports 0.45 and media entry 50 reports 0.95.
  size_t media_count = 0;
  for (const std::string& name : zip_.entries())
    media_count += is_media_entry(name) ? 1 : 0;
  const float total = float(tweet_count() + media_count);
  // Must come before the first tweet, because process_tweet looks for the matching note as it
  // builds the document.
  if (!notes_loaded_) {
    notes_loaded_ = true;
    notes_ = load_notes(zip_, manifest_ ? &*manifest_ : nullptr, counts_.skipped);
  }
  if (json_files_) {
    APP_TRY(stream_tweets(sink, progress, total));
  }
  // Which file each tweet came from, for the warning about a file that gives no post.
  size_t file = 0;
  size_t file_end = 0;
  size_t file_seen = 0;
  size_t file_posts = 0;
  auto end_file = [&] {
    // A file without records is not worth a warning. The test on `file` also covers the streaming
    // layout, where spans_ is empty.
    if (file < spans_.size() && file_seen > 0 && file_posts == 0)
      warn_no_post(spans_[file].name, file_seen);
  };
  while (position_ < tweets_.size()) {
    // Moved on before the tweet is handled, so a record that fails is not tried again by a later
    // call.
    const size_t k = position_++;
    // A loop rather than a single test, because a file may hold no records. With spans of 3, 0 and
    // 2, record 3 leaves the first file, passes the empty one and lands in the third.
    while (file < spans_.size() && k >= file_end + spans_[file].records) {
      end_file();
      file_end += spans_[file].records;
      ++file;
      file_seen = file_posts = 0;
    }
    ++file_seen;
    file_posts += process_tweet(sink, progress, total, k, *tweets_[k]) ? 1 : 0;
  }
  end_file();
  if (!kinds_done_) {
    kinds_done_ = true;
    process_kinds(sink, progress, total);
  }
  if (!media_done_) {
    media_done_ = true;
    process_media(sink, progress, total);
    count_missing_media();
  }
  return {};
}

bool TweetExtractor::process_tweet(PostSink& sink, const ProgressFn& progress, float total,
                                   size_t k, const rapidjson::Value& tweet,
                                   const TweetExtras* extras) {
  TweetExtras with_note;
  if (extras == nullptr && !notes_.empty()) {
    // Notes are looked up only when the caller gave no extras of its own. `with_note` lives until
    // the end of this function, long enough for tweet_document to use the pointer.
    with_note.note = match_note(notes_, tweet);
    if (with_note.note != nullptr) extras = &with_note;
  }
  Result<NewDocument> doc = tweet_document(tweet, handle_, extras);
  if (!doc.ok()) {
    // A bad record costs one post, not the import. The caller uses the false result to notice a
    // file that gives none at all.
    ++counts_.skipped;
    logger().warn("failed to decode post {} {}", doc.error().to_string(), to_compact_json(tweet));
    return false;
  }
  // Retweets name media of other accounts, which archives never hold.
  const vorlane::OwnedValue* type = doc->doc().get_first(schema().item_type);
  if (type != nullptr && type->as_u64() != nullptr && *type->as_u64() == kItemTypePost) {
    // Collected now and compared with media_found_ once the media entries have been walked.
    for (std::vector<std::string>& names : tweet_media_names(tweet))
      media_wanted_.push_back(std::move(names));
  }
  sink.add_status(std::move(doc).value());
  report(progress, float(k) / total);
  return true;
}

// Reads the files in list order, which gives records the same numbers on each call. Unlike a bad
// tweet, a file that can't be read or parsed ends the import with an error.
Result<void> TweetExtractor::stream_tweets(PostSink& sink, const ProgressFn& progress,
                                           float total) {
  const JsonFiles& files = *json_files_;
  // Everything counted by the earlier check has been handled, so a repeated call need not read the
  // files again.
  if (position_ >= files.count) return {};
  JsonArraySelector array;
  array.from_first_bracket = true;
  size_t k = 0;           // record number across the files
  size_t file_seen = 0;   // records of the current file processed
  size_t file_posts = 0;  // posts they gave
  const JsonElementFn take = [&](const rapidjson::Value& element, uint64_t, uint64_t) {
    const size_t number = k++;
    // After an interrupted call the files are read from the start. If position_ is 500, records 0
    // to 499 are parsed and passed over.
    if (number < position_) return;
    position_ = number + 1;
    // A missing wrapper is not dropped here. It goes on as a null value, so that it is counted in
    // `file_seen` like its neighbours.
    const rapidjson::Value* tweet = files.tweet_key ? json_member(element, "tweet") : &element;
    ++file_seen;
    if (process_tweet(sink, progress, total, number, tweet != nullptr ? *tweet : null_value())) {
      ++file_posts;
    }
  };
  size_t next = 0;  // files.names[next] is the next file to read
  auto read_next = [&](EntryReader* entry) -> Result<void> {
    // Advanced before reading, so the walk and the loop after it agree on which file is due.
    const std::string& name = files.names[next++];
    if (entry == nullptr) return Error("entry is encrypted").context("failed to load " + name);
    file_seen = file_posts = 0;
    const JsonStreamResult r = stream_json_array([&] { return entry->read_block(); }, array, take);
    // The read error is preferred, since broken input can also cause the parse to fail.
    const Result<void>& failed = !r.read.ok() ? r.read : r.parse;
    if (!failed.ok()) return failed.error().context("failed to load " + name);
    if (file_seen > 0 && file_posts == 0) warn_no_post(name, file_seen);
    return {};
  };
  // One walk reads the files that lie in record order in the archive, as they usually
  // do; any others are looked up one by one afterwards.
  Result<void> walked =
      zip_.visit_entries(files.names, [&](std::string_view name, EntryReader* entry) {
        // Success here means "not now", and lets the walk go on. With names A, B, C stored as A,
        // C, B, the walk reads A, passes C and reads B; C is then left for the loop below.
        if (next == files.names.size() || name != files.names[next]) return Result<void>();
        return read_next(entry);
      });
  APP_TRY(walked);
  while (next < files.names.size()) {
    APP_TRY(
        zip_.with_entry(files.names[next], [&](EntryReader& entry) { return read_next(&entry); }));
  }
  return {};
}

// Returns nothing, because media trouble does not fail the import. A failed file is logged and the
// walk continues; a failed walk is logged and ends the stage.
void TweetExtractor::process_media(PostSink& sink, const ProgressFn& progress, float total) {
  // Media entries are numbered in listing order; the walk visits them in the same order.
  std::unordered_map<uint64_t, uint64_t> media_number;
  // The key is the place among all entries, the value the place among media only. If entries 1 and
  // 2 of three are media, they get numbers 0 and 1.
  for (uint64_t i = 0; i < zip_.entries().size(); ++i) {
    if (is_media_entry(zip_.entries()[i])) media_number.emplace(i, media_number.size());
  }
  const float tweets = float(tweet_count());
  Result<void> walked =
      zip_.for_each([&](uint64_t index, std::string_view name, EntryReader& entry) {
        const auto it = media_number.find(index);
        if (it == media_number.end()) return Result<void>();
        const uint64_t c = it->second;
        if (!entry.is_directory()) {
          logger().trace("processing {}", vorlane::quoted(name));
          Result<void> stored = store_media(
              sink, name, entry,
              [&](uint64_t j, uint64_t n) {
                // Moves progress inside a media zip, which is one entry however large. Entry 2
                // after 100 tweets, at file 5 of 10, stands at 102.5 of the total.
                report(progress, (float(c) + tweets + float(j) / float(n)) / total);
              },
              media_found_);
          if (!stored.ok()) {
            logger().warn("failed to process attachment #{} {}: {}", c, vorlane::quoted(name),
                          stored.error().to_string());
          }
        }
        report(progress, (tweets + float(c)) / total);
        return Result<void>();
      });
  if (!walked.ok()) logger().warn("failed to read media files: {}", walked.error().to_string());
}

// Has to run after process_media has filled media_found_. An item is missing only if none of its
// candidate names was met, whether or not storing the file worked.
void TweetExtractor::count_missing_media() {
  for (const std::vector<std::string>& names : media_wanted_) {
    const bool found = std::any_of(names.begin(), names.end(),
                                   [&](const std::string& n) { return media_found_.contains(n); });
    if (!found) ++counts_.missing_media;
  }
  // Emptied so that the same items can't be counted a second time.
  media_wanted_.clear();
}

// CsvExtractor.

Result<void> CsvExtractor::process(PostSink& sink, const ProgressFn& progress) {
  // Reported before any row is sent. Once position_ has moved on, a later call does not add the
  // dropped rows again.
  if (position_ == 0 && dropped_ > 0) {
    counts_.skipped += dropped_;
    logger().warn("tweets.csv: {} of {} rows could not be read", dropped_, dropped_ + rows_.size());
  }
  // May be 0 when there are no rows, but the loop is then not entered and nothing is divided by
  // it.
  const float n = float(rows_.size());
  while (position_ < rows_.size()) {
    const size_t i = position_++;
    sink.add_status(csv_tweet_document(rows_[i]));
    report(progress, float(i) / n);
  }
  return {};
}

// CsvTweetDecoder.

void CsvTweetDecoder::add_record(std::vector<std::string>& record) {
  // The first record names the columns and is not a tweet. It counts neither as a row nor as
  // dropped.
  if (!have_header_) {
    have_header_ = true;
    header_ = std::move(record);
    return;
  }
  if (std::optional<CsvTweet> row = decode(record)) {
    rows_.push_back(std::move(*row));
  } else {
    ++dropped_;
  }
}

// Finds columns by name, so their order in the file doesn't matter. Any required value that is
// missing or malformed gives nothing, and add_record counts the row as dropped.
std::optional<CsvTweet> CsvTweetDecoder::decode(const std::vector<std::string>& record) const {
  auto column = [&](std::string_view name) -> const std::string* {
    // Bounded by both lengths: a short record has its last columns treated as absent. If a name
    // occurs twice, the first column is used.
    for (size_t i = 0; i < header_.size() && i < record.size(); ++i) {
      if (header_[i] == name) return &record[i];
    }
    return nullptr;
  };
  auto text = [&](std::string_view name) -> std::optional<std::string> {
    const std::string* v = column(name);
    // An empty value is accepted, so a tweet without text is kept. Only a missing column or broken
    // UTF-8 gives nothing.
    if (v == nullptr || !is_valid_utf8(*v)) return std::nullopt;
    return *v;
  };
  // An optional number: absent or empty is nothing, anything else must be a number.
  bool ok = true;
  auto optional_number = [&](std::string_view name) -> std::optional<uint64_t> {
    const std::string* v = column(name);
    if (v == nullptr || v->empty()) return std::nullopt;
    const std::optional<uint64_t> n = parse_u64(*v);
    // Notes the failure for the check at the end, because the nullopt returned here looks the same
    // as an absent value. A value like "12x" thus drops the row, while an empty one does not.
    if (!n) ok = false;
    return n;
  };

  CsvTweet row;
  const std::string* id = column("tweet_id");
  const std::optional<uint64_t> tweet_id = id != nullptr ? parse_u64(*id) : std::nullopt;
  const std::optional<std::string> timestamp = text("timestamp");
  std::optional<std::string> source = text("source");
  std::optional<std::string> body = text("text");
  if (!tweet_id || !timestamp || !source || !body) return std::nullopt;
  Result<vorlane::DateTime> time = parse_rfc3339_relaxed(*timestamp);
  if (!time.ok()) return std::nullopt;
  row.tweet_id = *tweet_id;
  row.timestamp = *time;
  row.source = std::move(*source);
  row.text = std::move(*body);
  row.in_reply_to_status_id = optional_number("in_reply_to_status_id");
  row.in_reply_to_user_id = optional_number("in_reply_to_user_id");
  row.retweeted_status_id = optional_number("retweeted_status_id");
  row.retweeted_status_user_id = optional_number("retweeted_status_user_id");
  const std::string* urls = column("expanded_urls");
  // Empty and absent are treated alike, so csv_source_json writes null for both.
  if (urls != nullptr && !urls->empty()) {
    if (!is_valid_utf8(*urls)) return std::nullopt;
    row.expanded_urls = *urls;
  }
  if (!ok) return std::nullopt;
  return row;
}

// open.

bool has_layout(const Archive& zip) {
  // These are the entry names that open chooses by, so the two lists must be kept in step. Only
  // their presence is tested: an archive that passes can still be refused by open.
  for (const char* name :
       {"data/js/tweet_index.js", "data/tweet.js", "data/tweets.js", "tweet.js", "tweets.csv"}) {
    if (zip.contains(name)) return true;
  }
  return false;
}

// No failure here stops an import. Each one gives nothing, and open then looks for the name
// elsewhere.
std::optional<std::string> account_handle(const Archive& zip) {
  constexpr const char* kAccount = "data/account.js";
  // A few hundred bytes in a real archive; anything near this is not an account file.
  constexpr size_t kMaxAccountFile = size_t(16) << 20;
  if (!zip.contains(kAccount)) return std::nullopt;
  Result<std::string> text = zip.read_small_text(kAccount, kMaxAccountFile);
  if (!text.ok()) {
    logger().warn("the account name is not read: {}", text.error().to_string());
    return std::nullopt;
  }
  const size_t start = text->find('[');
  if (start == std::string::npos) {
    logger().debug("no account in {}", kAccount);
    return std::nullopt;
  }
  Result<std::unique_ptr<JsonDocument>> doc = JsonDocument::parse(std::move(text).value(), start);
  if (!doc.ok()) {
    logger().debug("cannot read {}: {}", kAccount, doc.error().to_string());
    return std::nullopt;
  }
  for (const rapidjson::Value& element : (*doc)->root().GetArray()) {
    const rapidjson::Value* account = json_member(element, "account");
    const std::optional<std::string_view> username =
        account != nullptr ? json_text(*account, "username") : std::nullopt;
    // The first username that isn't empty is taken, and later accounts in the file are not looked
    // at.
    if (username && !username->empty()) return std::string(*username);
  }
  logger().debug("no username in {}", kAccount);
  return std::nullopt;
}

Result<std::unique_ptr<DocIterator>> open(Archive zip) {
  // Twitter hands out zip files only; reading anything else as one gives the zip reader's
  // own reason for refusing it.
  if (zip.kind() != Archive::Kind::kZip) {
    APP_TRY_ASSIGN(zip, zip.as_zip());
  }
  std::optional<Manifest> manifest = read_manifest(zip);
  std::optional<std::string> handle = account_handle(zip);
  // The account file has precedence and the manifest comes second. Media addresses are searched
  // only if both give nothing, as that means going through the tweets.
  if (!handle && manifest && !manifest->user_name.empty()) handle = manifest->user_name;
  if (zip.contains("data/js/tweet_index.js")) {
    Loaded loaded;
    // Once the index exists, this layout is settled. An error in it is returned and the others are
    // not tried.
    APP_TRY(load_tweet_index(zip, loaded));
    if (!handle) {
      for (const rapidjson::Value* tweet : loaded.records) {
        // Accepts tweets with or without the wrapper while looking for a handle, and stops at the
        // first one that names it.
        const rapidjson::Value* inner = json_member(*tweet, "tweet");
        std::string found = handle_from_media(inner != nullptr ? *inner : *tweet);
        if (!found.empty()) {
          handle = std::move(found);
          break;
        }
      }
    }
    // The documents and the pointers into them are handed over together. Moving the unique_ptrs
    // doesn't move the elements, so the pointers stay valid.
    auto extractor = std::make_unique<TweetExtractor>(std::move(zip), std::move(loaded.files),
                                                      std::move(loaded.records),
                                                      std::move(loaded.spans), handle.value_or(""));
    extractor->set_manifest(std::move(manifest));
    return std::unique_ptr<DocIterator>(std::move(extractor));
  }
  // The tweet files are read through here, to choose the layout and to fail before any
  // post is built, and again as a stream by process: never held whole.
  std::optional<Result<TweetExtractor::JsonFiles>> files =
      check_data_tweets(zip, manifest ? &*manifest : nullptr);
  // Tried only when the first check gave nothing. A parse error from it is a result, and is
  // returned below instead of being hidden by another layout.
  if (!files) files = check_root_tweets(zip);
  if (files) {
    if (!files->ok()) return std::move(*files).error();
    if (!handle) handle = media_handle(zip, **files);
    auto extractor = std::make_unique<TweetExtractor>(std::move(zip), std::move(*files).value(),
                                                      handle.value_or(""));
    extractor->set_manifest(std::move(manifest));
    return std::unique_ptr<DocIterator>(std::move(extractor));
  }
  if (zip.contains("tweets.csv")) {
    APP_TRY_ASSIGN(CsvTweetDecoder decoded, load_csv(zip));
    // Read before take_rows, which is called on the moved decoder.
    const size_t dropped = decoded.dropped();
    return std::unique_ptr<DocIterator>(new CsvExtractor(std::move(decoded).take_rows(), dropped));
  }
  return Error("could not determine twitter archive type/layout");
}

}  // namespace app::twitter
