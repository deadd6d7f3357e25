// Pages ranked by a u64 fast field: the sort values, the cap, the missing value and the
// tie order, checked against sorting every match.
#include "vorlane/collector/top_by_fast_field.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vorlane/collector/count.h"
#include "vorlane/query/all_query.h"
#include "vorlane/query/term_query.h"
#include "vorlane/reader/search_test_util.h"  // tests/vorlane/reader: fields of a test schema
#include "vorlane/reader/test_index.h"        // tests/vorlane/reader: RAM index by segments

#include "support/test_support.h"

namespace vorlane {
namespace {

using testing_search::TestFields;
using testing_search::TestIndex;
using Page = std::vector<std::pair<uint64_t, DocAddress>>;

// As a cap this leaves every value unchanged; as a value it is the largest a document can hold.
constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

class TopByFastFieldTest : public ::testing::Test {
 protected:
  TopByFastFieldTest() : index_(testing_search::test_schema(f_)) {}

  // One segment; `n(d)` is the value of document d, none for std::nullopt. Bodies: "a" in
  // every third document.
  template <typename Values>
  void add_segment(size_t size, Values n) {
    std::vector<VorlaneDocument> docs;
    // The two words never compete for a document: 1500k + 1 leaves 1 when divided by 3. A segment
    // of 5000 has "sparse" in documents 1, 1501, 3001 and 4501.
    for (size_t d = 0; d < size; ++d) {
      VorlaneDocument doc;
      // "a" in every third document, "sparse" a few windows apart.
      doc.add_text(f_.body, d % 3 == 0 ? "x a" : d % 1500 == 1 ? "x sparse" : "x");
      // Without a value the field is left out altogether, so a segment where `n` returns none
      // throughout has nothing stored for it.
      if (const std::optional<uint64_t> v = n(d)) doc.add_u64(f_.n, *v);
      docs.push_back(std::move(doc));
    }
    ASSERT_OK(index_.add_segment(std::move(docs)));
  }

  // Every match of `query` with its sort value, sorted: the order the collector must page
  // through.
  Page sort_all(const Searcher& searcher, const Query& query, const FastFieldOrder& order) {
    // The matches come from a collector that knows nothing of sort values, which keeps this
    // reference independent of the one under test.
    std::vector<DocAddress> matches;
    {
      auto all = searcher.search(query, DocSetCollector());
      EXPECT_OK(all);
      matches = std::move(all).value();
    }
    Page sorted;
    for (const DocAddress& address : matches) {
      const SegmentReader& reader = searcher.segment_reader(address.segment_ord);
      // This default stands when the segment's column cannot be opened, so such documents rank
      // exactly like single documents without a value.
      uint64_t value = order.missing;
      if (auto column = reader.fast_fields().u64(order.field); column.ok()) {
        value = column->first_or_default(address.doc_id, order.missing);
      }
      // The cap applies after the missing value is filled in. With missing 6'000 and cap 8'000, a
      // stored 8'500 becomes 8'000 and an absent value becomes 6'000.
      sorted.emplace_back(std::min(value, order.cap), address);
    }
    // The direction turns only the values around. Equal values go by ascending address in both
    // directions, which makes the order total and the expected page unique.
    std::sort(sorted.begin(), sorted.end(), [&order](const auto& a, const auto& b) {
      if (a.first != b.first)
        return order.order == Order::kAsc ? a.first < b.first : a.first > b.first;
      return a.second < b.second;
    });
    return sorted;
  }

