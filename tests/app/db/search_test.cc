/*
 * Runs the database's searches on real indexes in a temporary directory. The fixture opens the
 * database at the first add, writes posts and commits them, after which ids_of runs a query and
 * returns the ids in result order. The tests use these steps to check sort orders, paging, scopes,
 * daily counts, text without spaces and errors. Each add commits on its own, so two calls can
 * spread posts over segments. Likes and bookmarks come from add_kind, which needs a database that
 * add has opened.
 */
#include <atomic>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "vorlane/indexer/index_writer.h"

#include "db/database.h"
#include "db/schema.h"
#include "support/test_support.h"

namespace app {
namespace {

using testing_support::TempDir;

// A post as the tests describe it. `attachments` is their number, not their text. A missing
// `timeu` or `attachments` leaves the field out of the document, which sorting by time tells apart
// from a stored value.
struct Post {
  uint64_t id;
  std::optional<uint64_t> timeu;
  std::optional<uint64_t> attachments;
  uint64_t source_type;
  std::string body;
};

// A database holding `posts`, added in order and committed once.
class SearchTest : public ::testing::Test {
 protected:
  // With one indexing thread the segment keeps the posts in the order given.
  void add(const std::vector<Post>& posts, bool one_thread = false) {
    // Opened once, so later calls add to what earlier ones wrote.
    if (!db_) {
      auto db = Database::open(tmp_ / "db", true);
      ASSERT_TRUE(db.ok()) << db.error().to_string();
      db_ = std::make_unique<Database>(std::move(db).value());
    }
    const FrSchema& s = schema();
    auto writer = one_thread ? vorlane::IndexWriter::open(db_->index(), 1, 15000000)
                             : vorlane::IndexWriter::with_budget(db_->index(), 15000000);
    // An ASSERT returns from this helper alone: the calling test goes on and meets its own checks.
    ASSERT_TRUE(writer.ok()) << writer.error().to_string();
    for (const Post& p : posts) {
      vorlane::VorlaneDocument doc;
      doc.add_u64(s.id, p.id);
      if (p.timeu) doc.add_u64(s.timeu, *p.timeu);
      if (p.attachments) doc.add_u64(s.attachment_count, *p.attachments);
      doc.add_u64(s.source_type, p.source_type);
      doc.add_text(s.body, p.body);
      doc.add_text(s.source, "{\"id\":" + std::to_string(p.id) + "}");
      ASSERT_TRUE(writer->add_document(std::move(doc)).ok());
    }
    ASSERT_TRUE(writer->commit().ok());
  }

  // One record of `item_type` with `body`, committed alone.
  void add_kind(uint64_t id, uint64_t item_type, uint64_t timeu, const std::string& body) {
    // Uses `db_` without opening it, so add() must have run. Unlike add(), it stores an item_type;
    // records from add() have none and still count as posts.
    const FrSchema& s = schema();
    auto writer = vorlane::IndexWriter::with_budget(db_->index(), 15000000);
    ASSERT_TRUE(writer.ok()) << writer.error().to_string();
    vorlane::VorlaneDocument doc;
    doc.add_u64(s.id, id);
    doc.add_u64(s.timeu, timeu);
    doc.add_u64(s.item_type, item_type);
    doc.add_text(s.body, body);
    doc.add_text(s.source, "{\"id\":" + std::to_string(id) + "}");
    ASSERT_TRUE(writer->add_document(std::move(doc)).ok());
    ASSERT_TRUE(writer->commit().ok());
  }

  // Returns ids in result order, so a comparison checks the sorting as well as the matches. On an
  // error it records a failure, returns an empty list and leaves `*total` as it was.
  std::vector<uint64_t> ids_of(std::string_view query, Sort sort, uint64_t offset = 0,
                               uint64_t limit = 100, uint64_t* total = nullptr,
                               Scope scope = Scope::kPosts) {
    auto result = db_->search(query, offset, limit, sort, scope);
    EXPECT_TRUE(result.ok()) << result.error().to_string();
    if (!result.ok()) return {};
    if (total) *total = result->total;
    std::vector<uint64_t> out;
    // The id is read without a check because add() and add_kind() store one in every record.
    for (const auto& post : result->posts)
      out.push_back(*post.get_first(schema().id)->as_u64());
    return out;
  }

