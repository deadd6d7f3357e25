// The extractors reading outbox.json and the tweet files as streams must give what they
// gave with one tree of the whole file: the same posts in the same order, the same
// attachments, warnings, errors and progress. Every test here compares the two.

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/json.h"
#include "common/logging.h"
#include "common/text.h"
#include "db/schema.h"
#include "input/archive.h"
#include "input/mastodon_archive.h"
#include "input/twitter_archive.h"
#include "input_test_util.h"
#include "support/test_support.h"

namespace app {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing_input::AppErrorWith;
using testing_input::AppOk;
using testing_input::build_tar;
using testing_input::build_zip;
using testing_input::gzip;
using testing_input::LogCapture;
using testing_input::RecordingSink;
using testing_input::run_generator;
using testing_input::TarEntry;
using testing_input::write_file;
using testing_input::ZipEntry;
using testing_support::TempDir;

// Both Mastodon runs log under this name. tree_mastodon_import writes its read warning to it
// itself, so one LogCapture on the name sees what either run reports.
constexpr const char* kMastodonLog = "fennrake::input::mastodon_archive";
constexpr const char* kTwitterLog = "fennrake::input::twitter_archive";

// Success becomes the empty string, so two results can be compared with one ASSERT_EQ that prints
// both error texts when they differ.
std::string message(const Result<void>& r) {
  return r.ok() ? "" : r.error().to_string();
}

// The Mastodon extractor as it was with one tree for the whole outbox.json: the oracle.
Result<void> tree_mastodon_import(const std::filesystem::path& path, PostSink& sink) {
  APP_TRY_ASSIGN(const Archive archive, Archive::open(path));
  return archive.for_each(
      [&](uint64_t, std::string_view name, EntryReader& reader) -> Result<void> {
        const std::vector<std::string_view> parts = path_components(name);
        // Exactly one path component is required: "outbox.json" is imported, while "x/outbox.json"
        // reaches the last return and is ignored.
        if (parts.size() == 1 && parts[0] == "outbox.json") {
          std::string text;
          // A failed read is only a warning here. The text that was read still goes to the parser,
          // and the import fails only if that text does not parse.
          Result<void> read = reader.read_to_string(text);
          if (!read.ok()) log(kMastodonLog).warn("error reading: {}", read.error().to_string());
          APP_TRY_ASSIGN_CTX(std::unique_ptr<JsonDocument> outbox,
                             JsonDocument::parse(std::move(text)), "failed to parse outbox.json");
          // The whole text has parsed by now, so a syntax error anywhere in the outbox means that
          // no post has reached the sink.
          mastodon::import_outbox(sink, outbox->root(), {});
          return Result<void>();
        }
        if (!parts.empty() && parts[0] == "media_attachments" && !reader.is_directory()) {
          // The result of this read is dropped, so whatever data holds afterwards is stored, even
          // after a failure. An error from the sink, in contrast, is returned to for_each.
          vorlane::Bytes data;
          (void)reader.read_to_end(data);
          return sink.add_attachment(lossy_utf8(name), data);
        }
        return Result<void>();
      });
}

// One run of an extractor: its result, the sink's calls and the warnings logged.
struct ImportRun {
  Result<void> result;
  RecordingSink sink;
  std::vector<std::string> warnings;
  // Filled by the streamed Mastodon run and by both Twitter runs. The tree run for Mastodon leaves
  // it empty, so only Twitter progress can be compared between two runs.
  std::vector<float> progress;
};

// The two runs made the same calls in the same order.
void expect_same_calls(const ImportRun& streamed_run, const ImportRun& tree_run) {
  const std::vector<NewDocument>& a = streamed_run.sink.documents;
  const std::vector<NewDocument>& b = tree_run.sink.documents;
  // ASSERT_EQ leaves this function when the counts differ, which keeps b[i] below in range. It
  // does not end the calling test, which goes on with its own checks.
  ASSERT_EQ(a.size(), b.size());
  const FrSchema& s = schema();
  for (size_t i = 0; i < a.size(); ++i) {
    SCOPED_TRACE("post " + std::to_string(i) + ": " +
                 testing_input::text(b[i], s.source).value_or("?").substr(0, 300));
    // EXPECT_TRUE on == can only say that two documents differ. The source and id are therefore
    // compared first, with checks that print both values.
    EXPECT_EQ(testing_input::text(a[i], s.source), testing_input::text(b[i], s.source));
    EXPECT_EQ(a[i].id(), b[i].id());
    EXPECT_TRUE(a[i].doc() == b[i].doc());
  }
  EXPECT_EQ(streamed_run.sink.attachment_order, tree_run.sink.attachment_order);
  EXPECT_EQ(streamed_run.sink.attachments, tree_run.sink.attachments);
}

std::unique_ptr<ImportRun> run_mastodon(const std::filesystem::path& path, bool tree) {
  auto run = std::make_unique<ImportRun>();
  // The capture must exist before the import starts and be read before it goes out of scope. The
  // warnings are copied into the run, which outlives it.
  LogCapture log(kMastodonLog);
  if (tree) {
    run->result = tree_mastodon_import(path, run->sink);
  } else {
    run->result = testing_input::import_archive(path, run->sink, &run->progress);
  }
  run->warnings = log.at(spdlog::level::warn);
  return run;
}

// Same result, and on success the same calls and warnings (a read error's warning comes
// after the items' warnings when streaming; it is the same warning).
void expect_same_mastodon_import(const std::filesystem::path& path) {
  const std::unique_ptr<ImportRun> s = run_mastodon(path, false);
  const std::unique_ptr<ImportRun> t = run_mastodon(path, true);
  ASSERT_EQ(message(s->result), message(t->result));
  // Keeps the per-post warnings in the order they were logged, so a difference in which posts were
  // refused, or in their numbers, shows up.
  auto items = [](const std::vector<std::string>& warnings) {
    std::vector<std::string> out;
    for (const std::string& w : warnings) {
      if (w.starts_with("failed to extract post #")) out.push_back(w);
    }
    return out;
  };
  auto reads = [](const std::vector<std::string>& warnings) {
    return std::count_if(warnings.begin(), warnings.end(),
                         [](const std::string& w) { return w.starts_with("error reading: "); });
  };
  // This check stands before the return for failed imports: a damaged entry must give equally many
  // read warnings in both runs even when neither succeeds.
  EXPECT_EQ(reads(s->warnings), reads(t->warnings));
  // On failure the sinks may differ rightly. The tree run parses everything before its first post,
  // while a streaming run can have delivered posts before it meets the error. Only the message and
  // the read warnings must agree then.
  if (!s->result.ok()) return;
  expect_same_calls(*s, *t);
  EXPECT_EQ(items(s->warnings), items(t->warnings));
  // Equal neighbours are allowed, and the first value is held against 0, so the whole list must
  // lie between 0 and 1.
  for (size_t i = 0; i < s->progress.size(); ++i) {
    EXPECT_GE(s->progress[i], i == 0 ? 0.0f : s->progress[i - 1]) << "progress goes forward";
    EXPECT_LE(s->progress[i], 1.0f);
  }
}

TEST(StreamedMastodonImportTest, SameAsOneTreeForGeneratedArchives) {
  TempDir dir;
  for (const char* kind : {"mastodon-zip", "mastodon-tgz"}) {
    for (const char* seed : {"1", "2"}) {
      // Index 9 is the first letter after "mastodon-": 'z' for the zip kind, 't' for the tgz kind.
      // The first archive is thus named mastodon-zip1.zip.
      const std::string file = std::string(kind) + seed + (kind[9] == 'z' ? ".zip" : ".tar.gz");
      SCOPED_TRACE(file);
      // Without this ASSERT, a generator that wrote nothing could go unnoticed: both runs would
      // fail to open the file, and equal messages count as agreement.
      ASSERT_TRUE(run_generator({kind, (dir / file).string(), "--posts", "400", "--seed", seed,
                                 "--broken-every", "9", "--media-every", "13"}));
      expect_same_mastodon_import(dir / file);
    }
  }
}

// Builds one Create activity whose id, url and content end in n, so that a lost or swapped post is
// visible. The extra text is inserted after the content, inside "object", and must start with a
// comma.
std::string post(size_t n, const std::string& extra = "") {
  return R"({"id":"https://m.example/users/a/statuses/)" + std::to_string(n) +
         R"(/activity","type":"Create","object":{"id":"x","url":"https://m.example/@a/)" +
         std::to_string(n) +
         R"(","published":"2022-11-05T12:34:56Z","attributedTo":"https://m.example/users/a",)"
         R"("to":["https://www.w3.org/ns/activitystreams#Public"],"cc":[],"content":"<p>é )" +
         std::to_string(n) + "</p>\"" + extra + "}}";
}

// Joins post(0) to post(n - 1) with commas but adds no brackets, so callers can put other items,
// or an error, behind them. For n = 0 the result is empty.
std::string posts(size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i)
    out += (i ? "," : "") + post(i);
  return out;
}