  // Must stay declared before index_, because the constructor passes it to test_schema while
  // initializing index_.
  TestFields f_;
  TestIndex index_;
};

TEST_F(TopByFastFieldTest, AscendingWithACapAndAMissingValue) {
  const std::optional<uint64_t> values[] = {5, std::nullopt, 20, 12, 30};
  add_segment(5, [&values](size_t d) { return values[d]; });
  ASSERT_OK_AND_ASSIGN(const Searcher searcher, index_.searcher());
  // The last two members are the missing value, 0, and the cap, 20.
  const FastFieldOrder order{"n", Order::kAsc, 0, 20};
  const auto collector = TopDocs::with_limit(10).order_by_u64_field(order);
  ASSERT_OK_AND_ASSIGN(const Page page, searcher.search(AllQuery(), collector));
  // 20 and 30 reach the cap and tie; the document without a value sorts as 0.
  const Page expected = {{0, {0, 1}}, {5, {0, 0}}, {12, {0, 3}}, {20, {0, 2}}, {20, {0, 4}}};
  EXPECT_EQ(page, expected);
  ASSERT_OK_AND_ASSIGN(const auto counted, searcher.search(AllQuery(), collector.with_count()));
  EXPECT_EQ(counted.top, expected);
  EXPECT_EQ(counted.count, 5u);
  // Segment by segment through the collector protocol, then merged: the same page.
  ASSERT_OK_AND_ASSIGN(const WeightPtr weight,
                       AllQuery().weight(ScoringSetting::disabled(index_.schema())));
  ASSERT_OK_AND_ASSIGN(auto fruit,
                       collect_segment(collector, *weight, 0, searcher.segment_reader(0)));
  // merge_fruits takes one fruit per segment; with a single segment the merge must reproduce the
  // page that search returned.
  std::vector<TopByFastField::Child::Fruit> fruits;
  fruits.push_back(std::move(fruit));
  ASSERT_OK_AND_ASSIGN(const Page merged, collector.merge_fruits(std::move(fruits)));
  EXPECT_EQ(merged, expected);

  // Here a missing value counts as 7 and nothing is capped, so the full order is 30, 20, 12, 7, 5.
  // Skipping two and taking two leaves 12 and 7, which places the document without a value between
  // stored ones.
  const FastFieldOrder newest{"n", Order::kDesc, 7, kMax};
  ASSERT_OK_AND_ASSIGN(
      const Page descending,
      searcher.search(AllQuery(), TopDocs::with_limit(2).and_offset(2).order_by_u64_field(newest)));
  EXPECT_EQ(descending, (Page{{12, {0, 3}}, {7, {0, 1}}}));
}

TEST_F(TopByFastFieldTest, PagesEqualSortingEveryMatch) {
  // The fixed seed makes the values, and so any failing page, the same on each run.
  std::mt19937 rng(11);
  // The segments differ in how values lie along the documents: rising, random with gaps, absent, a
  // single maximum, falling and constant. Together they hold 14'850 documents.
  add_segment(5000, [](size_t d) { return std::optional<uint64_t>(1000 + d); });
  add_segment(3000, [&rng](size_t d) {
    return d % 5 == 1 ? std::nullopt : std::optional<uint64_t>(rng() % 200'000);
  });
  add_segment(700, [](size_t) { return std::optional<uint64_t>(); });  // no column at all
  add_segment(1, [](size_t) { return std::optional<uint64_t>(kMax); });
  add_segment(4100, [](size_t d) { return std::optional<uint64_t>(9000 - d); });
  add_segment(2049, [](size_t) { return std::optional<uint64_t>(500); });
  // Every seventh document of the random segment goes, 429 in all, which leaves 14'421 live ones.
  // A deleted document must neither appear on a page nor be counted.
  std::vector<DocId> deleted;
  for (DocId d = 0; d < 3000; d += 7)
    deleted.push_back(d);
  ASSERT_OK(index_.delete_docs(1, deleted));
  ASSERT_OK_AND_ASSIGN(const Searcher searcher, index_.searcher());

  const AllQuery all;
  const TermQuery a(Term::from_field_text(f_.body, "a"), IndexRecordOption::kBasic);
  const TermQuery none(Term::from_field_text(f_.body, "none"), IndexRecordOption::kBasic);
  const TermQuery sparse(Term::from_field_text(f_.body, "sparse"), IndexRecordOption::kBasic);
  // These range from every live document down to no match; "sparse" has 12 matches, spread over
  // five segments.
  const Query* queries[] = {&all, &a, &none, &sparse};
  // With missing and cap both 9'999, absent values tie with all values from 9'999 up. No document
  // is given a "plain" value, so that order sorts everything as 3 and ranks by address alone.
  const FastFieldOrder orders[] = {
      {"n", Order::kDesc, 0, kMax},      {"n", Order::kAsc, 0, kMax},
      {"n", Order::kAsc, 0, 150'000},    {"n", Order::kAsc, 9'999, 9'999},
      {"n", Order::kDesc, 6'000, 8'000}, {"plain", Order::kAsc, 3, kMax},
  };
  struct Window {
    size_t limit, offset;
  };
  // The windows cover the first hit, offsets deep in the order and offsets past the end. {100,
  // 14000} still fills a page for all documents, but is empty for the other queries.
  const Window windows[] = {{1, 0}, {25, 0}, {25, 4990}, {7, 1020}, {100, 14000}, {3000, 9000}};
  for (const Query* query : queries) {
    ASSERT_OK_AND_ASSIGN(const uint64_t count, searcher.search(*query, Count()));
    for (const FastFieldOrder& order : orders) {
      const Page sorted = sort_all(searcher, *query, order);
      // Count is a second opinion on the reference: if the two disagreed, the page comparisons
      // below would prove little.
      ASSERT_EQ(sorted.size(), count);
      for (const Window& w : windows) {
        SCOPED_TRACE(query->debug_string() + " " + order.field + " cap " +
                     std::to_string(order.cap) + (order.order == Order::kAsc ? " asc" : " desc") +
                     " limit " + std::to_string(w.limit) + " offset " + std::to_string(w.offset));
        // Both ends are clamped to the number of matches. For 12 matches, {25, 0} gives all 12,
        // while {7, 1020} puts both ends at 12 and expects an empty page.
        const Page expected(sorted.begin() + long(std::min(w.offset, sorted.size())),
                            sorted.begin() + long(std::min(w.offset + w.limit, sorted.size())));
        const auto collector =
            TopDocs::with_limit(w.limit).and_offset(w.offset).order_by_u64_field(order);
        ASSERT_OK_AND_ASSIGN(const Page page, searcher.search(*query, collector));
        ASSERT_EQ(page, expected);
        ASSERT_OK_AND_ASSIGN(const auto counted, searcher.search(*query, collector.with_count()));
        ASSERT_EQ(counted.top, expected);
        // The count covers all matches, not just the page, even when the page is empty.
        ASSERT_EQ(counted.count, count);
      }
    }
  }
}

}  // namespace
}  // namespace vorlane
