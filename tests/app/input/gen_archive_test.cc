// Archives written by scripts/gen_archive.py, read back by the extractors: what the
// generator meant to write (its manifest) is what the extractors must find.

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/json.h"
#include "db/schema.h"
#include "input_test_util.h"
#include "support/test_support.h"

namespace app {
namespace {

using testing_input::AppOk;
using testing_input::flag_words;
using testing_input::import_archive;
using testing_input::LogCapture;
using testing_input::number;
using testing_input::read_file;
using testing_input::RecordingSink;
using testing_input::run_generator;
using testing_input::text;
using testing_support::TempDir;

// One layout for the generator to write, with what the test needs to judge the import of it. The
// file name's ending matters as much as the kind, since the import is given only the path.
struct GenCase {
  const char* kind;
  const char* file;
  std::vector<std::string> options;
  const char* log;  // the extractor's logger
  // False for the CSV layout: there only the extractor's skipped count is compared with the
  // manifest, not the number of warnings.
  bool warns_for_skipped;
  const char* name_suffix = "";  // tells apart the test names of cases of one kind
};

const GenCase kGenCases[] = {
    {"mastodon-zip", "m.zip", {}, "fennrake::input::mastodon_archive", true},
    {"mastodon-tgz", "m.tar.gz", {}, "fennrake::input::mastodon_archive", true},
    // Media addresses of servers with object storage name the archive's files too.
    {"mastodon-zip",
     "m.zip",
     {"--absolute-media-urls"},
     "fennrake::input::mastodon_archive",
     true,
     "_absolute_urls"},
    {"twitter-tweets",
     "t.zip",
     {"--parts", "3", "--nested-media"},
     "fennrake::input::twitter_archive",
     true},
    {"twitter-tweet", "t.zip", {"--parts", "2"}, "fennrake::input::twitter_archive", true},
    {"twitter-index", "t.zip", {"--nested-media"}, "fennrake::input::twitter_archive", true},
    {"twitter-root", "t.zip", {}, "fennrake::input::twitter_archive", true},
    {"twitter-csv", "t.zip", {}, "fennrake::input::twitter_archive", false},
};

// GoogleTest finds this overload by the argument's type and prints the kind in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const GenCase& c, std::ostream* os) {
  *os << c.kind;
}

class GeneratedArchiveTest : public ::testing::TestWithParam<GenCase> {};

// Turns a JSON object of whole numbers into a map, so that comparing it with the test's own
// tallies does not depend on the order of members. A key with a count of 0 would still differ from
// a tally that lacks the key.
std::map<std::string, int> counts(const rapidjson::Value& object) {
  std::map<std::string, int> out;
  for (const auto& m : object.GetObject())
    out[m.name.GetString()] = m.value.GetInt();
  return out;
}

TEST_P(GeneratedArchiveTest, ExtractorsFindWhatTheGeneratorWrote) {
  const GenCase& c = GetParam();
  TempDir dir;
  std::vector<std::string> args = {c.kind,
                                   (dir / c.file).string(),
                                   "--posts",
                                   "60",
                                   "--broken-every",
                                   "7",
                                   "--records",
                                   "--manifest",
                                   (dir / "manifest.json").string()};
  args.insert(args.end(), c.options.begin(), c.options.end());
  ASSERT_TRUE(run_generator(args));
  ASSERT_APP_OK_AND_ASSIGN(auto manifest, JsonDocument::parse(read_file(dir / "manifest.json")));
  const rapidjson::Value& m = manifest->root();

  // Has to exist before the import runs, as the warnings counted below are logged during it.
  LogCapture log(c.log);
  RecordingSink sink;
  std::vector<float> progress;
  ExtractCounts extracted;
  ASSERT_THAT(import_archive(dir / c.file, sink, &progress, &extracted), AppOk());
  EXPECT_EQ(extracted.missing_media, 0u) << "every media file a post names is in the archive";

  const FrSchema& s = schema();
  EXPECT_EQ(sink.documents.size(), size_t(m["posts"].GetInt()));
  // Without a skipped record the checks on warnings and skipped counts would pass on 0 == 0 and
  // prove nothing.
  EXPECT_GT(m["skipped"].GetInt(), 0);
  if (c.warns_for_skipped) {
    // One warning per skipped record, and one for each file of which no record could be read
    // (monthly files of the index layout may hold just one, and it broken).
    const std::vector<std::string> warnings = log.at(spdlog::level::warn);
    EXPECT_EQ(std::count_if(warnings.begin(), warnings.end(),
                            [](const std::string& w) {
                              return w.find("yielded no post") == std::string::npos;
                            }),
              m["skipped"].GetInt());
  }
  EXPECT_EQ(extracted.skipped, uint64_t(m["skipped"].GetInt()));
  std::map<std::string, int> privacy;
  std::map<std::string, int> flags;
  int boosts = 0;
  // The pointers go into sink.documents, which must not grow or change while this map is in use.
  std::map<std::string, const NewDocument*> by_url;
  for (const NewDocument& d : sink.documents) {
    if (std::optional<std::string> p = text(d, s.privacy)) ++privacy[*p];
    for (const std::string& f : flag_words(d))
      ++flags[f];
    // A document without an item type is no boost: an empty optional equals no number.
    boosts += number(d, s.item_type) == kItemTypeBoost ? 1 : 0;
    by_url[std::string(d.url())] = &d;
    // Every record is kept as valid JSON.
    EXPECT_THAT(JsonDocument::parse(*text(d, s.source)), AppOk());
    // Dropping the last nine digits leaves the date as yyyymmdd, so the range is the years 2012 to
    // 2022. A missing time becomes 0 and fails the lower bound.
    EXPECT_THAT(number(d, s.timeu).value_or(0) / 1000000000,
                testing::AllOf(testing::Ge(20120101u), testing::Le(20221231u)));
  }
  EXPECT_EQ(boosts, m["boosts"].GetInt());
  EXPECT_EQ(privacy, counts(m["privacy"]));
  EXPECT_EQ(flags, counts(m["flags"]));

  std::set<std::string> expected_attachments;
  for (const auto& a : m["attachments"].GetArray())
    expected_attachments.insert(a.GetString());
  std::set<std::string> stored;
  for (const auto& [name, data] : sink.attachments)
    stored.insert(name);
  // Both sides are sets, which hide an attachment stored twice; the length of attachment_order
  // below catches that.
  EXPECT_EQ(stored, expected_attachments);
  EXPECT_EQ(sink.attachment_order.size(), expected_attachments.size()) << "each stored once";

  // Two documents with one url would share a map entry, and the lookups below would check only the
  // later one.
  ASSERT_EQ(by_url.size(), sink.documents.size()) << "urls are unique";
  for (const auto& e : m["expected"].GetArray()) {
    const std::string url = e["url"].GetString();
    SCOPED_TRACE(url);
    // Must stop the test here: operator[] on an absent url would insert a null pointer, and the
    // next line dereferences it.
    ASSERT_EQ(by_url.count(url), 1u);
    const NewDocument& d = *by_url[url];
    // A null in the manifest means that the document has no such field at all, which is not the
    // same as a field holding 0. The attachment count below follows the same rule.
    if (e["id"].IsNull()) {
      EXPECT_EQ(number(d, s.id), std::nullopt);
    } else {
      EXPECT_EQ(number(d, s.id), e["id"].GetUint64());
    }
    // Here an absent field does count as 0, unlike the id and the attachment count.
    EXPECT_EQ(number(d, s.item_type).value_or(0), e["item_type"].GetUint64());
    std::vector<std::string> want_flags;
    for (const auto& f : e["flags"].GetArray())
      want_flags.push_back(f.GetString());
    // Compares vectors, so the order of the flags has to agree too.
    EXPECT_EQ(flag_words(d), want_flags);
    if (e["attachment_count"].IsNull()) {
      EXPECT_EQ(number(d, s.attachment_count), std::nullopt);
    } else {
      EXPECT_EQ(number(d, s.attachment_count), e["attachment_count"].GetUint64());
    }
  }

  ASSERT_FALSE(progress.empty());
  for (float f : progress) {
    EXPECT_GE(f, 0.0f);
    EXPECT_LE(f, 1.0f);
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, GeneratedArchiveTest, ::testing::ValuesIn(kGenCases),
                         [](const ::testing::TestParamInfo<GenCase>& param) {
                           // Test names must be unique and may not hold a dash. The two
                           // "mastodon-zip" cases become "mastodon_zip" and
                           // "mastodon_zip_absolute_urls", told apart by the suffix alone.
                           std::string name =
                               std::string(param.param.kind) + param.param.name_suffix;
                           for (char& ch : name) {
                             if (ch == '-') ch = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace app
