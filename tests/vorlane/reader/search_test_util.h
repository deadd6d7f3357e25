#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vorlane/collector/count.h"
#include "vorlane/collector/top_docs.h"
#include "vorlane/reader/searcher.h"
#include "vorlane/schema/schema.h"

namespace vorlane::testing_search {

// The fields most tests use.
struct TestFields {
  Field body;   // text, positions, field norms
  Field title;  // text, frequencies, no field norms
  Field n;      // u64, indexed and fast
  Field i;      // i64, indexed only
  Field f;      // f64, indexed and fast
  Field day;    // date, indexed only
  Field plain;  // u64, fast only (not indexed)
  Field kw;     // text, raw analyzer, basic
};

inline Schema test_schema(TestFields& fields) {
  SchemaBuilder builder;
  TextOptions body;
  body.indexing = TextFieldIndexing{IndexRecordOption::kPosition, true, "default"};
  body.stored = true;
  fields.body = builder.add_text_field("body", body);
  TextOptions title;
  title.indexing = TextFieldIndexing{IndexRecordOption::kFreq, false, "default"};
  fields.title = builder.add_text_field("title", title);
  fields.n = builder.add_u64_field("n", NumericOptions{true, false, true, true, false});
  fields.i = builder.add_i64_field("i", NumericOptions{true, false, false, false, false});
  fields.f = builder.add_f64_field("f", NumericOptions{true, false, true, false, false});
  DateOptions day;
  day.indexed = true;
  fields.day = builder.add_date_field("day", day);
  fields.plain = builder.add_u64_field("plain", NumericOptions{false, false, true, false, false});
  TextOptions kw;
  kw.indexing = TextFieldIndexing{IndexRecordOption::kBasic, false, "raw"};
  fields.kw = builder.add_text_field("kw", kw);
  return std::move(builder).build();
}

// Collects every matching document with its relevance score (requires scoring, and
// visits every match: the exhaustive oracle of top-k collection).
class AllScoredCollector {
 public:
  class Child {
   public:
    using Fruit = std::vector<std::pair<Score, DocAddress>>;
    explicit Child(SegmentOrdinal ord) : ord_(ord) {}
    void collect(DocId doc, Score score) { hits_.emplace_back(score, DocAddress{ord_, doc}); }
    Fruit harvest() && { return std::move(hits_); }

   private:
    SegmentOrdinal ord_;
    Fruit hits_;
  };
  using Fruit = std::vector<std::pair<Score, DocAddress>>;

  Result<Child> for_segment(SegmentOrdinal ord, const SegmentReader&) const { return Child(ord); }
  bool requires_scoring() const { return true; }
  Result<Fruit> merge_fruits(std::vector<Fruit> fruits) const {
    Fruit all;
    for (const Fruit& f : fruits)
      all.insert(all.end(), f.begin(), f.end());
    return all;
  }
};

// Checks that `result` holds `expected`.
template <typename T, typename U>
void expect_value(const Result<T>& result, const U& expected) {
  ASSERT_TRUE(result.ok()) << result.error().to_string();
  EXPECT_EQ(*result, T(expected));
}

inline std::vector<DocAddress> addresses(const std::vector<std::pair<uint64_t, DocAddress>>& hits) {
  std::vector<DocAddress> out;
  for (const auto& hit : hits)
    out.push_back(hit.second);
  return out;
}

}  // namespace vorlane::testing_search