TEST(StreamedMastodonImportTest, SameAsOneTreeForHandMadeOutboxes) {
  // The numbers sit at the edges of the integer types: 2^64 - 1 and -2^63 still fit 64 bits, while
  // 2^64 does not. With the negative zero, the escapes, a surrogate pair and nested containers,
  // they check that both ways write a value back alike.
  const std::string big_numbers =
      R"(,"n":[18446744073709551615,-9223372036854775808,18446744073709551616,0.1,-0.0,1e-7],)"
      R"("u":"\u00e9\ud83d\ude00\/","nested":[[{"a":[{}]}],{"b":{"c":[1,"2"]}}])";
  // No outcome is listed, since the tree run decides it and some cases are meant to fail. The late
  // errors follow 1000 good posts, so a streaming reader meets them after much valid input. One
  // post takes about 290 bytes, so the cut at 200000 bytes falls among the posts. \xC3 opens a
  // two-byte UTF-8 sequence that \x28 cannot continue.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"items first", R"({"orderedItems":[)" + posts(3) + R"(],"type":"OrderedCollection"})"},
      {"items last",
       R"({"type":"OrderedCollection","totalItems":3,"orderedItems":[)" + posts(3) + "]}"},
      {"items missing", R"({"type":"OrderedCollection","items":[)" + posts(3) + "]}"},
      {"items not an array", R"({"orderedItems":{"a":)" + post(1) + "}}"},
      {"items twice", R"({"orderedItems":[)" + post(1) + R"(],"orderedItems":[)" + post(2) + "]}"},
      {"non-object items", R"({"orderedItems":["a",)" + post(1) + R"(,[)" + post(2) + "],3," +
                               post(4) + R"(,{"type":"Like"},{}]})"},
      {"values of every kind", R"({"orderedItems":[)" + post(7, big_numbers) + "]}"},
      {"duplicate keys", R"({"orderedItems":[{"type":"Announce","type":"Create","id":"a/1",)"
                         R"("id":"b/2","published":"2022-11-05T12:34:56Z","object":"u"}]})"},
      {"syntax error after 1000 posts", R"({"orderedItems":[)" + posts(1000) + R"(,{"a" 1}]})"},
      {"not UTF-8 after 1000 posts",
       R"({"orderedItems":[)" + posts(1000) + ",{\"a\":\"\xC3\x28\"}]}"},
      {"truncated", (R"({"orderedItems":[)" + posts(1000) + "]}").substr(0, 200000)},
      {"trailing junk", R"({"orderedItems":[)" + posts(2) + "]} ]"},
  };
  TempDir dir;
  for (const auto& [name, outbox] : cases) {
    SCOPED_TRACE(name);
    write_file(dir / "m.zip", build_zip({{.name = "media_attachments/a.png", .data = "A"},
                                         {.name = "outbox.json", .data = outbox, .deflate = true},
                                         {.name = "media_attachments/b.png", .data = "B"}}));
    expect_same_mastodon_import(dir / "m.zip");
    // In a compressed tar the attachment can be reached only after the outbox's bytes have been
    // passed, so this also checks that reading items leaves the stream at the right place.
    write_file(dir / "m.tar.gz",
               gzip(build_tar({{.name = "outbox.json", .data = outbox},
                               {.name = "media_attachments/c.png", .data = "C"}})));
    expect_same_mastodon_import(dir / "m.tar.gz");
  }
}

