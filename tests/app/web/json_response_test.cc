/*
 * Pins the exact text of the JSON the web code answers with: layout, key order, escaping and how
 * absent values are written. Posts come from stored_post, built by hand against the schema, and
 * the other inputs are plain structs, so neither a database nor a server takes part.
 */
#include "web/json_response.h"

#include <gtest/gtest.h>

#include "db/schema.h"

namespace app {
namespace {

// A Mastodon post as the index stores it.
vorlane::VorlaneDocument stored_post(const std::string& source) {
  const FrSchema& s = schema();
  vorlane::VorlaneDocument doc;
  doc.add_text(s.url, "https://m.example/@alice/1");
  doc.add_text(s.body, "<p>caf\xC3\xA9 \"quoted\"</p>");
  doc.add_u64(s.attachment_count, 2);
  // The field gets two values, yet the expected text has only "first": one value per field is
  // written.
  doc.add_text(s.attachments, "first");
  doc.add_text(s.attachments, "second");
  doc.add_u64(s.source_type, kSourceTypeMastodon);
  doc.add_text(s.source, source);
  // The same moment in two forms: 1539202764 seconds is 2018-10-10T20:19:24Z, and timef carries
  // the date before the point and the time after it.
  doc.add_date(s.time, vorlane::DateTime::from_timestamp_secs(1'539'202'764));
  doc.add_f64(s.timef, 20181010.201924);
  doc.add_text(s.privacy, "public");
  return doc;
}

TEST(SearchJsonTest, ExactLayout) {
  SearchResult result;
  // With offset 50 and page size 25 the page is 2, and n_pages is also 2: pages count from 0, and
  // the last one holds posts 50 to 59.
  result.total = 60;
  result.posts.push_back(stored_post(R"({"id":1,"tags":[],"a":{"b":[true,null,1.5]}})"));
  const std::string json =
      search_json({"caf\xC3\xA9", 25, 50, Sort::from_str("media"), std::nullopt}, result);
  EXPECT_EQ(json, R"({
  "query": "café",
  "page_size": 25,
  "offset": 50,
  "page": 2,
  "n_pages": 2,
  "total": 60,
  "results": [
    {
      "url": "https://m.example/@alice/1",
      "body": "<p>café \"quoted\"</p>",
      "attachment_count": 2,
      "attachments": "first",
      "source_type": "mastodon",
      "source": {
        "id": 1,
        "tags": [],
        "a": {
          "b": [
            true,
            null,
            1.5
          ]
        }
      },
      "time": "2018-10-10T20:19:24Z",
      "timef": 20181010.201924,
      "privacy": "public",
      "summary": null
    }
  ],
  "sort": "media"
})");
}

TEST(SearchJsonTest, DeeplyNestedSourceIsWrittenCompactly) {
  // Indented by two spaces a level, the opening brackets alone would need about 2 * (1 + ... +
  // 100000), or 10 billion bytes. The compact form keeps the text at 200000 bytes plus less than
  // 1000 for the rest.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  SearchResult result;
  result.posts.push_back(stored_post(deep));
  const std::string json = search_json({"", 100, 0, Sort(), std::nullopt}, result);
  EXPECT_NE(json.find("\"source\": " + deep + ",\n"), std::string::npos);
  EXPECT_LT(json.size(), deep.size() + 1000);
}

TEST(OtherJsonTest, CountsStatusAndErrors) {
  EXPECT_EQ(day_counts_json({}), "[]");
  EXPECT_EQ(day_counts_json({{20181010, 2, 0}}),
            "[\n  {\n    \"time\": 20181010,\n    \"twitter\": 2,\n    \"mastodon\": 0\n  }\n]");
  EXPECT_EQ(error_json("failed to parse query: x"),
            "{\n  \"error\": \"failed to parse query: x\"\n}");
  AppStatus status;
  status.version = "0.16.0";
  status.storage_location = "\"/d\"";
  status.storage_size = 7;
  status.import_queue.push_back({true, "/u/a.zip", "37%", std::nullopt});
  // The phrase under the last "added" is derived from these counts: 5 added, less 1 like and 1
  // message, leaves 3 posts, and kinds with a count of 0 are not named.
  status.import_queue.push_back(
      {false, "/b.zip", "imported", ImportSummary{5, 4, 3, 2, 1, 1, 0, 1, 1, 0, 1}});
  status.changelog = "<h1>x</h1>\n";
  EXPECT_EQ(status_json(status), R"({
  "version": "0.16.0",
  "storage_location": "\"/d\"",
  "storage_size": 7,
  "import_queue": [
    {
      "deleted_after": true,
      "path": "/u/a.zip",
      "status": "37%",
      "summary": null
    },
    {
      "deleted_after": false,
      "path": "/b.zip",
      "status": "imported",
      "summary": {
        "added": 5,
        "present": 4,
        "skipped": 3,
        "attachments": 2,
        "missing_media": 1,
        "likes": 1,
        "bookmarks": 0,
        "messages": 1,
        "deleted": 1,
        "community": 0,
        "long": 1
      },
      "added": "3 posts (1 deleted, 1 long), 1 like, 1 message"
    }
  ],
  "attachments_url": null,
  "changelog": "<h1>x</h1>\n"
})");
}

}  // namespace
}  // namespace app
