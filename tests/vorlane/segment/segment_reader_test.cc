// The segment reader's per-segment views: window statistics of fast fields.
#include "vorlane/segment/segment_reader.h"

#include <gtest/gtest.h>

#include "vorlane/reader/search_test_util.h"  // tests/vorlane/reader: fields of a test schema
#include "vorlane/reader/test_index.h"        // tests/vorlane/reader: RAM index by segments

#include "support/test_support.h"

namespace vorlane {
namespace {

using testing_search::TestFields;
using testing_search::TestIndex;

TEST(ColumnWindowStatsTest, BoundsAndMissingValuesPerWindow) {
  TestFields f;
  TestIndex index(testing_search::test_schema(f));
  std::vector<VorlaneDocument> docs;
  for (uint64_t d = 0; d < 2100; ++d) {
    VorlaneDocument doc;
    doc.add_text(f.body, "x");
    if (d != 2050) doc.add_u64(f.n, d < 1024 ? 5000 - d : d);
    docs.push_back(std::move(doc));
  }
  ASSERT_OK(index.add_segment(std::move(docs)));
  ASSERT_OK_AND_ASSIGN(const Searcher searcher, index.searcher());
  ASSERT_OK_AND_ASSIGN(const auto stats, searcher.segment_reader(0).fast_field_window_stats("n"));
  EXPECT_EQ(stats->min, (std::vector<uint64_t>{3977, 1024, 2048}));
  EXPECT_EQ(stats->max, (std::vector<uint64_t>{5000, 2047, 2099}));
  EXPECT_EQ(stats->has_missing, (std::vector<uint8_t>{0, 0, 1}));
  // Computed once per segment reader.
  ASSERT_OK_AND_ASSIGN(const auto again, searcher.segment_reader(0).fast_field_window_stats("n"));
  EXPECT_EQ(again.get(), stats.get());
  EXPECT_FALSE(searcher.segment_reader(0).fast_field_window_stats("body").ok());
}

}  // namespace
}  // namespace vorlane
