/*
 * Imports posts into a temporary database, has inspect write the raw records of one network back
 * out, and checks both the text and the attachment names derived from it. The name function and
 * the two listers are first run alone on tables of urls and records. The fixture tests then commit
 * one or more imports, call inspect, and compare its output with a full search, while a capture on
 * the database logger counts the warnings for records that give trouble. The last two tests go end
 * to end: a zip built in memory passes through an extractor and an inserter, and each name that
 * inspect reports must fetch a stored file.
 */
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include "vorlane/core/bytes.h"
#include "vorlane/core/crc32.h"
#include "vorlane/core/write.h"

#include "app/input/input_test_util.h"
#include "common/logging.h"
#include "db/attachment_names.h"
#include "db/database.h"
#include "db/insert.h"
#include "db/schema.h"
#include "support/test_support.h"

namespace app {
namespace {

using testing_support::TempDir;
using Names = std::vector<std::string>;

// The helpers below branch on kT and treat every other code as kM, so a third network needs those
// branches extended too.
constexpr uint64_t kT = kSourceTypeTwitter;
constexpr uint64_t kM = kSourceTypeMastodon;

// Lister cases: a stored record and the names it gives, or a text its error contains.
struct ListCase {
  // Printed through SCOPED_TRACE when a row fails, which is what tells the rows apart.
  const char* what;
  // Picks the lister: kT runs list_twitter_files, anything else list_mastodon_files.
  uint64_t code;
  std::string line;
  // Compared in this exact order. Rows that expect an error leave it empty, since it is not looked
  // at then.
  Names names;
  std::string error;  // empty: the listing succeeds
};

// The argument must be complete JSON members without a trailing comma, because the closing brace
// follows directly. The id 11 is what puts "11-" in front of the file names expected below.
std::string tweet_with(std::string_view entities) {
  return R"({"id":"11","id_str":"11",)" + std::string(entities) + "}";
}

// This and kVideo must stay above kListCases: they are built at run time, in order of definition,
// and the table concatenates them.
const std::string kPhoto = R"({"type":"photo","media_url":"http://pbs.twimg.com/media/Abc.jpg"})";
// Four variants, of which two give a name: one has no url and one has the number 7 as its url. The
// bitrate plays no part, so both lo.mp4 and abc.mp4 are expected.
const std::string kVideo = R"({"type":"video","video_info":{"variants":[)"
                           R"({"bitrate":832000,"url":"https://video.twimg.com/v/1/vid/lo.mp4"},)"
                           R"({"content_type":"application/x-mpegURL"},{"url":7},)"
                           R"({"url":"https://video.twimg.com/v/1/vid/abc.mp4?tag=12"}]}})";

// Odd shapes mostly mean "no names", not an error. A missing or non-string type counts as a photo,
// while an unknown type such as "audio" is skipped, so the six media of the gif row give three
// names. An id_str is demanded as soon as there is a media array, even an empty one, and it must
// be a string; a tweet without entities does without it. Error cells hold just a fragment of the
// message.
const ListCase kListCases[] = {
    {"photo under extended_entities",
     kT,
     tweet_with(R"("extended_entities":{"media":[)" + kPhoto + "]}"),
     {"tweet_media/11-Abc.jpg"},
     ""},
    {"entities when extended_entities is absent",
     kT,
     tweet_with(R"("entities":{"media":[)" + kPhoto + "]}"),
     {"tweet_media/11-Abc.jpg"},
     ""},
    {"an empty extended_entities hides entities",
     kT,
     tweet_with(R"("extended_entities":{},"entities":{"media":[)" + kPhoto + "]}"),
     {},
     ""},
    {"video variants in order, query dropped, url-less skipped",
     kT,
     tweet_with(R"("extended_entities":{"media":[)" + kVideo + "]}"),
     {"tweet_media/11-lo.mp4", "tweet_media/11-abc.mp4"},
     ""},
    {"animated gif, photo without type, photo with numeric type, unknown type",
     kT,
     tweet_with(R"("extended_entities":{"media":[)"
                R"({"type":"animated_gif","video_info":{"variants":[{"url":"https://v/g.mp4"}]}},)"
                R"({"media_url":"http://p/untyped.png"},{"type":3,"media_url":"http://p/n.png"},)"
                R"({"type":"audio","media_url":"http://p/a.mp3"},)"
                R"({"type":"photo","media_url":null},{"type":"video"}]})"),
     {"tweet_media/11-g.mp4", "tweet_media/11-untyped.png", "tweet_media/11-n.png"},
     ""},
    {"a url without slash is the whole file name",
     kT,
     tweet_with(R"("entities":{"media":[{"media_url":"plain.jpg"}]})"),
     {"tweet_media/11-plain.jpg"},
     ""},
    {"media that is not an array", kT, tweet_with(R"("entities":{"media":{"a":1}})"), {}, ""},
    {"csv record without entities needs no id_str", kT, R"({"tweet_id":5,"text":"hi"})", {}, ""},
    {"media without id_str",
     kT,
     R"({"id":"11","entities":{"media":[]}})",
     {},
     "could not list attachments (no id_str on post)"},
    {"media with a numeric id_str",
     kT,
     R"({"id_str":11,"entities":{"media":[]}})",
     {},
     "could not list attachments (no id_str on post)"},
    {"tweet that is not JSON", kT, "not json", {}, "could not list attachments: "},
    {"tweet that is a JSON array", kT, "[1]", {}, "not a JSON object"},
    {"mastodon: paths and absolute urls from media_attachments on, url-less skipped",
     kM,
     R"({"type":"Note","attachment":[{"url":"/media_attachments/files/1/a.png"},)"
     R"({"url":"//twice.png"},{"name":"no url"},{"url":5},{"url":"https://m.example/b.png"},)"
     R"({"url":"https://files.m.example/media_attachments/files/1/c.png?v=2"}]})",
     {"media_attachments/files/1/a.png", "/twice.png", "https://m.example/b.png",
      "media_attachments/files/1/c.png"},
     ""},
    {"mastodon boost",
     kM,
     R"({"type":"Announce","object":"https://m.example/users/b/statuses/5"})",
     {},
     ""},
    {"mastodon attachment that is not an array", kM, R"({"attachment":{"url":"/a.png"}})", {}, ""},
    {"mastodon record that is not JSON",
     kM,
     R"({"attachment":[)",
     {},
     "could not list attachments: "},
    {"mastodon record that is a JSON string", kM, R"("text")", {}, "not a JSON object"},
};

// A stored file can be found again only if the name rebuilt from the url in a record equals the
// key used at import, so the expected strings here are exact.
TEST(AttachmentNameTest, TheNameTheImporterStoredTheFileUnder) {
  struct Case {
    std::string_view source;
    std::string url;
    std::string name;
  };
  // For Twitter the query and fragment are cut before the last slash is looked for:
  // "b.mp4?next=c/d.mp4" gives b.mp4, not d.mp4. A byte that is not valid UTF-8 becomes U+FFFD,
  // the bytes ef bf bd. For Mastodon the name starts at a path folder called exactly
  // media_attachments, so neither a host of that name nor my_media_attachments counts. An unknown
  // source gets its url back unchanged, leading slash and query included.
  const Case cases[] = {
      {kSourceTwitter, "http://pbs.twimg.com/media/Abc.jpg", "tweet_media/5-Abc.jpg"},
      {kSourceTwitter, "https://video.twimg.com/ext_tw_video/9/pu/vid/1280x720/abc.mp4?tag=12",
       "tweet_media/5-abc.mp4"},
      {kSourceTwitter, "https://video.twimg.com/tweet_video/gif.mp4#t=1", "tweet_media/5-gif.mp4"},
      {kSourceTwitter, "https://v.example/a/b.mp4?next=c/d.mp4", "tweet_media/5-b.mp4"},
      {kSourceTwitter, "plain.jpg", "tweet_media/5-plain.jpg"},
      {kSourceTwitter, "http://p/bad\xff.jpg", "tweet_media/5-bad\xef\xbf\xbd.jpg"},
      {kSourceMastodon, "/media_attachments/files/1/a.png", "media_attachments/files/1/a.png"},
      {kSourceMastodon, "media_attachments/files/1/a.png", "media_attachments/files/1/a.png"},
      {kSourceMastodon, "/system/media_attachments/files/1/a.png",
       "media_attachments/files/1/a.png"},
      {kSourceMastodon, "https://files.m.example/media_attachments/files/1/a.png",
       "media_attachments/files/1/a.png"},
      {kSourceMastodon, "https://s3.example/bucket/media_attachments/files/1/a.png?v=2#top",
       "media_attachments/files/1/a.png"},
      // Without a media_attachments folder in the path: the url without one leading slash.
      {kSourceMastodon, "https://media_attachments/x.png", "https://media_attachments/x.png"},
      {kSourceMastodon, "https://m.example/b.png", "https://m.example/b.png"},
      {kSourceMastodon, "/my_media_attachments/x.png", "my_media_attachments/x.png"},
      {kSourceMastodon, "//twice.png", "/twice.png"},
      {"elsewhere", "/x.png?y", "/x.png?y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // The post id is 5 in every row, and it shows up just in the Twitter names.
    EXPECT_EQ(attachment_name(c.source, c.url, "5"), c.name);
  }
}

TEST(ListFilesTest, NamesAsTheImportersStoredThem) {
  for (const ListCase& c : kListCases) {
    SCOPED_TRACE(c.what);
    // The lister is called directly, without a database, so a failure here points at the parsing
    // and not at storage.
    const Result<Names> names =
        c.code == kT ? list_twitter_files(c.line) : list_mastodon_files(c.line);
    if (c.error.empty()) {
      // An assertion that stops, as the next line reads the value; it also ends the loop, so later
      // rows do not run after such a failure.
      ASSERT_TRUE(names.ok()) << names.error().to_string();
      EXPECT_EQ(names.value(), c.names);
    } else {
      ASSERT_FALSE(names.ok());
      // A substring search, because the text after "could not list attachments: " differs with the
      // cause.
      EXPECT_NE(names.error().to_string().find(c.error), std::string::npos)
          << names.error().to_string();
    }
  }
}

// The messages one logger writes while the capture lives.
class LogCapture {
 public:
  // Adds a sink beside those the logger already has, so messages still reach their usual place.
  // The level is saved before it is set to warn, which keeps info and debug messages out of
  // lines().
  explicit LogCapture(std::string_view target) : logger_(log(target)), level_(logger_.level()) {
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out_);
    // Level and message without a timestamp, so that tests can match a line from its first
    // character.
    sink->set_pattern("%l %v");
    logger_.sinks().push_back(sink);
    logger_.set_level(spdlog::level::warn);
  }
  ~LogCapture() {
    // Takes off the last sink, which is the captured one only if nothing else was added meanwhile.
    // Two captures on one logger must therefore end in reverse order of their creation.
    logger_.sinks().pop_back();
    logger_.set_level(level_);
  }
  // A copy would remove a second sink from the logger when destroyed.
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The captured lines, each "level message".
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::istringstream in(out_.str());
    // Splits at line feeds, so a message that contains one would count as two entries.
    for (std::string line; std::getline(in, line);) {
      out.push_back(line);
    }
    return out;
  }

