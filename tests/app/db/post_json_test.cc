/*
 * Checks how a post is printed: rfc3339_utc writes an instant as UTC text, and post_json_line
 * turns a stored document into one line of JSON. The documents are built by hand from the schema's
 * fields, so values of an unexpected type and a broken record can be put in. The expected texts
 * fix key order, number forms and what happens to values that cannot be converted.
 */
#include "db/post_json.h"

#include <gtest/gtest.h>

#include "app/support/app_test_support.h"
#include "db/schema.h"

namespace app {
namespace {

using testing_app::LogCapture;

TEST(Rfc3339Test, FractionDigitsOnlyWhenNeeded) {
  struct Case {
    int64_t nanos;
    const char* text;
  };
  // The fraction has no digits or three, six or nine, the shortest that loses nothing: 250000 ns
  // gives .000250 and 7 ns gives .000000007.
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
  // Keys follow the order in which fields were first added, and a repeated field shows its first
  // value, here "first". The summary was not added, yet it appears at the end as null. In these
  // raw strings \n is a backslash and an n: a real newline in the output would break the one-line
  // form.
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
  // Must exist before the call below to catch its warning.
  LogCapture log("fennrake::db");
  const std::string json = post_json_line(doc);
  EXPECT_NE(json.find(R"("source_type":"twitter")"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("source":"{not json")"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("attachment_count":-3)"), std::string::npos) << json;
  // A boolean in a text field becomes null, while the negative count above is printed as it is.
  EXPECT_NE(json.find(R"("privacy":null)"), std::string::npos) << json;
  // The byte FF cannot occur in UTF-8 and is replaced by U+FFFD, the bytes EF BF BD.
  EXPECT_NE(json.find("\"body\":\"bad \xEF\xBF\xBD byte\""), std::string::npos) << json;
  // Only the unparsable source warns; the other odd values are converted without one.
  ASSERT_EQ(log.at(spdlog::level::warn).size(), 1u);
  EXPECT_EQ(log.at(spdlog::level::warn)[0].rfind("failed to parse source: ", 0), 0u);

  vorlane::VorlaneDocument unknown;
  // A number without a known name gives null, whereas text in this field passes through.
  unknown.add_u64(s.source_type, 12345);
  EXPECT_NE(post_json_line(unknown).find(R"("source_type":null)"), std::string::npos);
}

}  // namespace
}  // namespace app
