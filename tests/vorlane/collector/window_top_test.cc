// Top-n pages by a fast field with window skipping: the same pages as visiting every
// match, whatever the order of the values, the deletions or the missing values; and far
// fewer documents scored when the values follow the document order.
#include <atomic>
#include <memory>
#include <random>

#include <gtest/gtest.h>

#include "vorlane/collector/count.h"
#include "vorlane/collector/top_docs.h"
#include "vorlane/query/all_query.h"
#include "vorlane/query/boolean_query.h"
#include "vorlane/query/term_query.h"
#include "vorlane/reader/search_test_util.h"  // tests/vorlane/reader: fields of a test schema
#include "vorlane/reader/test_index.h"        // tests/vorlane/reader: RAM index by segments

#include "support/test_support.h"

namespace vorlane {
namespace {

using testing_search::TestFields;
using testing_search::TestIndex;

constexpr uint64_t kCeiling = 1'000'000;

// The score of a document: its value of `n` (newest first), or kCeiling - n (oldest
// first); a document without one scores as n = 0.
struct PlainScorer {
  std::optional<Column<uint64_t>> n;
  bool ascending = false;
  std::shared_ptr<std::atomic<uint64_t>> calls;

  uint64_t operator()(DocId doc) const {
    calls->fetch_add(1, std::memory_order_relaxed);
    const uint64_t v = n ? n->first_or_default(doc, 0) : 0;
    return ascending ? kCeiling - v : v;
  }
};

struct WindowScorer : PlainScorer {
  std::shared_ptr<const std::vector<uint64_t>> bounds;
  WindowBounds<uint64_t> window_bounds() const { return {ColumnWindowStats::kWindowDocs, *bounds}; }
};

Result<WindowScorer> window_scorer(const SegmentReader& reader, bool ascending,
                                   std::shared_ptr<std::atomic<uint64_t>> calls) {
  WindowScorer scorer;
  scorer.ascending = ascending;
  scorer.calls = std::move(calls);
  VL_TRY_ASSIGN(scorer.n, reader.fast_fields().u64("n"));
  VL_TRY_ASSIGN(const auto stats, reader.fast_field_window_stats("n"));
  auto bounds = std::make_shared<std::vector<uint64_t>>();
  for (size_t w = 0; w < stats->num_windows(); ++w) {
    uint64_t best = 0;
    if (stats->has_missing[w]) best = scorer.ascending ? kCeiling : 0;
    if (stats->has_values(w)) {
      best = std::max(best, ascending ? kCeiling - stats->min[w] : stats->max[w]);
    }
    bounds->push_back(best);
  }
  scorer.bounds = std::move(bounds);
  return scorer;
}

// The top `limit` after `offset` by window_scorer.
auto windowed_top(size_t limit, size_t offset, bool ascending,
                  std::shared_ptr<std::atomic<uint64_t>> calls) {
  return TopDocs::with_limit(limit).and_offset(offset).custom_score(
      [ascending, calls](const SegmentReader& reader) {
        return window_scorer(reader, ascending, calls);
      });
}

enum class Order { kRising, kFalling, kRandom, kConstant };

class WindowTopTest : public ::testing::Test {
 protected:
  WindowTopTest() : index_(testing_search::test_schema(f_)) {}

  // A segment of `size` documents whose n follows `order`; every `missing_every`-th
  // document has no n. Bodies: "a" in every other document, "f" in one of 300. Titles
  // "f" in one of 500 documents, in all segments but the second, fifth, eighth...
  void add_segment(size_t size, Order order, size_t missing_every = 0) {
    std::vector<VorlaneDocument> docs;
    const bool titled = segments_++ % 3 != 1;
    for (size_t d = 0; d < size; ++d) {
      VorlaneDocument doc;
      std::string body = "x";
      if (d % 2 == 0) body += " a";
      if (rng_() % 300 == 0) body += " f";
      doc.add_text(f_.body, body);
      if (titled && rng_() % 500 == 0) doc.add_text(f_.title, "f");
      if (missing_every == 0 || d % missing_every != 1) {
        uint64_t v = 0;
        switch (order) {
          case Order::kRising:
            v = next_ + d;
            break;
          case Order::kFalling:
            v = next_ + size - d;
            break;
          case Order::kRandom:
            v = rng_() % 200'000;
            break;
          case Order::kConstant:
            v = 500;
            break;
        }
        doc.add_u64(f_.n, v);
      }
      docs.push_back(std::move(doc));
    }
    next_ += size + 10;
    ASSERT_OK(index_.add_segment(std::move(docs)));
  }