 private:
  // The sink writes here by reference, which is why the destructor detaches it before the members
  // are destroyed.
  std::ostringstream out_;
  spdlog::logger& logger_;
  // Initialised from logger_, so it has to be declared after it.
  spdlog::level::level_enum level_;
};

// A stored post: each field only when set.
struct Post {
  // Left unset, the post belongs to no network and inspect has to pass over it.
  std::optional<uint64_t> source_type;
  // The raw record, which inspect writes out as one line. A post without it gives no line even if
  // its network matches.
  std::optional<std::string> source;
};

// Each test gets its own empty database, so the expected warning counts and segment files depend
// on that test's imports alone.
class InspectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = Database::open(tmp_ / "db", true);
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs with a null db_.
    ASSERT_TRUE(db.ok()) << db.error().to_string();
    db_ = std::make_unique<Database>(std::move(db).value());
  }

  // One import of `posts`, committed. No post has a time, so the search order "time"
  // is the order of document addresses.
  void import(const std::vector<Post>& posts) {
    // The inserter is opened as "twitter" even for Mastodon posts. What inspect selects by is the
    // source_type set on each document below.
    auto inserter = db_->inserter("twitter");
    // This returns from import, not from the calling test, which carries on and fails at its later
    // checks.
    ASSERT_TRUE(inserter.ok()) << inserter.error().to_string();
    for (const Post& p : posts) {
      NewDocument doc;
      // Ids keep rising across imports: a post whose id is already stored would be skipped by the
      // next import, and the test would then see too few records.
      doc.id(++next_id_).body("post");
      if (p.source_type) doc.source_type(*p.source_type);
      if (p.source) doc.source(*p.source);
      inserter->add_status(std::move(doc));
    }
    auto committed = inserter->commit();
    ASSERT_TRUE(committed.ok()) << committed.error().to_string();
  }

  // The text inspect writes for `code`, and the names it appends after `names`.
  std::string inspect(uint64_t code, Names& names) {
    vorlane::VecWriter out;
    auto done = db_->inspect(code, out, names);
    // Not an ASSERT, since those need a function returning void. After a failure the text written
    // so far is still returned.
    EXPECT_TRUE(done.ok()) << done.error().to_string();
    // Copied into a string, because the view points into the local writer.
    return std::string(vorlane::as_string_view(out.bytes()));
  }

  // The lines inspect should write for `code`, worked out from a search of all posts in
  // document address order.
  std::string expected_lines(uint64_t code) {
    // Reads at most 1000 posts, so a test that stores more would compare against a shortened list.
    auto all = db_->search("", 0, 1000, Sort());
    EXPECT_TRUE(all.ok()) << all.error().to_string();
    if (!all.ok()) return "";
    std::string out;
    for (const vorlane::VorlaneDocument& doc : all->posts) {
      const vorlane::OwnedValue* type = doc.get_first(schema().source_type);
      const vorlane::OwnedValue* source = doc.get_first(schema().source);
      // Drops posts with no type, with another type or without a record. The null check on the
      // type comes first, as the comparison dereferences it.
      if (type == nullptr || *type->as_u64() != code || source == nullptr) continue;
      // Every record ends in a line feed, the last one too.
      out += *source->as_str() + "\n";
    }
    return out;
  }

  // Declared before db_, so the database is destroyed first, while the folder object is still
  // there.
  TempDir tmp_;
  std::unique_ptr<Database> db_;
  // The last id given out. It is incremented before use, so the first post gets 1, and 0, which
  // would mean "no id", is not handed out.
  uint64_t next_id_ = 0;
};