  // Destroyed after `db_`, in reverse order of declaration, so the directory outlives the
  // database.
  TempDir tmp_;
  std::unique_ptr<Database> db_;
};

constexpr uint64_t kT = kSourceTypeTwitter;
constexpr uint64_t kM = kSourceTypeMastodon;

TEST_F(SearchTest, FourOrdersWithTiesAndMissingKeys) {
  add({{1, 20200101000000000, 2, kT, "cats"},
       {2, 20210101000000000, 0, kM, "cats and dogs"},
       {3, 20210101000000000, 1, kM, "dogs"},
       {4, std::nullopt, std::nullopt, kT, "cats"},
       {5, 20190101000000000, 10000, kT, "cats"}});
  // Posts 2 and 3 share a time and keep the order they were added in, in both directions, so the
  // ascending list is not the other one reversed. Post 4 has no time and ranks below any time:
  // last here, first in time_asc.
  EXPECT_EQ(ids_of("", Sort::from_str("time")), (std::vector<uint64_t>{2, 3, 1, 5, 4}));
  EXPECT_EQ(ids_of("", Sort::from_str("time_asc")), (std::vector<uint64_t>{4, 5, 1, 2, 3}));
  EXPECT_EQ(ids_of("", Sort::from_str("media")), (std::vector<uint64_t>{5, 1, 3, 2, 4}));
  // 10000 attachments score 0 and rank last; no count ranks with the zero counts.
  EXPECT_EQ(ids_of("", Sort::from_str("media_asc")), (std::vector<uint64_t>{2, 4, 3, 1, 5}));
  // Two words with nothing between them must both occur, which only post 2 fulfils. The leading
  // exclusion in the next query means everything else: without 2 and 3, newest first, that is 1,
  // 5, 4.
  EXPECT_EQ(ids_of("cats dogs", Sort{}), (std::vector<uint64_t>{2}));
  EXPECT_EQ(ids_of("-body:dogs", Sort{}), (std::vector<uint64_t>{1, 5, 4}));
}

// Whether a database holds more than posts is remembered between searches: each commit
// that brings likes or bookmarks must narrow the next search of posts.
TEST_F(SearchTest, PostsStayAloneAfterCommitsOfOtherKinds) {
  add({{1, 20200101000000000, 0, kT, "word"}, {2, 20210101000000000, 0, kM, "word"}});
  uint64_t total = 0;
  // Searching before the like is committed matters: now the database can note that it holds posts
  // alone, and the next commit makes that note stale.
  EXPECT_EQ(ids_of("word", Sort{}, 0, 100, &total), (std::vector<uint64_t>{2, 1}));
  EXPECT_EQ(total, 2u);
  add_kind(3, kItemTypeLike, 20220101000000000, "word");
  EXPECT_EQ(ids_of("word", Sort{}, 0, 100, &total), (std::vector<uint64_t>{2, 1}));
  EXPECT_EQ(total, 2u);
  // count is given no scope and must agree with a search of posts, leaving the like out.
  EXPECT_EQ(db_->count("word").value(), 2u);
  EXPECT_EQ(ids_of("word", Sort{}, 0, 100, &total, Scope::kLikes), (std::vector<uint64_t>{3}));
  // The like is the newest record, so it comes first once all kinds are asked for.
  EXPECT_EQ(ids_of("word", Sort{}, 0, 100, &total, Scope::kAll), (std::vector<uint64_t>{3, 2, 1}));
  add_kind(4, kItemTypeBookmark, 20230101000000000, "word");
  EXPECT_EQ(ids_of("word", Sort{}, 0, 100, &total), (std::vector<uint64_t>{2, 1}));
  EXPECT_EQ(ids_of("word", Sort{}, 0, 100, &total, Scope::kBookmarks), (std::vector<uint64_t>{4}));
  // An emptied database holds posts alone again.
  ASSERT_TRUE(db_->clear().ok());
  add({{5, 20200101000000000, 0, kT, "word"}});
  EXPECT_EQ(ids_of("word", Sort{}, 0, 100, &total), (std::vector<uint64_t>{5}));
  EXPECT_EQ(ids_of("word", Sort{}, 0, 100, &total, Scope::kAll), (std::vector<uint64_t>{5}));
}

// Searches of posts on several threads while likes are committed: whichever commit a
// search sees, it lists posts alone.
TEST_F(SearchTest, PostsStayAloneWhileOtherKindsAreCommittedBesideSearches) {
  add({{1, 20200101000000000, 0, kT, "word"}});
  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&] {
      // Runs ten rounds even if the commits end sooner, and goes on for as long as they last.
      for (int n = 0; n < 10 || !done.load(); ++n) {
        auto result = db_->search("word", 0, 100, Sort{});
        if (!result.ok()) {
          ADD_FAILURE() << result.error().to_string();
          // Stops at the first error, which would otherwise be reported again in each round.
          return;
        }
        // The likes contain "word" too, so a larger total would mean that a search saw a new
        // commit but still took the index to hold posts alone.
        EXPECT_EQ(result->total, 1u);
        std::vector<uint64_t> ids;
        for (const auto& post : result->posts)
          ids.push_back(*post.get_first(schema().id)->as_u64());
        EXPECT_EQ(ids, std::vector<uint64_t>{1});
      }
    });
  }
  // Six separate commits, ids 2 to 7, give the running searches several changes of state to meet.
  for (uint64_t id = 2; id < 8; ++id) {
    add_kind(id, kItemTypeLike, 20210101000000000 + id, "word");
  }
  // Has to come before the joins: the threads loop until it is set, so the joins would otherwise
  // wait forever.
  done.store(true);
  for (std::thread& t : threads)
    t.join();
  uint64_t total = 0;
  EXPECT_EQ(ids_of("word", Sort{}, 0, 100, &total, Scope::kLikes).size(), 6u);
}

