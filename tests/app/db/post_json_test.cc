#include "db/post_json.h"

#include <gtest/gtest.h>

#include "app/support/app_test_support.h"
#include "common/json.h"
#include "db/schema.h"

namespace app {
namespace {

using testing_app::LogCapture;

// A post holding only `record` as its source, as the answer wrote it when every record
// was parsed into a tree first: the tree written out, compactly when nested more than 64
// levels deep, and the text itself when it does not parse.
template <typename Writer>
std::string post_through_tree(const std::string& record) {
  rapidjson::StringBuffer buffer;
  Writer w(buffer);
  w.StartObject();
  for (const char* key : {"url", "body", "attachment_count", "attachments", "source_type"}) {
    w.Key(key);
    w.Null();
  }
  w.Key("source");
  Result<std::unique_ptr<JsonDocument>> parsed = JsonDocument::parse(record);
  if (!parsed.ok()) {
    write_json_string(w, record);
  } else if (json_nesting_depth((*parsed)->root()) > 64) {
    const std::string compact = to_compact_json((*parsed)->root());
    w.RawValue(compact.data(), compact.size(), (*parsed)->root().GetType());
  } else {
    write_json_value((*parsed)->root(), w);
  }
  for (const char* key : {"time", "timef", "privacy", "summary"}) {
    w.Key(key);
    w.Null();
  }
  w.EndObject();
  return std::string(buffer.GetString(), buffer.GetSize());
}

template <typename Writer>
std::string post_written(const vorlane::VorlaneDocument& doc) {
  rapidjson::StringBuffer buffer;
  Writer w(buffer);
  write_post_json(w, doc);
  return std::string(buffer.GetString(), buffer.GetSize());
}

TEST(Rfc3339Test, FractionDigitsOnlyWhenNeeded) {
  struct Case {
    int64_t nanos;
    const char* text;
  };
  const Case cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {1'539'202'764'000'000'000, "2018-10-10T20:19:24Z"},
      {1'539'202'764'500'000'000, "2018-10-10T20:19:24.500Z"},
      {1'539'202'764'000'250'000, "2018-10-10T20:19:24.000250Z"},
      {1'539'202'764'000'000'007, "2018-10-10T20:19:24.000000007Z"},
      {-1'000'000'000, "1969-12-31T23:59:59Z"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rfc3339_utc(vorlane::DateTime::from_timestamp_nanos(c.nanos)), c.text);
  }
}

TEST(PostJsonTest, OneLineWithTheRecordNested) {
  const FrSchema& s = schema();
  vorlane::VorlaneDocument doc;
  doc.add_text(s.url, "https://m.example/@alice/1");
  doc.add_text(s.body, "<p>line\nbreak \"quoted\"</p>");
  doc.add_u64(s.attachment_count, 2);
  doc.add_text(s.attachments, "first");
  doc.add_text(s.attachments, "second");
  doc.add_u64(s.source_type, kSourceTypeMastodon);
  doc.add_text(s.source, "{\n  \"id\": 1,\n  \"tags\": [\"a\\nb\"]\n}");
  doc.add_date(s.time, vorlane::DateTime::from_timestamp_secs(1'539'202'764));
  doc.add_f64(s.timef, 20181010.201924);
  doc.add_text(s.privacy, "public");
  EXPECT_EQ(post_json_line(doc),
            R"({"url":"https://m.example/@alice/1","body":"<p>line\nbreak \"quoted\"</p>",)"
            R"("attachment_count":2,"attachments":"first","source_type":"mastodon",)"
            R"("source":{"id":1,"tags":["a\nb"]},"time":"2018-10-10T20:19:24Z",)"
            R"("timef":20181010.201924,"privacy":"public","summary":null})");
}

TEST(PostJsonTest, ConversionsOfUnusualValues) {
  const FrSchema& s = schema();
  vorlane::VorlaneDocument doc;
  doc.add_text(s.source_type, "twitter");  // stored as text by some older import
  doc.add_text(s.source, "{not json");
  doc.add_i64(s.attachment_count, -3);
  doc.add_bool(s.privacy, true);
  doc.add_text(s.body, "bad \xFF byte");
  LogCapture log("fennrake::db");
  const std::string json = post_json_line(doc);
  EXPECT_NE(json.find(R"("source_type":"twitter")"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("source":"{not json")"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("attachment_count":-3)"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("privacy":null)"), std::string::npos) << json;
  EXPECT_NE(json.find("\"body\":\"bad \xEF\xBF\xBD byte\""), std::string::npos) << json;
  ASSERT_EQ(log.at(spdlog::level::warn).size(), 1u);
  EXPECT_EQ(log.at(spdlog::level::warn)[0].rfind("failed to parse source: ", 0), 0u);

  vorlane::VorlaneDocument unknown;
  unknown.add_u64(s.source_type, 12345);
  EXPECT_NE(post_json_line(unknown).find(R"("source_type":null)"), std::string::npos);
}

// Records are streamed from their text into the answer; the bytes must stay those of the
// tree they used to be parsed into, for every kind of value and both writers.
TEST(PostJsonTest, RecordsAreWrittenAsTheirTreeWouldBe) {
  const std::string nested64 = std::string(64, '[') + std::string(64, ']');
  const std::string nested65 = "{\"a\": " + std::string(64, '[') + std::string(64, ']') + "}";
  const std::string records[] = {
      R"({"id": 1, "n": -5, "int": 2147483648, "big": 18446744073709551615,)"
      R"( "neg": -9223372036854775808, "d": 1.5, "e": 1e-7, "z": -0, "zd": -0.0,)"
      R"( "x": 12345678901234567890.5, "t": true, "f": false, "none": null})",
      R"({"s": "a\"b\\c\u00e9\ud83d\ude00\u0000x\/", "raw": ")"
      "\xC3\xA9 \xFF"
      R"(", "": 0})",
      R"({"empty": {}, "list": [], "deep": [[1, [2, {}]], {"k": [{}]}], "dup": 1, "dup": 2})",
      "  [1, \"two\", 3.0]\n",
      R"("only a string")",
      "42",
      nested64,
      nested65,
      std::string("{\"a\": 1}\0trailing", 17),
      "{not json",
      R"({"a": 1} x)",
      "[1,]",
      "",
  };
  const FrSchema& s = schema();
  LogCapture log("fennrake::db");
  for (const std::string& record : records) {
    vorlane::VorlaneDocument doc;
    doc.add_text(s.source, record);
    EXPECT_EQ(post_written<rapidjson::PrettyWriter<rapidjson::StringBuffer>>(doc),
              post_through_tree<rapidjson::PrettyWriter<rapidjson::StringBuffer>>(record))
        << record;
    EXPECT_EQ(post_written<rapidjson::Writer<rapidjson::StringBuffer>>(doc),
              post_through_tree<rapidjson::Writer<rapidjson::StringBuffer>>(record))
        << record;
  }
}

}  // namespace
}  // namespace app