// The lines of `text`, without their line feeds.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // The final line feed adds no empty entry: "a\nb\n" gives two lines, and an empty text gives
  // none.
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

// Three commits interleave both networks with posts that have no type, no record or code 0. Six
// Twitter records and three Mastodon ones must come out, whichever segment they are in.
TEST_F(InspectTest, WritesTheRecordsOfOneNetworkInIndexOrderAcrossCommits) {
  // The photo carries no type, which the lister accepts as a photo.
  auto photo = [](int id) {
    return R"({"id_str":")" + std::to_string(id) +
           R"(","extended_entities":{"media":[{"media_url":"http://p/x.jpg"}]}})";
  };
  // The url begins with a slash that the expected name lacks.
  auto toot = [](int n) {
    return R"({"attachment":[{"url":"/media_attachments/)" + std::to_string(n) + R"(.png"}]})";
  };
  // The names of every record that has some.
  const std::map<std::string, Names> media = {
      {photo(21), {"tweet_media/21-x.jpg"}},  {photo(22), {"tweet_media/22-x.jpg"}},
      {photo(23), {"tweet_media/23-x.jpg"}},  {toot(1), {"media_attachments/1.png"}},
      {toot(2), {"media_attachments/2.png"}},
  };
  import({
      {kT, R"({"id_str":"1"})"},
      {kM, toot(1)},
      {std::nullopt, R"({"no":"type"})"},
      {kT, std::nullopt},
      {kT, photo(21)},
  });
  import({
      {kT, photo(22)},
      {0, R"({"code":0})"},
      {kM, R"({"type":"Announce"})"},
      {kT, R"({"id_str":"2"})"},
  });
  import({
      {kT, R"({"tweet_id":3})"},
      {kM, toot(2)},
      {kT, photo(23)},
  });

  for (const uint64_t code : {kT, kM}) {
    SCOPED_TRACE(code);
    // Starts with one entry, to show that inspect appends to the list and leaves what is in it.
    Names names = {"kept"};
    const std::string text = inspect(code, names);
    EXPECT_EQ(text, expected_lines(code));
    const std::vector<std::string> lines = split_lines(text);
    Names expected_names = {"kept"};
    for (const std::string& line : lines) {
      // The expected names are gathered in the order of the lines actually written, so names must
      // follow their records. Records that are not in the map, such as the boost, must add
      // nothing.
      if (auto it = media.find(line); it != media.end()) {
        expected_names.insert(expected_names.end(), it->second.begin(), it->second.end());
      }
    }
    EXPECT_EQ(names, expected_names);
    // Independently of the order: exactly the records of the network that have a source.
    const std::multiset<std::string> expected =
        code == kT ? std::multiset<std::string>{R"({"id_str":"1"})", photo(21),           photo(22),
                                                R"({"id_str":"2"})", R"({"tweet_id":3})", photo(23)}
                   : std::multiset<std::string>{toot(1), R"({"type":"Announce"})", toot(2)};
    EXPECT_EQ(std::multiset<std::string>(lines.begin(), lines.end()), expected);
  }

  // Codes of no network write nothing, not even the record stored with code 0.
  for (const uint64_t code : {uint64_t{0}, uint64_t{12345}}) {
    Names names;
    EXPECT_EQ(inspect(code, names), "");
    EXPECT_TRUE(names.empty());
  }
}