// Names are matched exactly. Capitals, a leading minus, a trailing space and the empty name give
// the default order without an error, while the four known names come back unchanged from name().
TEST_F(SearchTest, SortNamesFallBackToNewestFirst) {
  for (const char* name : {"TIME", "-time", "", "media "}) {
    EXPECT_EQ(Sort::from_str(name), Sort{}) << name;
  }
  for (const char* name : {"time", "time_asc", "media", "media_asc"}) {
    EXPECT_EQ(Sort::from_str(name).name(), name);
  }
}

TEST_F(SearchTest, PagingFarBeyondTenThousandAcrossSegments) {
  std::vector<Post> posts;
  for (uint64_t i = 0; i < 25000; ++i) {
    // The time grows with the id, so in ascending order the post at offset n is the one with id n.
    posts.push_back({i, 20000101000000000 + i * 1000, 0, kT, "word"});
  }
  // The first commit holds ids 0 to 11999 and the second 12000 to 24999. An offset of 20000 has to
  // be counted over both, which gives a page of ids 20000 to 20024.
  add({posts.begin(), posts.begin() + 12000});
  add({posts.begin() + 12000, posts.end()});
  uint64_t total = 0;
  const auto page = ids_of("word", Sort::from_str("time_asc"), 20000, 25, &total);
  EXPECT_EQ(total, 25000u);
  ASSERT_EQ(page.size(), 25u);
  EXPECT_EQ(page.front(), 20000u);
  EXPECT_EQ(page.back(), 20024u);
  // An offset equal to the number of matches is just past the end: the page is empty, but the
  // total is still the full count.
  EXPECT_TRUE(ids_of("word", Sort{}, 25000, 25, &total).empty());
  EXPECT_EQ(total, 25000u);
}