TEST(StreamedMastodonImportTest, SameAsOneTreeForDamagedEntries) {
  const std::string outbox = R"({"orderedItems":[)" + posts(2000) + "]}";
  TempDir dir;
  // The checksum fails at the end: the zip reader reports it with the last block, which
  // is lost, so the text before it does not parse, after the read error's warning.
  write_file(
      dir / "crc.zip",
      build_zip({{.name = "outbox.json", .data = outbox, .deflate = true, .bad_crc = true}}));
  // The outcome is also checked by itself, because the comparison below would accept two runs that
  // are wrong in the same way.
  const std::unique_ptr<ImportRun> crc = run_mastodon(dir / "crc.zip", false);
  EXPECT_THAT(crc->result, AppErrorWith("failed to parse outbox.json: invalid JSON"));
  EXPECT_THAT(crc->warnings, testing::Contains(HasSubstr("error reading: ZIP bad CRC")));
  expect_same_mastodon_import(dir / "crc.zip");
  // A compressed stream cut in the middle of the outbox: the text before the cut does not
  // parse, and the import fails after the read error's warning.
  const std::string tgz = gzip(build_tar({{.name = "outbox.json", .data = outbox}}));
  write_file(dir / "cut.tar.gz", tgz.substr(0, tgz.size() / 2));
  const std::unique_ptr<ImportRun> cut = run_mastodon(dir / "cut.tar.gz", false);
  EXPECT_THAT(cut->result, AppErrorWith("failed to parse outbox.json: invalid JSON"));
  EXPECT_THAT(cut->warnings, testing::Contains(HasSubstr("error reading: ")));
  expect_same_mastodon_import(dir / "cut.tar.gz");
}