// With nothing imported inspect still has to succeed, which the helper checks; an empty result is
// not an error.
TEST_F(InspectTest, EmptyDatabaseWritesNothing) {
  Names names;
  EXPECT_EQ(inspect(kT, names), "");
  EXPECT_EQ(inspect(kM, names), "");
  EXPECT_TRUE(names.empty());
}

// A record the lister rejects costs its names and a warning, but neither its own line nor the
// records after it.
TEST_F(InspectTest, RecordWhoseNamesCannotBeWorkedOutKeepsItsLine) {
  // Has an id but no id_str, so its photo cannot be named although the record is valid JSON.
  const std::string no_id = R"({"id":"5","entities":{"media":[{"media_url":"http://p/y.jpg"}]}})";
  const std::string with_id =
      R"({"id_str":"6","entities":{"media":[{"media_url":"http://p/z.jpg"}]}})";
  import({{kT, no_id}, {kT, "not json"}, { kT, with_id }});
  // Created after the import, so that just the messages of inspect are counted.
  LogCapture capture("fennrake::db");
  Names names;
  EXPECT_EQ(inspect(kT, names), expected_lines(kT));
  EXPECT_EQ(names, (Names{"tweet_media/6-z.jpg"}));
  const std::vector<std::string> warnings = capture.lines();
  // One for the tweet without id_str and one for "not json"; the third record is listed without
  // complaint.
  ASSERT_EQ(warnings.size(), 2u);
  for (const std::string& line : warnings) {
    // rfind with position 0 is a prefix test. The address and the cause that follow vary, so they
    // are not compared.
    EXPECT_EQ(line.rfind("warning could not list attachments of doc DocAddress { segment_ord: ", 0),
              0u)
        << line;
  }
}

