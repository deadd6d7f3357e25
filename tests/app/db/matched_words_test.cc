/*
 * Checks matched_words, which lists for each post the words in it that a query marks. The fixture
 * opens a database in a temporary directory, turns plain strings into documents and passes them on
 * with the query and today's UTC date. The documents are never written to the index, so the result
 * rests on the texts handed in. One test is a table of query forms, each against a single post;
 * the other covers several posts, the empty query and a query that does not parse.
 */
#include "db/matched_words.h"

#include "vorlane/indexer/index_writer.h"

#include "db/database.h"
#include "db/date_words.h"
#include "db/schema.h"
#include "support/test_support.h"

namespace app {
namespace {

using testing_support::TempDir;
using Words = std::vector<std::string>;

struct Shown {
  std::string summary;
  std::string body;
  std::string attachments;
};

// Each post's words that `query` marks, for posts with these texts.
class MatchedWordsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = Database::open(tmp_ / "db", true);
    ASSERT_TRUE(db.ok()) << db.error().to_string();
    db_ = std::make_unique<Database>(std::move(db).value());
  }

  // Returns one word list per post, in the order of `posts`. A failed call is recorded as a test
  // failure and gives an empty vector, so no missing value is read.
  std::vector<Words> marks(std::string_view query, const std::vector<Shown>& posts) {
    const FrSchema& s = schema();
    std::vector<vorlane::VorlaneDocument> docs;
    for (const Shown& p : posts) {
      vorlane::VorlaneDocument doc;
      // An empty summary or attachments string leaves the field out, while the body is added even
      // when empty.
      if (!p.summary.empty()) doc.add_text(s.summary, p.summary);
      doc.add_text(s.body, p.body);
      if (!p.attachments.empty()) doc.add_text(s.attachments, p.attachments);
      docs.push_back(std::move(doc));
    }
    auto found = matched_words(db_->index(), query, docs, utc_today());
    EXPECT_TRUE(found.ok()) << found.error().to_string();
    return found.ok() ? *found : std::vector<Words>{};
  }

  // Declared before `db_` and so destroyed after it: the directory outlives the database opened
  // inside it.
  TempDir tmp_;
  std::unique_ptr<Database> db_;
};

TEST_F(MatchedWordsTest, SurfaceFormsOfEveryWayAWordMatches) {
  struct Case {
    std::string query;
    Shown post;
    Words expected;
  };
  // Words are expected in order of first appearance and as spelled in the text, each spelling
  // once: "lantern" marks Lantern and LANTERN but not lanterns, and the second "red" of the red
  // square adds nothing.
  const std::vector<Case> cases = {
      {"lantern", {"", "<p>The Lantern and the LANTERN, lanterns</p>", ""}, {"Lantern", "LANTERN"}},
      {"東京", {"", "<p>東京の夜は静か</p>", ""}, {"東京"}},
      {"🦊", {"", "a 🦊 and a 🦊\xEF\xB8\x8F", ""}, {"🦊", "🦊\xEF\xB8\x8F"}},
      {"\"red square\"", {"", "a red square, red", ""}, {"red", "square"}},
      {"body:\"red squ\"*", {"", "red squares", ""}, {"red", "squares"}},
      {"cat -dog", {"", "cat and dog", ""}, {"cat"}},
      {"summary:spoiler cat", {"Spoiler", "cat", "cat"}, {"Spoiler", "cat"}},
      {"attachments:square", {"", "square", "a Square image"}, {"Square"}},
      {"(body:tea OR body:coffee) date:2019..",
       {"", "Tea, coffee, TEA", ""},
       {"Tea", "coffee", "TEA"}},
      {"source_type:twitter", {"", "twitter", ""}, {}},
      {"https://a.example/x", {"", "see https://a.example/x", ""}, {"https", "a", "example", "x"}},
  };
  for (const Case& c : cases) {
    // The braces make a list holding one list, so a post without marked words must give one empty
    // list, not an empty result.
    EXPECT_EQ(marks(c.query, {c.post}), std::vector<Words>{c.expected}) << c.query;
  }
}

TEST_F(MatchedWordsTest, OneListPerPostAndNoneForTheEmptyQuery) {
  const std::vector<Shown> posts = {{"", "cat", ""}, {"", "dog", ""}, {"", "Cat cat", ""}};
  EXPECT_EQ(marks("cat OR dog", posts), (std::vector<Words>{{"cat"}, {"dog"}, {"Cat", "cat"}}));
  EXPECT_EQ(marks("", posts), (std::vector<Words>{{}, {}, {}}));
  // A syntax error is reported even when there are no documents to mark.
  auto bad = matched_words(db_->index(), "(cat", {}, utc_today());
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "failed to parse query: Syntax Error: (cat");
}

}  // namespace
}  // namespace app