TEST(StreamedMastodonImportTest, ProgressFollowsTheBytesRead) {
  // Entry 0 of two: the outbox maps its fraction x to 0.5 x.
  std::string outbox = R"({"orderedItems":[)";
  // Holds the offset just behind each item, with the comma before the item counted in. These are
  // the positions at which progress is expected.
  std::vector<size_t> ends;
  for (size_t i = 0; i < 4; ++i) {
    outbox += (i ? "," : "") + (i == 2 ? std::string(R"({"type":"Like"})") : post(i));
    ends.push_back(outbox.size());
  }
  outbox += "]}";
  TempDir dir;
  write_file(dir / "m.tar.gz", gzip(build_tar({{.name = "outbox.json", .data = outbox},
                                               {.name = "media_attachments/a", .data = "A"}})));
  const std::unique_ptr<ImportRun> run = run_mastodon(dir / "m.tar.gz", false);
  ASSERT_THAT(run->result, AppOk());
  auto at = [&](size_t end) { return 0.5f * float(double(end) / double(outbox.size())); };
  // Four items give three outbox values: the Like at index 2 yields no post and reports nothing,
  // so ends[2] is absent. The outbox can reach 0.5 at most, so 0.75 belongs to the attachment.
  EXPECT_THAT(run->progress, ElementsAre(at(ends[0]), at(ends[1]), at(ends[3]), 0.75f));
}

// The tweets of `names` (the main file, then its parts) loaded into trees, as open did
// before it read them as streams.
Result<std::unique_ptr<DocIterator>> tree_tweet_extractor(const std::filesystem::path& path,
                                                          const std::vector<std::string>& names,
                                                          bool tweet_key) {
  Result<Archive> zip = Archive::open(path);
  if (!zip.ok()) return std::move(zip).error();
  std::vector<std::unique_ptr<JsonDocument>> files;
  // These pointers lead into the documents owned by files. Both vectors are handed to the
  // extractor together, and since the documents sit behind unique_ptr, moving files does not
  // change their addresses.
  std::vector<const rapidjson::Value*> tweets;
  std::vector<twitter::TweetExtractor::FileRecords> spans;
  // Stands in for a record without a "tweet" member. The record keeps its place, so counts and
  // progress still include it. It is static because the extractor uses the pointer after this
  // function has returned.
  static const rapidjson::Value kNull;
  for (size_t i = 0; i < names.size(); ++i) {
    Result<std::string> text = zip->read_text(names[i]);
    if (!text.ok()) return std::move(text).error();
    // The JSON starts at the first '[', behind an assignment such as "window.YTD.tweets.part0 = ".
    // The position is found before the text is moved into the parser.
    const size_t start = text->find('[');
    Result<std::unique_ptr<JsonDocument>> doc =
        start == std::string::npos ? Error("couldnt find start of array")
                                   : JsonDocument::parse(std::move(text).value(), start);
    // An error in the main file is returned as it is, while one in a later file gets its name in
    // front, as in "failed to load part data/tweets-part2.js: ...".
    if (!doc.ok()) {
      if (i == 0) return std::move(doc).error();
      return std::move(doc).error().context("failed to load part " + names[i]);
    }
    for (const rapidjson::Value& e : (*doc)->root().GetArray()) {
      const rapidjson::Value* t = tweet_key ? json_member(e, "tweet") : &e;
      tweets.push_back(t != nullptr ? t : &kNull);
    }
    // One span for each file, in the order of names. The sizes add up to the length of tweets,
    // which lets a position in tweets be traced to its file.
    spans.push_back({names[i], (*doc)->root().Size()});
    files.push_back(std::move(doc).value());
  }
  std::string handle = twitter::account_handle(*zip).value_or("");
  return std::unique_ptr<DocIterator>(
      new twitter::TweetExtractor(std::move(zip).value(), std::move(files), std::move(tweets),
                                  std::move(spans), std::move(handle)));
}