// Accepts `budget` writes, then fails every one.
class FailingWriter : public vorlane::Write {
 public:
  // Counts calls of write, not bytes.
  explicit FailingWriter(size_t budget) : budget_(budget) {}
  vorlane::Result<void> write(vorlane::ByteSpan) override {
    // The budget stays at 0 from here on, so later calls fail as well and the unsigned counter
    // does not wrap.
    if (budget_ == 0) return vorlane::Error::io("No space left on device");
    --budget_;
    return {};
  }
  // Succeeds whatever the budget, so a failure seen by the test comes from write.
  vorlane::Result<void> flush() override { return {}; }

 private:
  size_t budget_;
};

TEST_F(InspectTest, FailedWriteEndsTheCall) {
  import({{kT, R"({"id_str":"1"})"}, { kT, R"({"id_str":"2"})" }});
  // Fails the first, second and fourth write. With 3 the call must still fail, so the two records
  // need at least four writes; joining record and line feed into one write would use two and break
  // this case.
  for (const size_t budget : {0, 1, 3}) {
    SCOPED_TRACE(budget);
    FailingWriter out(budget);
    Names names;
    auto done = db_->inspect(kT, out, names);
    ASSERT_FALSE(done.ok());
    // The writer's own error has to survive inside the message, behind the context that inspect
    // adds.
    EXPECT_EQ(done.error().to_string(),
              "failed to write post: An IO error occurred: 'No space left on device'");
  }
}