// Limits and offsets up to 2^64 - 1 (the command line takes any) page like small ones.
TEST_F(SearchTest, HugeLimitsAndOffsetsAndTheCount) {
  add({{1, 20200101000000000, 0, kT, "cats"},
       {2, 20210101000000000, 0, kM, "cats"},
       {3, 20220101000000000, 0, kM, "dogs"}});
  constexpr uint64_t kMax = UINT64_MAX;
  uint64_t total = 0;
  EXPECT_EQ(ids_of("cats", Sort{}, 0, kMax, &total), (std::vector<uint64_t>{2, 1}));
  EXPECT_EQ(total, 2u);
  // Offset plus limit wraps around here: 1 + kMax is 0 in 64 bits, so a plain sum would ask for no
  // posts at all. Newest first the posts are 3, 2, 1, and skipping one leaves 2 and 1.
  EXPECT_EQ(ids_of("", Sort{}, 1, kMax, &total), (std::vector<uint64_t>{2, 1}));
  EXPECT_EQ(ids_of("", Sort{}, 2, 1, &total), (std::vector<uint64_t>{1}));
  EXPECT_TRUE(ids_of("cats", Sort{}, kMax, kMax, &total).empty());
  EXPECT_EQ(total, 2u);
  EXPECT_EQ(db_->count("cats").value(), 2u);
  EXPECT_EQ(db_->count("").value(), 3u);
  EXPECT_EQ(db_->count("(a").error().message().rfind("failed to parse query", 0), 0u);
}