std::unique_ptr<ImportRun> run_twitter(Result<std::unique_ptr<DocIterator>> extractor) {
  auto run = std::make_unique<ImportRun>();
  // The extractor was opened by the caller, before this capture began, so only warnings logged by
  // process are collected. An open error becomes the run's result below.
  LogCapture log(kTwitterLog);
  if (extractor.ok()) {
    run->result = (*extractor)->process(run->sink, [&](float f) { run->progress.push_back(f); });
  } else {
    run->result = std::move(extractor).error();
  }
  run->warnings = log.at(spdlog::level::warn);
  return run;
}

// Streaming open and process against the trees of `names`: everything the same,
// progress included, since open counts the tweets first.
void expect_same_twitter_import(const std::filesystem::path& path,
                                const std::vector<std::string>& names, bool tweet_key) {
  const std::unique_ptr<ImportRun> s = run_twitter(testing_input::open_twitter(path));
  const std::unique_ptr<ImportRun> t = run_twitter(tree_tweet_extractor(path, names, tweet_key));
  ASSERT_EQ(message(s->result), message(t->result));
  // Unlike the Mastodon check, this one also compares the sinks after an error, so a failed open
  // must leave both of them equal.
  expect_same_calls(*s, *t);
  EXPECT_EQ(s->warnings, t->warnings);
  EXPECT_EQ(s->progress, t->progress);
}

// The main tweet file of a generated archive and its parts, in part order.
std::vector<std::string> tweet_files(const std::filesystem::path& path, const std::string& main) {
  Result<Archive> zip = Archive::open(path);
  // The function returns a value, so ASSERT_THAT cannot be used. EXPECT_THAT records the failure
  // and the next line leaves by hand.
  EXPECT_THAT(zip, AppOk());
  if (!zip.ok()) return {};
  std::map<int, std::string> parts;
  const std::string prefix = main.substr(0, main.size() - 3) + "-part";
  for (const std::string& name : zip->entries()) {
    // For "data/tweets-part10.js" the rest after the prefix is "10.js", which stoi reads as 10.
    // The integer key puts part 2 before part 10. A name without a digit there would make stoi
    // throw.
    if (name.starts_with(prefix)) parts[std::stoi(name.substr(prefix.size()))] = name;
  }
  std::vector<std::string> out = {main};
  for (const auto& [n, name] : parts)
    out.push_back(name);
  return out;
}

TEST(StreamedTwitterImportTest, SameAsTreesForGeneratedArchives) {
  TempDir dir;
  struct Case {
    const char* kind;
    const char* parts;
    const char* main;
    bool tweet_key;
  };
  for (const Case& c : {Case{"twitter-tweets", "3", "data/tweets.js", true},
                        Case{"twitter-tweet", "2", "data/tweet.js", true},
                        Case{"twitter-root", "1", "tweet.js", false}}) {
    SCOPED_TRACE(c.kind);
    const std::filesystem::path path = dir / (std::string(c.kind) + ".zip");
    ASSERT_TRUE(run_generator({c.kind, path.string(), "--posts", "300", "--parts", c.parts,
                               "--broken-every", "11", "--media-every", "17"}));
    const std::vector<std::string> names = tweet_files(path, c.main);
    // The number given to the generator includes the main file: "3" means data/tweets.js and two
    // parts.
    EXPECT_EQ(names.size(), c.tweet_key ? size_t(std::stoi(c.parts)) : 1u);
    expect_same_twitter_import(path, names, c.tweet_key);
  }
}