TEST_F(InspectTest, UnreadableStoredDocumentIsSkippedWithAWarning) {
  import({{kT, R"({"id_str":"1"})"}, { kT, R"({"id_str":"2"})" }});
  // Collected before the second import, so that its segment is left intact and has something to
  // deliver.
  std::set<std::filesystem::path> first;
  for (const auto& entry : std::filesystem::directory_iterator(db_->dir())) {
    if (entry.path().extension() == ".store") first.insert(entry.path());
  }
  // Without a path the loop below would damage nothing and the test would fail for a misleading
  // reason.
  ASSERT_FALSE(first.empty());
  import({{ kT, R"({"id_str":"3"})" }});
  // Every block of the first import's segments claims a decompressed length no block can
  // have.
  for (const std::filesystem::path& path : first) {
    // Opening for reading and writing keeps the content; with out alone the file would be cut to
    // zero length.
    std::fstream store(path, std::ios::in | std::ios::out | std::ios::binary);
    // Overwrites the first four bytes in place, leaving the file size as it was. As a
    // little-endian number they are 0x7fffffff, or 2147483647.
    store.write("\xff\xff\xff\x7f", 4);
  }
  LogCapture capture("fennrake::db");
  Names names;
  EXPECT_EQ(inspect(kT, names), "{\"id_str\":\"3\"}\n");
  const std::vector<std::string> warnings = capture.lines();
  // One warning for each of the two unreadable posts, not one per segment.
  ASSERT_EQ(warnings.size(), 2u);
  for (const std::string& line : warnings) {
    EXPECT_EQ(line.rfind("warning could not read doc DocAddress { segment_ord: ", 0), 0u) << line;
  }
}

