#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <rapidjson/document.h>

#include "vorlane/schema/date_time.h"

#include "common/error.h"
#include "common/json.h"
#include "db/new_document.h"
#include "db/post_sink.h"
#include "db/schema.h"
#include "input/archive.h"
#include "input/doc_iterator.h"
#include "input/twitter_kinds.h"

namespace app::twitter {

// Post addresses are this, then "/@", the screen name, "/statuses/" and the tweet id.
inline constexpr std::string_view kTwitterWebAddress = "https://twitter.com";

// Recognises the layout of a Twitter archive (a zip file, whatever its name) and loads all
// its records, in this order of preference:
//   1. data/js/tweet_index.js and the part files it names;
//   2. data/tweet.js, else data/tweets.js, each followed by its part files
//      (data/tweet-part1.js, data/tweet-part2.js, ... in part order);
//   3. a root-level tweet.js;
//   4. tweets.csv.
// Fails with the zip reader's error (for a tar.gz: only zip files hold these layouts),
// "could not determine twitter archive type/layout", or the first error of loading the
// chosen layout; data/manifest.js, when the archive has it, names the files of every
// kind instead. The extractor owns the open archive from then on. Tweets without a user
// object are the account's: their author is the username of data/account.js, else of
// the manifest, else the handle the account's own media addresses name.
//
// Besides the tweets the extractor reads the deleted and community tweets (posts with the
// flag "deleted" or "community"), likes (kItemTypeLike) and direct messages
// (kItemTypeMessage), and gives long tweets the whole text of their note.
Result<std::unique_ptr<DocIterator>> open(Archive zip);

// True when the archive holds one of the layouts open() reads, at its root.
bool has_layout(const Archive& zip);

// The account's username from data/account.js; nothing when the archive has no such file
// or it names no username (logged at debug level).
std::optional<std::string> account_handle(const Archive& zip);

// One record of tweets.csv, its columns matched by header name.
struct CsvTweet {
  uint64_t tweet_id = 0;
  std::optional<uint64_t> in_reply_to_status_id;
  std::optional<uint64_t> in_reply_to_user_id;
  std::optional<uint64_t> retweeted_status_id;
  std::optional<uint64_t> retweeted_status_user_id;
  vorlane::DateTime timestamp;
  std::string source;
  std::string text;
  std::optional<std::string> expanded_urls;
};

// Tweets held as JSON records (every layout but the CSV one), then the media files of the
// archive. Not thread-safe.
class TweetExtractor : public DocIterator {
 public:
  // JSON files whose tweets are read again, as a stream, while they are processed.
  struct JsonFiles {
    std::vector<std::string> names;  // entries, in record order
    bool tweet_key = false;          // a record is the "tweet" member of each element
    uint64_t count = 0;              // records in all, as open counted them
  };

  // A file of tweets and the number of records it holds, for the warning about a file
  // that gives no post.
  struct FileRecords {
    std::string name;
    size_t records = 0;
  };

  // Tweets held as trees (the index layout, whose part files are small); `spans` says
  // which file each run of them came from. `handle`: the author of tweets without a user
  // object, empty when unknown.
  TweetExtractor(Archive zip, std::vector<std::unique_ptr<JsonDocument>> files,
                 std::vector<const rapidjson::Value*> tweets, std::vector<FileRecords> spans,
                 std::string handle);
  // Tweets read from `files`, which open has read through and found valid.
  TweetExtractor(Archive zip, JsonFiles files, std::string handle);

  // What the archive's manifest says, for the files of the other kinds.
  void set_manifest(std::optional<Manifest> manifest) { manifest_ = std::move(manifest); }

  std::string_view source_type() const override { return kSourceTwitter; }
  // Fails only when a JSON file no longer reads as it did in open (the archive changed).
  Result<void> process(PostSink& sink, const ProgressFn& progress) override;

  size_t tweet_count() const { return json_files_ ? json_files_->count : tweets_.size(); }

 private:
  Result<void> stream_tweets(PostSink& sink, const ProgressFn& progress, float total);
  // True when the tweet became a post.
  bool process_tweet(PostSink& sink, const ProgressFn& progress, float total, size_t k,
                     const rapidjson::Value& tweet, const TweetExtras* extras = nullptr);
  // The records of the other kinds, after the tweets (defined in twitter_kinds.cc).
  void process_kinds(PostSink& sink, const ProgressFn& progress, float total);
  void process_media(PostSink& sink, const ProgressFn& progress, float total);
  // Counts the media that posts name and the archive lacks.
  void count_missing_media();

  Archive zip_;                                       // kept for the media files
  std::vector<std::unique_ptr<JsonDocument>> files_;  // own the records below
  std::vector<const rapidjson::Value*> tweets_;       // in archive order
  std::vector<FileRecords> spans_;                    // the files of tweets_
  std::optional<JsonFiles> json_files_;               // instead of tweets_
  std::string handle_;                                // author of tweets without a user
  size_t position_ = 0;                               // next tweet to process
  bool media_done_ = false;                           // the media phase ran
  std::optional<Manifest> manifest_;
  NoteIndex notes_;  // the whole texts of long tweets
  bool notes_loaded_ = false;
  bool kinds_done_ = false;  // the other kinds were read
  // The attachment names each media item of the owner's posts may have been stored
  // under (a video under any of its variants), and the names the media phase met.
  std::vector<std::vector<std::string>> media_wanted_;
  std::unordered_set<std::string> media_found_;
};

// Tweets read from tweets.csv. Not thread-safe.
class CsvExtractor : public DocIterator {
 public:
  // `dropped`: records of the file that could not be decoded.
  explicit CsvExtractor(std::vector<CsvTweet> rows, size_t dropped = 0)
      : rows_(std::move(rows)), dropped_(dropped) {}

  std::string_view source_type() const override { return kSourceTwitter; }
  Result<void> process(PostSink& sink, const ProgressFn& progress) override;

  size_t row_count() const { return rows_.size(); }

 private:
  std::vector<CsvTweet> rows_;
  size_t dropped_;
  size_t position_ = 0;
};

// Turns one tweet record into a post; errors "bark post id missing", "bark post time
// missing" and "failed to parse time " + the text. `handle` is the author of a tweet
// without a user object ("Twitter" when it is empty).
// `extras`: the note of a long tweet, whose whole text becomes the body and whose record
// becomes a second "source" value, and flags to add.
Result<NewDocument> tweet_document(const rapidjson::Value& tweet, std::string_view handle = {},
                                   const TweetExtras* extras = nullptr);
// The attachment names under which the media of a tweet are stored when the archive has
// them: per media item, the names it may have ("tweet_media/<id>-<file name>"; a video
// has one per variant). Empty for a tweet without media.
std::vector<std::vector<std::string>> tweet_media_names(const rapidjson::Value& tweet);
// The post of one CSV record.
NewDocument csv_tweet_document(const CsvTweet& row);

// Decodes the records of a tweets.csv text; records that lack a required column or hold
// a bad number, date or non-UTF-8 text are dropped.
class CsvTweetDecoder {
 public:
  // Takes one raw record; the first one is the header.
  void add_record(std::vector<std::string>& record);
  std::vector<CsvTweet> take_rows() && { return std::move(rows_); }
  // Records that could not be decoded.
  size_t dropped() const { return dropped_; }

 private:
  std::optional<CsvTweet> decode(const std::vector<std::string>& record) const;

  bool have_header_ = false;
  std::vector<std::string> header_;
  std::vector<CsvTweet> rows_;
  size_t dropped_ = 0;
};

}  // namespace app::twitter