TEST(StreamedTwitterImportTest, SameAsTreesForHandMadeFiles) {
  const std::string tweet =
      R"({"id":18446744073709551615,"created_at":"Wed Oct 10 20:19:24 +0000 2018",)"
      R"("full_text":"caf\u00e9 😀","entities":{"media":[{"type":"photo"}]},"n":-0.0})";
  // Five records: a good tweet, an object without the key, a bare number, a null tweet, and an
  // object with the key twice. Both ways must choose the same value for the repeated key and count
  // the unusable records alike.
  const std::string main = "window.YTD.tweets.part0 = [{\"tweet\":" + tweet +
                           R"(},{"x":1},5,{"tweet":null},{"tweet":{"id":"2"},"tweet":)" + tweet +
                           "}]";
  const std::string part1 = "window.YTD.tweets.part1 = [{\"tweet\":" + tweet + "}]";
  const std::string part2 = "window.YTD.tweets.part2 = [ ]";
  const std::string part3 = "window.YTD.tweets.part3 = [{\"tweet\":" + tweet + "},{}]";
  TempDir dir;
  const std::vector<std::string> names = {"data/tweets.js", "data/tweets-part1.js",
                                          "data/tweets-part2.js", "data/tweets-part3.js"};
  // In part order, and with the parts before the main file in the archive, out of order.
  write_file(dir / "in_order.zip", build_zip({{.name = names[0], .data = main},
                                              {.name = names[1], .data = part1},
                                              {.name = "data/tweets_media/1-a.jpg", .data = "J"},
                                              {.name = names[2], .data = part2},
                                              {.name = names[3], .data = part3}}));
  write_file(dir / "shuffled.zip", build_zip({{.name = names[3], .data = part3, .deflate = true},
                                              {.name = names[1], .data = part1},
                                              {.name = names[0], .data = main, .deflate = true},
                                              {.name = "data/tweets_media/1-a.jpg", .data = "J"},
                                              {.name = names[2], .data = part2}}));
  for (const char* file : {"in_order.zip", "shuffled.zip"}) {
    SCOPED_TRACE(file);
    expect_same_twitter_import(dir / file, names, true);
  }
  // Errors found late in the main file or in a part fail open, as the trees did.
  const std::string late_error = main.substr(0, main.size() - 1) + ",{\"a\" 1}]";
  const std::string late_cut = main.substr(0, main.size() - 1);
  // The number is an index into names: 0 replaces the main file, 2 and 3 replace a part. "{}" has
  // no '[' and so fails before any JSON is parsed.
  for (const auto& [where, text] : {std::pair{0, late_error}, std::pair{0, late_cut},
                                    std::pair{2, late_error}, std::pair{3, std::string("{}")}}) {
    std::vector<ZipEntry> entries = {{.name = names[0], .data = main},
                                     {.name = names[1], .data = part1},
                                     {.name = names[2], .data = part2},
                                     {.name = names[3], .data = part3}};
    entries[size_t(where)].data = text;
    write_file(dir / "bad.zip", build_zip(entries));
    SCOPED_TRACE(std::to_string(where) + ": " +
                 text.substr(text.size() - std::min<size_t>(10, text.size())));
    const std::unique_ptr<ImportRun> s = run_twitter(testing_input::open_twitter(dir / "bad.zip"));
    EXPECT_FALSE(s->result.ok());
    EXPECT_TRUE(s->sink.documents.empty()) << "open fails before any post";
    expect_same_twitter_import(dir / "bad.zip", names, true);
  }
}

TEST(StreamedTwitterImportTest, AFileThatIsNotUtf8LateStillFallsThroughToTheNextLayout) {
  TempDir dir;
  // The bad byte \xFF comes after 200000 spaces and one complete tweet. That tweet's created_at is
  // "x", which would cause a warning if it were processed, so the empty warning list at the end
  // shows that it was not.
  const std::string tweets = "window.YTD.tweet.part0 = [" + std::string(200000, ' ') +
                             R"({"tweet":{"id":"1","created_at":"x"}}, ")" + "\xFF\"]";
  const std::string root =
      R"([{"id":"5","created_at":"Wed Oct 10 20:19:24 +0000 2018","full_text":"root"}])";
  write_file(dir / "t.zip", build_zip({{.name = "data/tweet.js", .data = tweets, .deflate = true},
                                       {.name = "tweet.js", .data = root}}));
  const std::unique_ptr<ImportRun> s = run_twitter(testing_input::open_twitter(dir / "t.zip"));
  ASSERT_THAT(s->result, AppOk());
  ASSERT_EQ(s->sink.documents.size(), 1u);
  EXPECT_EQ(testing_input::text(s->sink.documents[0], schema().body), "root");
  EXPECT_TRUE(s->warnings.empty()) << "the bad file's tweets never reached the extractor";
}

}  // namespace
}  // namespace app