// A zip of stored entries, enough for the archive readers.
std::string stored_zip(const std::vector<std::pair<std::string, std::string>>& entries) {
  // A zip is a run of local headers, each followed by its name and data, then the central
  // directory, then an end record. The directory grows in its own buffer during the same loop and
  // is appended once all entries are written.
  vorlane::Bytes out;
  vorlane::Bytes central;
  // The 26 bytes that local and central headers share, in the same order, from the version needed
  // to the length of the extra field. Their order is fixed by the format.
  auto common = [](vorlane::Bytes& b, const std::string& name, const std::string& data) {
    vorlane::put_u16_le(b, 20);      // version needed
    vorlane::put_u16_le(b, 0x0800);  // names are UTF-8
    vorlane::put_u16_le(b, 0);       // stored
    vorlane::put_u16_le(b, 0);       // 00:00:00
    vorlane::put_u16_le(b, 33);      // 1980-01-01
    vorlane::put_u32_le(b, vorlane::crc32(vorlane::as_bytes(data)));
    // Compressed and plain size are equal because the data is stored as is.
    vorlane::put_u32_le(b, uint32_t(data.size()));
    vorlane::put_u32_le(b, uint32_t(data.size()));
    vorlane::put_u16_le(b, uint16_t(name.size()));
    vorlane::put_u16_le(b, 0);  // no extra field
  };
  for (const auto& [name, data] : entries) {
    // Taken before the header is written, since the directory must point at the signature. With a
    // first entry named "a" holding "hi", 30 header bytes, 1 and 2 make the second entry start at
    // 33.
    const uint32_t offset = uint32_t(out.size());
    vorlane::put_u32_le(out, 0x04034b50);
    common(out, name, data);
    vorlane::put_bytes(out, vorlane::as_bytes(name));
    vorlane::put_bytes(out, vorlane::as_bytes(data));
    // The directory entry repeats the shared fields, with the maker's version before them and the
    // comment length, attributes and offset after. The name comes last.
    vorlane::put_u32_le(central, 0x02014b50);
    vorlane::put_u16_le(central, 20);  // made by
    common(central, name, data);
    vorlane::put_u16_le(central, 0);  // comment
    vorlane::put_u16_le(central, 0);  // disk
    vorlane::put_u16_le(central, 0);  // internal attributes
    vorlane::put_u32_le(central, 0);  // external attributes
    vorlane::put_u32_le(central, offset);
    vorlane::put_bytes(central, vorlane::as_bytes(name));
  }
  // Must be read before the directory is appended, because the end record states where it begins.
  const uint32_t central_offset = uint32_t(out.size());
  vorlane::put_bytes(out, central);
  vorlane::put_u32_le(out, 0x06054b50);
  vorlane::put_u16_le(out, 0);
  vorlane::put_u16_le(out, 0);
  // The count is given twice, for this disk and in total; the archive has a single disk, so they
  // are equal.
  vorlane::put_u16_le(out, uint16_t(entries.size()));
  vorlane::put_u16_le(out, uint16_t(entries.size()));
  vorlane::put_u32_le(out, uint32_t(central.size()));
  vorlane::put_u32_le(out, central_offset);
  vorlane::put_u16_le(out, 0);
  return std::string(out.begin(), out.end());
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  // The temporary stream closes at the end of the statement, so the bytes are written out before
  // an extractor opens the path. Binary mode keeps line feeds in the data unchanged.
  std::ofstream(path, std::ios::binary) << bytes;
}

// Archive media files, by the name the archive gives them, and their bytes.
using Files = std::map<std::string, std::string>;

// Imports the archive at `path` of `source` and checks that inspect writes one line per
// post and that the names it works out from them are exactly the stored media files.
void expect_names_find_every_file(const Database& db, const std::filesystem::path& path,
                                  std::string_view source, uint64_t code, size_t posts,
                                  const Files& files) {
  // The code chooses the extractor while source names the inserter and the lookup, so a caller has
  // to pass a matching pair.
  Result<std::unique_ptr<DocIterator>> extractor =
      code == kT ? testing_input::open_twitter(path) : testing_input::open_mastodon(path);
  ASSERT_TRUE(extractor.ok()) << extractor.error().to_string();
  auto inserter = db.inserter(source);
  ASSERT_TRUE(inserter.ok()) << inserter.error().to_string();
  auto processed = (*extractor)->process(*inserter, {});
  ASSERT_TRUE(processed.ok()) << processed.error().to_string();
  // Commit has to come before inspect, which would otherwise find no posts.
  ASSERT_TRUE(inserter->commit().ok());

  vorlane::VecWriter out;
  Names names;
  auto done = db.inspect(code, out, names);
  ASSERT_TRUE(done.ok()) << done.error().to_string();
  const std::string_view lines = vorlane::as_string_view(out.bytes());
  // Counts line feeds, so a record without media still counts and one written without its line
  // feed would be noticed.
  EXPECT_EQ(size_t(std::count(lines.begin(), lines.end(), '\n')), posts) << lines;
  // Checked before the lookup, as the set below would hide a name that was reported twice.
  ASSERT_EQ(names.size(), files.size());
  // Contents are compared instead of names, because the archive may use another folder than the
  // stored name. That works as long as the files of one archive have different bytes.
  std::set<std::string> data;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    auto bytes = db.get_attachment(source, name);
    ASSERT_TRUE(bytes.ok()) << bytes.error().to_string();
    data.insert(std::string(bytes->begin(), bytes->end()));
  }
  std::set<std::string> expected;
  for (const auto& [name, bytes] : files) {
    expected.insert(bytes);
  }
  EXPECT_EQ(data, expected);
}