TEST_F(SearchTest, IdsAndDailyCounts) {
  // Posts 1 and 2 lie on either side of midnight, at the last millisecond of May 17 and the first
  // of May 18. Post 4 lacks the word "a", and post 5 has neither a time nor the code of a known
  // network.
  add({{1, 20230517235959999, 0, kT, "a"},
       {2, 20230518000000000, 0, kT, "a"},
       {3, 20230518120000000, 0, kM, "a"},
       {4, 20230518130000000, 0, kM, "b"},
       {5, std::nullopt, 0, 0, "a"}});
  auto ids = db_->ids();
  ASSERT_TRUE(ids.ok());
  // Compared as sets, so the order in which ids() returns them does not matter.
  EXPECT_EQ(std::set<uint64_t>(ids->begin(), ids->end()), (std::set<uint64_t>{1, 2, 3, 4, 5}));

  auto counts = db_->query_counts("a");
  ASSERT_TRUE(counts.ok()) << counts.error().to_string();
  // An entry is the day, then the twitter count, then the mastodon count. The post without a time
  // falls under day 0, which is listed although neither count rises. May 18 has one of each,
  // because post 4 does not match.
  EXPECT_EQ(*counts, (std::vector<DayCount>{{0, 0, 0}, {20230517, 1, 0}, {20230518, 1, 1}}));
  auto none = db_->query_counts("nothing");
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

TEST_F(SearchTest, DailyCountsOfManyPostsOverSegmentsEqualATally) {
  // Posts of 56 days, both networks and posts of neither (counted under their day alone),
  // over two segments: in shuffled order, in time order with the networks interleaved
  // within each day (the order of an import, counted in runs), and in time-ordered
  // stretches one after another within a segment (the order of a merged segment).
  for (const int order : {0, 1, 2}) {
    const bool time_order = order != 0;
    SCOPED_TRACE(order == 0 ? "shuffled" : order == 1 ? "time order" : "stretches");
    // The fixture keeps its database from one order to the next, so earlier posts must go or they
    // would be counted again.
    if (db_) {
      ASSERT_TRUE(db_->clear().ok());
    }
    // The fixed seed makes a failure repeatable.
    std::mt19937 rng(11);
    std::map<uint32_t, std::pair<uint32_t, uint32_t>> tally;  // day -> (twitter, mastodon)
    std::vector<Post> posts;
    for (uint64_t i = 0; i < 3000; ++i) {
      // Adding 100 to YYYYMMDD moves on by a month, 20240105 to 20240205. Staying within 28 days
      // keeps each number a real date in January or February.
      const uint32_t day = 20240101 + uint32_t(rng() % 28) + (rng() % 2 == 0 ? 100 : 0);
      const uint32_t network = uint32_t(rng() % 7);
      // The stretches hold the two networks only, as an import does: each day is one run.
      const uint64_t code = order == 2         ? (network % 2 == 0 ? kM : kT)
                            : network == 0     ? 0
                            : network == 1     ? 42
                            : network % 2 == 0 ? kM
                                               : kT;
      // The lower nine digits stay below 235959999, so dividing by 10^9 gives the day back. Two
      // posts in three get the body "a" that is searched for.
      posts.push_back(
          {i + 1, uint64_t(day) * 1000000000 + rng() % 235959999, 0, code, i % 3 ? "a" : "b"});
    }
    if (time_order) {
      std::stable_sort(posts.begin(), posts.end(),
                       [](const Post& a, const Post& b) { return *a.timeu < *b.timeu; });
    }
    if (order == 2) {
      // Each rotation swaps two neighbouring blocks of the sorted list: posts 600 to 1699 now come
      // before 0 to 599, and 2500 to 2999 before 1700 to 2499. The border at 1700 is where the two
      // commits below split the list, so each gets two stretches that rise in time.
      std::rotate(posts.begin(), posts.begin() + 600, posts.begin() + 1700);
      std::rotate(posts.begin() + 1700, posts.begin() + 2500, posts.end());
    }
    for (const Post& post : posts) {
      if (post.body != "a") continue;
      // Looking up the day creates its entry even for a post of neither network, which matches
      // query_counts listing such a day with zeros.
      auto& [twitter, mastodon] = tally[uint32_t(*post.timeu / 1000000000)];
      twitter += post.source_type == kT ? 1 : 0;
      mastodon += post.source_type == kM ? 1 : 0;
    }
    // The stretches are written with one indexing thread, which keeps their order within the
    // segment.
    add({posts.begin(), posts.begin() + 1700}, order == 2);
    add({posts.begin() + 1700, posts.end()}, order == 2);
    std::vector<DayCount> expected;
    // The map is sorted by day, so the expected list rises by day, as the result must.
    for (const auto& [day, counts] : tally)
      expected.push_back({day, counts.first, counts.second});
    auto counts = db_->query_counts("a");
    ASSERT_TRUE(counts.ok()) << counts.error().to_string();
    EXPECT_EQ(*counts, expected);
  }
}

// These scripts put no spaces between words, so a word has to be found inside a longer run by its
// characters in sequence. 微博 finds post 1 but not post 2, where the two are swapped, while 微 alone
// finds both.
TEST_F(SearchTest, FindsWordsInTextWithoutSpacesAndEmoji) {
  add({{1, 20240101000000000, 0, kT, "我在微博上看到了"},
       {2, 20240102000000000, 0, kT, "博微"},  // the same characters in another order
       {3, 20240103000000000, 0, kM,
        "今天上午中华人民共和国国务院总理在北京会见了美国国务卿一行人"},
       {4, 20240104000000000, 0, kM, "東京都に住んでいます。今日はいい天気ですね💀"},
       {5, 20240105000000000, 0, kT,
        "ภาษาไทยเป็นภาษาที่ใช้ในประเทศไทย "
        "👨‍👩‍👧"},
       {6, 20240106000000000, 0, kT, "Skull emoji 💀💀 and #️⃣"}});
  // An emoji joined from several counts as one sign: the family is found as a whole, but its first
  // member 👨 alone finds nothing. A repeated 💀💀 is still found by a single one.
  const struct {
    const char* query;
    std::vector<uint64_t> ids;  // newest first
  } cases[] = {
      {"微博", {1}},
      {"微", {2, 1}},
      {"\"我在微博上\"", {1}},
      {"看到了", {1}},
      {"国务院", {3}},  // inside a run of 30 characters
      {"美国国务卿", {3}},
      {"天気", {4}},
      {"東京", {4}},
      {"ภาษา", {5}},
      {"ประเทศไทย", {5}},
      {"💀", {6, 4}},
      {"👨‍👩‍👧", {5}},
      {"👨", {}},
      {"#️⃣", {6}},
      {"微博 OR 天気", {4, 1}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ids_of(c.query, Sort{}), c.ids) << c.query;
  }
}

TEST_F(SearchTest, ParseErrorsCarryTheParserText) {
  add({{1, 1, 0, kT, "a"}});
  auto result = db_->search("(a", 0, 10, Sort{});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().to_string(), "failed to parse query: Syntax Error: (a");
  // This text passes the grammar but is refused later, since there is nothing to exclude from. The
  // leading space matters: at the very start of a query, an exclusion is taken to mean everything
  // else.
  auto excluding = db_->search(" -a", 0, 10, Sort{});
  ASSERT_FALSE(excluding.ok());
  EXPECT_THAT(excluding.error().to_string(), ::testing::HasSubstr("Only excluding terms given"));
}

}  // namespace
}  // namespace app
