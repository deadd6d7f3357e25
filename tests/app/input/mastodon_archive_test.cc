/*
 * Tests the Mastodon import at two levels. The outbox tests compose JSON with post_members, create
 * and outbox, then run_outbox parses it and hands it to import_outbox, which fills a RecordingSink
 * and a progress list. The extractor tests pack complete zip or tar.gz archives and go through
 * import_archive or open, covering media, archive detection and errors that end an import. Tests
 * of warnings set up a LogCapture before the import starts, so that it sees what the import logs.
 */
#include "input/mastodon_archive.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/json.h"
#include "db/schema.h"
#include "input_test_util.h"
#include "support/test_support.h"

namespace app::mastodon {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::UnorderedElementsAre;
using testing_input::AppErrorWith;
using testing_input::AppOk;
using testing_input::build_tar;
using testing_input::build_zip;
using testing_input::flag_words;
using testing_input::gzip;
using testing_input::import_archive;
using testing_input::LogCapture;
using testing_input::number;
using testing_input::RecordingSink;
using testing_input::TarEntry;
using testing_input::text;
using testing_input::texts;
using testing_input::write_file;
using testing_input::ZipEntry;
using testing_support::TempDir;

// The name under which the importer logs; LogCapture is given it to collect those messages.
constexpr const char* kLog = "fennrake::input::mastodon_archive";
// The same address as attributedTo in post_members, so it is also the expected author; adding
// "/followers" gives the followers address.
constexpr const char* kActor = "https://m.example/users/alice";

// A Create activity around an object given as JSON members (without braces).
std::string create(const std::string& object_members) {
  return R"({"id":"https://m.example/users/alice/statuses/1/activity","type":"Create",)"
         R"("actor":"https://m.example/users/alice","object":{)" +
         object_members + "}}";
}

// A post object's members with the given addressing.
std::string post_members(const std::string& to, const std::string& cc,
                         const std::string& extra = "") {
  // The addressing is pasted in as raw JSON, so a test can pass an array, a bare string or an
  // object. Anything in `extra` must begin with a comma. The number in the id and url is the
  // document id that the field test expects.
  return R"("id":"https://m.example/users/alice/statuses/109876543210","type":"Note",)"
         R"("published":"2022-11-05T12:34:56Z","url":"https://m.example/@alice/109876543210",)"
         R"("attributedTo":"https://m.example/users/alice","to":)" +
         to + R"(,"cc":)" + cc + R"(,"content":"<p>hi</p>")" + extra;
}

// The closing "]}" is two bytes long, and the progress test for tar.gz relies on that.
std::string outbox(const std::vector<std::string>& items) {
  std::string out = R"({"@context":"https://www.w3.org/ns/activitystreams","orderedItems":[)";
  for (size_t i = 0; i < items.size(); ++i)
    out += (i ? "," : "") + items[i];
  return out + "]}";
}

// Nothing resets these between runs, so two runs into the same object add up.
struct Imported {
  RecordingSink sink;
  std::vector<float> progress;
};

// The result goes through a parameter because ASSERT macros need a function returning void. A
// failed parse ends only this helper, not the calling test.
void run_outbox(const std::string& json, Imported& out) {
  Result<std::unique_ptr<JsonDocument>> doc = JsonDocument::parse(json);
  ASSERT_THAT(doc, AppOk());
  import_outbox(out.sink, (*doc)->root(), [&](float f) { out.progress.push_back(f); });
}

TEST(ImportOutboxTest, CountsObjectMembersOnlyAndReportsProgress) {
  const std::string post = create(post_members(R"([])", R"([])"));
  Imported r;
  run_outbox(outbox({post, R"("just a string")", post}), r);
  EXPECT_EQ(r.sink.documents.size(), 2u);
  // The string item takes no place in the count: the two posts are number 0 and 1, divided by the
  // array's full length of 3. Equal posts are both kept.
  EXPECT_THAT(r.progress, ElementsAre(0.0f, 1.0f / 3.0f));

  // A wrong shape, whether orderedItems is no array or the root is no object, yields no documents.
  Imported none;
  run_outbox(R"({"orderedItems":{"not":"an array"}})", none);
  run_outbox(R"([1,2,3])", none);
  EXPECT_TRUE(none.sink.documents.empty());
}

// The strongest address decides: public in "to" gives public, public in "cc" gives unlisted, then
// followers in either list, then any other address as dm, and no address at all as private.
TEST(ImportOutboxTest, PrivacyFollowsTheAddressing) {
  const std::string pub = "\"" + std::string(kPublicAddress) + "\"";
  const std::string followers = "\"" + std::string(kActor) + "/followers\"";
  struct Case {
    std::string to;
    std::string cc;
    const char* privacy;
  };
  // The third row shows that public in "cc" outranks followers in "to". In the last row the public
  // address is a bare string instead of an array, so it does not count and the post is private.
  const Case cases[] = {
      {"[" + pub + "]", "[" + followers + "]", "public"},
      {"[" + followers + "," + pub + "]", "[]", "public"},
      {"[" + followers + "]", "[" + pub + "]", "unlisted"},
      {"[" + followers + "]", "[]", "followers"},
      {"[]", "[" + followers + "]", "followers"},
      {R"(["https://x.example/users/bob"])", "[]", "dm"},
      {"[]", "[]", "private"},
      {"[1, null]", "{}", "private"},  // only texts in arrays count
      {"\"" + std::string(kPublicAddress) + "\"", "[]", "private"},
  };
  for (const Case& c : cases) {
    // All cases share the same checks, so the trace tells which addressing failed.
    SCOPED_TRACE(c.to + " / " + c.cc);
    Imported r;
    run_outbox(outbox({create(post_members(c.to, c.cc))}), r);
    ASSERT_EQ(r.sink.documents.size(), 1u);
    EXPECT_EQ(text(r.sink.documents[0], schema().privacy), c.privacy);
  }
}

TEST(ImportOutboxTest, PostFieldsInOrder) {
  // The three attachments share one media type and the last has a null name, so that count, types
  // and names give different results below.
  const std::string members = post_members(
      R"(["https://www.w3.org/ns/activitystreams#Public"])", "[]",
      R"(,"summary":"cw","sensitive":true,"inReplyTo":"https://x.example/1","anyOf":[],)"
      R"("attachment":[{"type":"Document","mediaType":"image/png","url":"/media_attachments/a.png","name":"a"},)"
      R"({"type":"Document","mediaType":"image/png","url":"/media_attachments/b.png","name":"b"},)"
      R"({"type":"Document","mediaType":"image/png","name":null}])");
  Imported r;
  run_outbox(outbox({create(members)}), r);
  ASSERT_EQ(r.sink.documents.size(), 1u);
  const NewDocument& d = r.sink.documents[0];
  const FrSchema& s = schema();
  // Every field is listed in stored order, so a field that is added, repeated or moved makes the
  // comparison fail.
  std::vector<vorlane::Field> fields;
  for (const auto& fv : d.doc())
    fields.push_back(fv.field);
  EXPECT_THAT(fields, ElementsAre(s.item_type, s.source_type, s.source, s.privacy, s.url, s.id,
                                  s.time, s.timef, s.timeu, s.body, s.author, s.summary,
                                  s.attachments, s.attachment_count, s.attachment_types, s.flags));
  EXPECT_EQ(number(d, s.item_type), kItemTypePost);
  EXPECT_EQ(number(d, s.source_type), kSourceTypeMastodon);
  // The source is the object alone, without the activity around it; create adds the two braces, so
  // they are added here as well.
  EXPECT_EQ(text(d, s.source), "{" + members + "}") << "the object, compact, members in order";
  EXPECT_EQ(text(d, s.privacy), "public");
  EXPECT_EQ(text(d, s.url), "https://m.example/@alice/109876543210");
  EXPECT_EQ(d.id(), 109876543210u);
  // The UTC date and time run together as digits, followed by three zeros: 2022-11-05 12:34:56
  // becomes 20221105123456000.
  EXPECT_EQ(number(d, s.timeu), 20221105123456000u);
  EXPECT_EQ(text(d, s.body), "<p>hi</p>");
  EXPECT_EQ(text(d, s.author), kActor);
  EXPECT_EQ(text(d, s.summary), "cw");
  // The spacing is part of the expected value. The null name leaves no word here, yet that
  // attachment is still counted below, while the repeated media type is listed once.
  EXPECT_EQ(text(d, s.attachments), " a  b");
  EXPECT_EQ(number(d, s.attachment_count), 3u);
  EXPECT_EQ(text(d, s.attachment_types), "image/png");
  // The empty anyOf array is enough for the "poll" flag, and inReplyTo gives "reply".
  EXPECT_THAT(flag_words(d), ElementsAre("media", "poll", "post", "reply", "sensitive"));
}

TEST(ImportOutboxTest, OptionalValuesOfPosts) {
  // The flags must be given in sorted order, since flag_words sorts what it reads; the media types
  // may come in any order.
  struct Case {
    const char* extra;
    std::vector<std::string> summary;
    std::vector<std::string> flags;
    const char* types;
  };
  // A null summary stores nothing, while an empty one stores an empty value. The text "true" does
  // not count as sensitive and a null inReplyTo is no reply, but a null oneOf still marks a poll:
  // its presence counts. An attachment without a media type sets no "media" flag.
  const Case cases[] = {
      {"", {}, {"post"}, ""},
      {R"(,"summary":null)", {}, {"post"}, ""},
      {R"(,"summary":"")", {""}, {"post"}, ""},
      {R"(,"sensitive":"true","inReplyTo":null,"oneOf":null)", {}, {"poll", "post"}, ""},
      {R"(,"attachment":[{"mediaType":"image/png"},{"mediaType":"video/mp4"},{"mediaType":"image/png"}])",
       {},
       {"media", "post"},
       "image/png video/mp4"},
      {R"(,"attachment":[{"name":"no type"}])", {}, {"post"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extra);
    Imported r;
    run_outbox(outbox({create(post_members("[]", "[]", c.extra))}), r);
    ASSERT_EQ(r.sink.documents.size(), 1u);
    const NewDocument& d = r.sink.documents[0];
    // Comparing all values tells no summary apart from one empty summary.
    EXPECT_EQ(texts(d, schema().summary), c.summary);
    EXPECT_EQ(flag_words(d), c.flags);
    // Words are compared, so an absent field and an empty one both match "".
    EXPECT_EQ(testing_input::sorted_words(text(d, schema().attachment_types)),
              testing_input::sorted_words(std::string(c.types)));
  }
}

// The boosted address is rewritten from /users/bob/statuses/123 to /@bob/123 and used both as link
// target and as link text.
TEST(ImportOutboxTest, BoostsLinkTheBoostedPost) {
  const std::string head =
      R"({"id":"https://m.example/users/alice/statuses/5/activity","type":"Announce",)"
      R"("actor":"https://m.example/users/alice","published":"2022-11-05T12:34:56+01:00",)"
      R"("to":["https://www.w3.org/ns/activitystreams#Public"],"cc":[],"object":)";
  const std::string as_text = head + R"("https://o.example/users/bob/statuses/123"})";
  // When the object is a full post, its url is used and not its id, so both forms must give the
  // same body.
  const std::string as_object =
      head + R"({"id":"x","url":"https://o.example/users/bob/statuses/123","content":"c"}})";
  Imported r;
  run_outbox(outbox({as_text, as_object}), r);
  ASSERT_EQ(r.sink.documents.size(), 2u);
  for (const NewDocument& d : r.sink.documents) {
    EXPECT_EQ(text(d, schema().body),
              R"(RT <a href="https://o.example/@bob/123">https://o.example/@bob/123</a>)");
    EXPECT_EQ(text(d, schema().url), "https://m.example/users/alice/statuses/5/activity");
    EXPECT_EQ(number(d, schema().id), std::nullopt) << "an activity id gives no post id";
    EXPECT_EQ(d.id(), 0u);
    EXPECT_EQ(number(d, schema().item_type), kItemTypeBoost);
    EXPECT_THAT(flag_words(d), ElementsAre("boost"));
    EXPECT_EQ(text(d, schema().privacy), "public");
    // The time is converted to UTC: 12:34:56 at +01:00 is stored as 11:34:56.
    EXPECT_EQ(number(d, schema().timeu), 20221105113456000u);
    EXPECT_EQ(texts(d, schema().author), std::vector<std::string>{});
  }
  // For a boost the whole activity is stored, unlike a post, where only the inner object is.
  EXPECT_EQ(text(r.sink.documents[0], schema().source), as_text) << "the activity is the source";
}

// Each bad item sits between two good ones, so the test also shows that the import carries on
// after it.
TEST(ImportOutboxTest, ItemsThatCannotBeReadAreSkippedWithAWarning) {
  const std::string ok = create(post_members("[]", "[]"));
  const std::string boost_head =
      R"({"id":"https://m.example/a/activity","type":"Announce","published":"2022-11-05T12:34:56Z",)";
  struct Case {
    std::string item;
    std::string message;
  };
  // Each row leaves out or spoils something the importer needs. A date-time without a zone offset
  // is rejected just like free text. The row with object 42 also checks that the message quotes
  // the item, and the last row has no activity id.
  const std::vector<Case> cases = {
      {R"({"object":{}})", "missing type"},
      {R"({"type":7})", "missing type"},
      {R"({"type":"Like","object":"x"})", "unknown type Like"},
      {R"({"type":"Create"})", "missing post url"},
      {R"({"type":"Create","object":"https://m.example/1"})", "missing post url"},
      {create(
           R"("url":"https://m.example/@a/1","published":"2022-11-05T12:34:56Z","attributedTo":"a")"),
       "missing post content"},
      {create(R"("url":"https://m.example/@a/1","published":"2022-11-05T12:34:56Z","content":"c")"),
       "missing attributedTo"},
      {create(R"("url":"https://m.example/@a/1","content":"c","attributedTo":"a")"),
       "missing publication time"},
      {create(
           R"("url":"https://m.example/@a/1","content":"c","attributedTo":"a","published":"2022-11-05T12:34:56")"),
       "invalid date-time"},
      {create(
           R"("url":"https://m.example/@a/1","content":"c","attributedTo":"a","published":"5 Nov 2022")"),
       "invalid date-time"},
      {boost_head + R"("object":{"id":"x"}})", "missing boosted post url"},
      {boost_head + R"("object":42})", "missing boost url in " + boost_head + R"("object":42})"},
      {R"({"type":"Announce","published":"2022-11-05T12:34:56Z","object":"https://o/1"})",
       "missing boost url"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    // A new capture for each case keeps the counts below from including warnings of earlier cases.
    LogCapture log(kLog);
    Imported r;
    run_outbox(outbox({ok, c.item, ok}), r);
    EXPECT_EQ(r.sink.documents.size(), 2u);
    // The failed item reports nothing but keeps its place: the third item gives 2/3, whereas an
    // item that is not an object would not be counted.
    EXPECT_THAT(r.progress, ElementsAre(0.0f, 2.0f / 3.0f)) << "no progress for the failed item";
    const std::vector<std::string> warnings = log.at(spdlog::level::warn);
    ASSERT_EQ(warnings.size(), 1u);
    // Items are numbered from 0, so the middle one is #1.
    EXPECT_THAT(warnings[0], HasSubstr("failed to extract post #1: " + c.message));
    const std::vector<std::string> rows = log.at(spdlog::level::trace);
    ASSERT_EQ(rows.size(), 1u);
    // The item itself is logged separately at trace level, as indented JSON.
    EXPECT_THAT(rows[0], HasSubstr("row: {\n  \""));
  }
}

// Puts 100000 nested arrays first in a valid post, which is copied into the source field, and then
// in an item of unknown type, which goes through the warning path. Recursion for each level could
// overflow the stack in either place.
TEST(ImportOutboxTest, DeeplyNestedItemsDoNotExhaustTheStack) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const std::string item = create(post_members("[]", "[]", ",\"extra\":" + deep));
  LogCapture log(kLog);
  Imported r;
  run_outbox(outbox({item, R"({"type":"Unknown","x":)" + deep + "}"}), r);
  ASSERT_EQ(r.sink.documents.size(), 1u);
  // The 2 stands for the braces around the members. Comparing sizes keeps a failure message from
  // printing some 200000 brackets.
  EXPECT_EQ(text(r.sink.documents[0], schema().source)->size(),
            post_members("[]", "[]", ",\"extra\":" + deep).size() + 2);
  // Only the unknown type causes a warning; depth alone does not.
  EXPECT_EQ(log.at(spdlog::level::warn).size(), 1u);
}

// A Mastodon archive holding `outbox_json` and these other entries, as zip or tar.gz.
void write_archive(const std::filesystem::path& path, const std::string& outbox_json,
                   const std::vector<std::pair<std::string, std::string>>& before,
                   const std::vector<std::pair<std::string, std::string>>& after) {
  // Any extension other than .zip gives a gzipped tar; for "m.tar.gz" the extension is ".gz".
  if (path.extension() == ".zip") {
    std::vector<ZipEntry> entries;
    for (const auto& [n, d] : before)
      entries.push_back({.name = n, .data = d});
    // The outbox is compressed while the other entries are stored, so one zip covers both methods.
    entries.push_back({.name = "outbox.json", .data = outbox_json, .deflate = true});
    for (const auto& [n, d] : after)
      entries.push_back({.name = n, .data = d});
    write_file(path, build_zip(entries));
  } else {
    std::vector<TarEntry> entries;
    for (const auto& [n, d] : before)
      entries.push_back({.name = n, .data = d});
    entries.push_back({.name = "outbox.json", .data = outbox_json});
    for (const auto& [n, d] : after)
      entries.push_back({.name = n, .data = d});
    write_file(path, gzip(build_tar(entries)));
  }
}

// Only names that start exactly with "media_attachments/" are stored; a leading "./" or another
// folder in front excludes them. The media stand before and after the outbox to show that their
// position does not matter. The second outbox.json holds no JSON, so reading it by mistake would
// fail the import.
TEST(MastodonExtractorTest, StoresMediaUnderTheirArchivePathsFromZipAndTarGz) {
  TempDir dir;
  const std::string json = outbox({create(post_members("[]", "[]"))});
  const std::vector<std::pair<std::string, std::string>> before = {
      {"media_attachments/files/1/small/a.png", "A"},
      {"./media_attachments/files/1/small/b.png", "B"},
      {"actor.json", "{}"},
  };
  const std::vector<std::pair<std::string, std::string>> after = {
      {"other/media_attachments/c.png", "C"},
      {"media_attachments/../../../../etc/evil", "E"},
      {"sub/outbox.json", "not read"},
  };
  for (const char* name : {"m.zip", "m.tar.gz"}) {
    SCOPED_TRACE(name);
    write_archive(dir / name, json, before, after);
    RecordingSink sink;
    std::vector<float> progress;
    ASSERT_THAT(import_archive(dir / name, sink, &progress), AppOk());
    EXPECT_EQ(sink.documents.size(), 1u);
    // The order is left open, and the name with ".." parts reaches the sink unchanged.
    EXPECT_THAT(sink.attachment_order,
                UnorderedElementsAre("media_attachments/files/1/small/a.png",
                                     "media_attachments/../../../../etc/evil"));
    EXPECT_EQ(sink.attachments["media_attachments/files/1/small/a.png"], "A");
    if (std::string(name) == "m.tar.gz") {
      // Seven entries in stream order; the outbox is the fourth (index 3). Its one post
      // reports the share of the outbox read when it was complete: all but the final "]}".
      const float f = 7.0f;
      const float post = 0.5f * float(double(json.size() - 2) / double(json.size()));
      // Half of the scale follows the entries and half the outbox. Before the outbox, entry i
      // reports 0.5 * i / 7; after it 0.5 is added, so entry 4 gives about 0.79. The outbox itself
      // reports only through its post.
      EXPECT_THAT(progress,
                  ElementsAre(0.0f, 0.5f * 1 / f, 0.5f * 2 / f, post + 0.5f * 3 / f,
                              0.5f + 0.5f * 4 / f, 0.5f + 0.5f * 5 / f, 0.5f + 0.5f * 6 / f));
    }
  }
  // The sink keeps attachments in memory under their names, so the import must not have created a
  // file from such a name by itself.
  EXPECT_FALSE(std::filesystem::exists("/etc/evil"));
}

// The entry must be named exactly outbox.json: a folder, a "./" or a leading slash in a tar name
// is enough to refuse the archive.
TEST(MastodonExtractorTest, OpenNeedsARootOutbox) {
  TempDir dir;
  // Tar keeps every name as it is written.
  for (const std::vector<std::string>& names :
       {std::vector<std::string>{"data/outbox.json"}, {"./outbox.json"}, {"/outbox.json"}, {"a"}}) {
    std::vector<TarEntry> entries;
    for (const std::string& name : names)
      entries.push_back({.name = name, .data = "{}"});
    write_file(dir / "x.tar.gz", gzip(build_tar(entries)));
    ASSERT_APP_OK_AND_ASSIGN(Archive archive, Archive::open(dir / "x.tar.gz"));
    EXPECT_THAT(open(std::move(archive)),
                AppErrorWith("no outbox.json found, mastodon extractor cannot continue"));
  }
  // The outbox need not be the first entry.
  write_file(dir / "x.zip",
             build_zip({{.name = "a", .data = ""}, {.name = "outbox.json", .data = "{}"}}));
  ASSERT_APP_OK_AND_ASSIGN(Archive both, Archive::open(dir / "x.zip"));
  EXPECT_THAT(open(std::move(both)), AppOk());
  // A folder entry of that name is accepted too: opening goes by the name and does not look at the
  // contents.
  write_file(dir / "x.zip", build_zip({{.name = "outbox.json/", .data = ""}}));
  ASSERT_APP_OK_AND_ASSIGN(Archive folder, Archive::open(dir / "x.zip"));
  ASSERT_APP_OK_AND_ASSIGN(auto extractor, open(std::move(folder)));
  EXPECT_EQ(extractor->source_type(), "mastodon");
}

// An outbox that cannot be read or parsed as a whole fails the import, unlike a single bad item,
// which is only skipped.
TEST(MastodonExtractorTest, ArchiveLevelFailures) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string outbox_json;
    const char* error;
    const char* warning;  // "" for none
  };
  // Bytes that are not UTF-8 also cause a read warning before the parse error. The truncated
  // outbox is cut after 60 bytes, inside the key "orderedItems", so no item is ever reached.
  const Case cases[] = {
      {"not json", "this is not json", "failed to parse outbox.json: invalid JSON", ""},
      {"not utf-8", "{\"orderedItems\":[\"\xFF\"]}", "failed to parse outbox.json",
       "error reading: stream did not contain valid UTF-8"},
      {"truncated", outbox({create(post_members("[]", "[]"))}).substr(0, 60),
       "failed to parse outbox.json", ""},
      {"too deep, unclosed", std::string(100000, '['), "failed to parse outbox.json", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_archive(dir / "m.tar.gz", c.outbox_json, {}, {});
    LogCapture log(kLog);
    RecordingSink sink;
    EXPECT_THAT(import_archive(dir / "m.tar.gz", sink), AppErrorWith(c.error));
    const std::vector<std::string> warnings = log.at(spdlog::level::warn);
    // An empty warning text means that the case must log no warnings at all.
    if (*c.warning != '\0') {
      ASSERT_EQ(warnings.size(), 1u);
      EXPECT_THAT(warnings[0], HasSubstr(c.warning));
    } else {
      EXPECT_TRUE(warnings.empty());
    }
  }
  // An attachment that cannot be stored ends the import.
  write_archive(dir / "m.zip", outbox({}), {{"media_attachments/a", "A"}}, {});
  RecordingSink full;
  // With a limit of 0 the very first attachment fails, and the sink's error must come back from
  // the import unchanged.
  full.fail_attachments_from(0);
  EXPECT_THAT(import_archive(dir / "m.zip", full), AppErrorWith("disk full"));
  // The archive is opened once: removing its file after that takes nothing away.
  ASSERT_APP_OK_AND_ASSIGN(Archive archive, Archive::open(dir / "m.zip"));
  ASSERT_APP_OK_AND_ASSIGN(auto extractor, open(std::move(archive)));
  std::filesystem::remove(dir / "m.zip");
  RecordingSink sink;
  EXPECT_THAT(extractor->process(sink, [](float) {}), AppOk());
  EXPECT_EQ(sink.attachments["media_attachments/a"], "A");
}

// Damaged media cost only a warning each, while a sink that cannot store them ends the import.
TEST(MastodonExtractorTest, UnreadableMediaIsStoredAsFarAsItWasRead) {
  TempDir dir;
  // The repeating alphabet lets the prefix check notice misplaced data: 26 does not divide a power
  // of two, so blocks of such a size start at different letters.
  std::string big(300000, 'p');
  for (size_t i = 0; i < big.size(); ++i)
    big[i] = char('a' + i % 26);
  write_file(dir / "m.zip",
             build_zip({{.name = "outbox.json", .data = outbox({})},
                        {.name = "media_attachments/bad.png", .data = big, .bad_crc = true},
                        {.name = "media_attachments/odd.png", .data = "X", .method_override = 99},
                        {.name = "media_attachments/ok.png", .data = "OK"}}));
  LogCapture log(kLog);
  RecordingSink sink;
  ASSERT_THAT(import_archive(dir / "m.zip", sink), AppOk());
  // The CRC mismatch shows after the blocks were handed out: they are kept.
  const std::string& partial = sink.attachments["media_attachments/bad.png"];
  EXPECT_GT(partial.size(), 0u);
  // Only a matching beginning is required, because how much was handed out before the error
  // depends on the block size.
  EXPECT_EQ(partial, big.substr(0, partial.size()));
  EXPECT_EQ(sink.attachments["media_attachments/odd.png"], "");
  EXPECT_EQ(sink.attachments["media_attachments/ok.png"], "OK");
  const std::vector<std::string> warnings = log.at(spdlog::level::warn);
  // One warning each for the bad CRC and the unknown method; the intact picture adds none.
  EXPECT_EQ(warnings.size(), 2u);
  for (const std::string& w : warnings)
    EXPECT_THAT(w, HasSubstr("error reading: "));
}

}  // namespace
}  // namespace app::mastodon