// The archive keeps media in data/tweets_media while the listed names begin with tweet_media/, so
// this passes only if the import maps one to the other. The hyphen in Pho-to.jpg checks that the
// name is not cut there.
TEST_F(InspectTest, TwitterNamesFindTheImportedMediaFiles) {
  const std::string tweets =
      R"(window.YTD.tweets.part0 = [{"tweet":{"id":"31","id_str":"31",)"
      R"("created_at":"Wed Oct 10 20:19:24 +0000 2018","full_text":"a photo",)"
      R"("extended_entities":{"media":[{"type":"photo",)"
      R"("media_url":"http://pbs.twimg.com/media/Pho-to.jpg"}]}}},)"
      R"({"tweet":{"id":"32","id_str":"32","created_at":"Wed Oct 10 20:19:25 +0000 2018",)"
      R"("full_text":"a video","extended_entities":{"media":[{"type":"video","video_info":)"
      R"({"variants":[{"url":"https://video.twimg.com/ext_tw_video/32/pu/vid/clip.mp4?tag=12"}]}}]}}},)"
      R"({"tweet":{"id":"33","id_str":"33","created_at":"Wed Oct 10 20:19:26 +0000 2018",)"
      R"("full_text":"no media"}}])";
  const Files media = {{"data/tweets_media/31-Pho-to.jpg", "jpeg bytes"},
                       {"data/tweets_media/32-clip.mp4", "mp4 bytes"}};
  std::vector<std::pair<std::string, std::string>> entries = {{"data/tweets.js", tweets}};
  // The media follow the tweets in the archive, under the very names that the map uses as keys.
  entries.insert(entries.end(), media.begin(), media.end());
  write_file(tmp_ / "twitter.zip", stored_zip(entries));
  // Three posts but two files: the tweet without media must give a line and no name.
  expect_names_find_every_file(*db_, tmp_ / "twitter.zip", "twitter", kT, 3, media);
}

// One attachment url is a bare path; the other has a host, a leading folder and a query. Both must
// be reduced to the path inside the archive.
TEST_F(InspectTest, MastodonNamesFindTheImportedMediaFiles) {
  const std::string note =
      R"({"id":"https://m.example/users/a/statuses/101","type":"Note",)"
      R"("url":"https://m.example/@a/101","published":"2023-05-17T08:09:10Z",)"
      R"("attributedTo":"https://m.example/users/a",)"
      R"("to":["https://www.w3.org/ns/activitystreams#Public"],"cc":[],"content":"<p>hi</p>",)"
      R"("attachment":[{"type":"Document","mediaType":"image/png",)"
      R"("url":"/media_attachments/files/110/000/original/a.png","name":"a cat"},)"
      R"({"type":"Document","mediaType":"video/mp4",)"
      R"("url":"https://files.m.example/a/media_attachments/files/110/001/original/b.mp4?v=1"}]})";
  // The note sits inside a Create activity, and the boost's object is just a url, so the boost
  // adds a line but no attachment.
  const std::string outbox =
      R"({"orderedItems":[{"id":"https://m.example/users/a/statuses/101/activity",)"
      R"("type":"Create","object":)" +
      note +
      R"(},{"id":"https://m.example/users/a/statuses/102/activity","type":"Announce",)"
      R"("published":"2023-05-18T08:09:10Z","to":[],"cc":[],)"
      R"("object":"https://o.example/users/b/statuses/5"}]})";
  const Files media = {{"media_attachments/files/110/000/original/a.png", "png bytes"},
                       {"media_attachments/files/110/001/original/b.mp4", "mp4 bytes"}};
  std::vector<std::pair<std::string, std::string>> entries = {{"outbox.json", outbox}};
  entries.insert(entries.end(), media.begin(), media.end());
  write_file(tmp_ / "mastodon.zip", stored_zip(entries));
  // Two posts, the note and the boost, and both files come from the note.
  expect_names_find_every_file(*db_, tmp_ / "mastodon.zip", "mastodon", kM, 2, media);
}

}  // namespace
}  // namespace app