  TestFields f_;
  TestIndex index_;
  std::mt19937 rng_{7};
  uint64_t next_ = 1000;
  size_t segments_ = 0;
};

TEST_F(WindowTopTest, PagesEqualAFullVisit) {
  add_segment(5000, Order::kRising);
  add_segment(1, Order::kRising);
  add_segment(1024, Order::kFalling);
  add_segment(3000, Order::kRandom, 5);  // optional column
  add_segment(2049, Order::kConstant);
  add_segment(20000, Order::kRising, 97);
  add_segment(1025, Order::kRising);
  std::vector<DocId> deleted;
  for (DocId d = 19000; d < 20000; d += 3)
    deleted.push_back(d);
  ASSERT_OK(index_.delete_docs(5, deleted));
  ASSERT_OK_AND_ASSIGN(const Searcher searcher, index_.searcher());

  std::vector<std::unique_ptr<Query>> queries;
  queries.push_back(std::make_unique<AllQuery>());
  queries.push_back(
      std::make_unique<TermQuery>(Term::from_field_text(f_.body, "a"), IndexRecordOption::kBasic));
  queries.push_back(
      std::make_unique<TermQuery>(Term::from_field_text(f_.body, "f"), IndexRecordOption::kBasic));
  queries.push_back(std::make_unique<TermQuery>(Term::from_field_text(f_.body, "none"),
                                                IndexRecordOption::kBasic));
  // A word searched in several fields: in one field of some segments, in both of others,
  // in none of one, and in a segment with deletions.
  auto word_in_fields = [this](std::vector<std::pair<Field, std::string>> terms) {
    std::vector<BooleanQuery::Clause> clauses;
    for (auto& [field, text] : terms) {
      clauses.emplace_back(Occur::kShould,
                           std::make_unique<TermQuery>(Term::from_field_text(field, text),
                                                       IndexRecordOption::kBasic));
    }
    return std::make_unique<BooleanQuery>(std::move(clauses));
  };
  queries.push_back(word_in_fields({{f_.body, "f"}, {f_.title, "f"}, {f_.kw, "f"}}));
  queries.push_back(word_in_fields({{f_.title, "f"}, {f_.body, "none"}}));
  queries.push_back(word_in_fields({{f_.title, "none"}, {f_.body, "none"}}));
  struct Page {
    size_t limit, offset;
  };
  const Page pages[] = {{1, 0}, {25, 0}, {25, 4975}, {7, 1020}, {100, 31000}, {3000, 9000}};
  auto calls = std::make_shared<std::atomic<uint64_t>>(0);
  for (const bool ascending : {false, true}) {
    for (const auto& query : queries) {
      for (const Page& page : pages) {
        SCOPED_TRACE(query->debug_string() + " limit " + std::to_string(page.limit) + " offset " +
                     std::to_string(page.offset) + (ascending ? " ascending" : ""));
        const auto plain =
            TopDocs::with_limit(page.limit)
                .and_offset(page.offset)
                .custom_score(
                    [ascending, calls](const SegmentReader& reader) -> Result<PlainScorer> {
                      VL_TRY_ASSIGN(const Column<uint64_t> n, reader.fast_fields().u64("n"));
                      return PlainScorer{n, ascending, calls};
                    });
        const auto windowed = windowed_top(page.limit, page.offset, ascending, calls);
        ASSERT_OK_AND_ASSIGN(const auto expected, searcher.search(*query, plain));
        ASSERT_OK_AND_ASSIGN(const auto got, searcher.search(*query, windowed));
        ASSERT_EQ(got, expected);
        // The same page with the count of all matches, whether counted on the way or not.
        ASSERT_OK_AND_ASSIGN(const auto counted, searcher.search(*query, windowed.with_count()));
        ASSERT_OK_AND_ASSIGN(const uint64_t count, searcher.search(*query, Count()));
        ASSERT_EQ(counted.top, expected);
        ASSERT_EQ(counted.count, count);
      }
    }
  }
}

TEST_F(WindowTopTest, ValuesInDocumentOrderScoreOnlyTheLastWindows) {
  for (int s = 0; s < 4; ++s)
    add_segment(30000, Order::kRising);
  ASSERT_OK_AND_ASSIGN(const Searcher searcher, index_.searcher());
  auto calls = std::make_shared<std::atomic<uint64_t>>(0);
  const auto newest = windowed_top(25, 0, false, calls);
  ASSERT_OK_AND_ASSIGN(const auto top, searcher.search(AllQuery(), newest));
  ASSERT_EQ(top.size(), 25u);
  EXPECT_EQ(top.front().second, (DocAddress{3, 29999}));
  EXPECT_LE(calls->load(), 2 * ColumnWindowStats::kWindowDocs);

  calls->store(0);
  const auto oldest = windowed_top(25, 2000, true, calls);
  ASSERT_OK_AND_ASSIGN(const auto page, searcher.search(AllQuery(), oldest));
  ASSERT_EQ(page.size(), 25u);
  EXPECT_EQ(page.front().second, (DocAddress{0, 2000}));
  EXPECT_LE(calls->load(), 4 * ColumnWindowStats::kWindowDocs);
}

TEST_F(WindowTopTest, TiesAtTheFloorKeepTheLowestAddresses) {
  // The best window comes last; the windows before it tie with the page's floor and
  // hold lower addresses, so they must still be visited.
  std::vector<VorlaneDocument> docs;
  for (uint64_t d = 0; d < 3000; ++d) {
    VorlaneDocument doc;
    doc.add_text(f_.body, "x");
    doc.add_u64(f_.n, d >= 2990 ? 600 : 500);
    docs.push_back(std::move(doc));
  }
  ASSERT_OK(index_.add_segment(std::move(docs)));
  ASSERT_OK_AND_ASSIGN(const Searcher searcher, index_.searcher());
  auto calls = std::make_shared<std::atomic<uint64_t>>(0);
  const auto top = windowed_top(25, 0, false, calls);
  ASSERT_OK_AND_ASSIGN(const auto page, searcher.search(AllQuery(), top));
  ASSERT_EQ(page.size(), 25u);
  for (size_t i = 0; i < 25; ++i) {
    const DocId doc = i < 10 ? DocId(2990 + i) : DocId(i - 10);
    EXPECT_EQ(page[i], (std::pair<uint64_t, DocAddress>{i < 10 ? 600u : 500u, {0, doc}}));
  }
}

}  // namespace
}  // namespace vorlane
