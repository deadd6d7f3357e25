// Range and phrase queries over segments written by the segment writer.
#include <gtest/gtest.h>

#include "vorlane/query/phrase_prefix_query.h"
#include "vorlane/query/phrase_query.h"
#include "vorlane/query/range_query.h"
#include "vorlane/query/term_set_query.h"

#include "search_test_util.h"
#include "support/test_support.h"
#include "test_index.h"

namespace vorlane {
namespace {

using testing_search::TestFields;
using testing_search::TestIndex;

// Runs range, phrase, phrase-prefix and term-set queries against small segments and compares the
// matching document ids with lists worked out by hand. Most tests commit one segment through
// index_ and then query it through docs_of(), while the column tests drive ColumnRangeDocSet
// directly.
class RangePhraseTest : public ::testing::Test {
 protected:
  // test_schema() fills f_ while index_ is being built, so f_ must stay declared before index_:
  // members are initialized in declaration order.
  RangePhraseTest() : index_(testing_search::test_schema(f_)) {}

  // Uses EXPECT_OK because a gtest ASSERT needs a function returning void. A failed search is
  // recorded and yields an empty list.
  std::vector<DocAddress> matches(const Query& query) {
    Result<Searcher> searcher = index_.searcher();
    EXPECT_OK(searcher);
    Result<std::vector<DocAddress>> docs = searcher->search(query, DocSetCollector());
    EXPECT_OK(docs);
    return docs.ok() ? *docs : std::vector<DocAddress>{};
  }
  // Drops the segment ordinal, so the ids are unambiguous just for an index with one segment.
  std::vector<DocId> docs_of(const Query& query) {
    std::vector<DocId> out;
    for (const DocAddress& a : matches(query))
      out.push_back(a.doc_id);
    return out;
  }

  TestFields f_;
  TestIndex index_;
};

TEST_F(RangePhraseTest, RangeBoundsOnFastAndIndexedFields) {
  std::vector<VorlaneDocument> docs;
  for (const uint64_t v : {5u, 10u, 15u, 20u, 25u}) {
    VorlaneDocument d;
    d.add_u64(f_.n, v);
    // The cast comes before the subtraction: in uint64_t, 5 - 15 would wrap instead of giving -10.
    // Documents 0 to 4 hold -10, -5, 0, 5 and 10.
    d.add_i64(f_.i, int64_t(v) - 15);
    d.add_f64(f_.f, double(v) / 2);
    d.add_date(f_.day, DateTime::from_timestamp_secs(int64_t(v) * 86400));
    docs.push_back(std::move(d));
  }
  ASSERT_OK(index_.add_segment(std::move(docs)));
  using B = Bound<uint64_t>;
  struct Case {
    const char* name;
    RangeQuery query;
    std::vector<DocId> expected;
  };
  // The two-value constructors are half-open: new_u64(10, 20) drops document 3, which holds 20,
  // and new_date from day 10 to day 25 drops document 4. The f column holds 2.5, 5, 7.5, 10 and
  // 12.5, so [5, 10] gives documents 1 to 3.
  const Case cases[] = {
      {"[10, 20] on a fast u64",
       RangeQuery::new_u64_bounds("n", B::included(10), B::included(20)),
       {1, 2, 3}},
      {"(10, 20)", RangeQuery::new_u64_bounds("n", B::excluded(10), B::excluded(20)), {2}},
      {"[10, 20)", RangeQuery::new_u64("n", 10, 20), {1, 2}},
      {"(*, 10]", RangeQuery::new_u64_bounds("n", B::unbounded(), B::included(10)), {0, 1}},
      {"(25, *)", RangeQuery::new_u64_bounds("n", B::excluded(25), B::unbounded()), {}},
      {"empty (20, 10)", RangeQuery::new_u64_bounds("n", B::excluded(20), B::excluded(10)), {}},
      {"i64 term scan [-5, 5]",
       RangeQuery::new_i64_bounds("i", Bound<int64_t>::included(-5), Bound<int64_t>::included(5)),
       {1, 2, 3}},
      {"i64 term scan (*, 0)",
       RangeQuery::new_i64_bounds("i", Bound<int64_t>::unbounded(), Bound<int64_t>::excluded(0)),
       {0, 1}},
      {"f64 column [5, 10]",
       RangeQuery::new_f64_bounds("f", Bound<double>::included(5), Bound<double>::included(10)),
       {1, 2, 3}},
      {"date term scan",
       RangeQuery::new_date("day", DateTime::from_timestamp_secs(10 * 86400),
                            DateTime::from_timestamp_secs(25 * 86400)),
       {1, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(docs_of(c.query), c.expected);
  }
}

TEST_F(RangePhraseTest, RangeTypeMismatchAndUnknownField) {
  // The segment has no documents, so the errors below must come from checking the query against
  // the schema, not from reading values.
  ASSERT_OK(index_.add_segment({}));
  ASSERT_OK_AND_ASSIGN(const Searcher searcher, index_.searcher());
  EXPECT_THAT(searcher.search(RangeQuery::new_f64("n", 1.0, 2.0), Count()),
              IsErrorWith("Schema error: 'Create a range query of the type F64, when the field "
                          "given was of type U64'"));
  EXPECT_THAT(searcher.search(RangeQuery::new_u64("nope", 1, 2), Count()),
              IsErrorWith("The field does not exist: 'nope'"));
}

TEST_F(RangePhraseTest, ColumnScanWindowsDoubleUntilAMatch) {
  std::vector<VorlaneDocument> docs;
  for (uint64_t v = 0; v < 1000; ++v) {
    VorlaneDocument d;
    d.add_u64(f_.n, v);
    docs.push_back(std::move(d));
  }
  ASSERT_OK(index_.add_segment(std::move(docs)));
  ASSERT_OK_AND_ASSIGN(const Searcher searcher, index_.searcher());
  const SegmentReader& reader = searcher.segment_reader(0);
  ASSERT_OK_AND_ASSIGN(const Column<uint64_t> column, reader.fast_fields().u64("n"));
  // Each value equals its document id and both ends of ValueRange are inclusive, so document 900
  // is the single match. The constructor already moves to the first match, with no advance()
  // needed.
  ColumnRangeDocSet only_900(column, ValueRange{900, 900}, reader.max_doc());
  EXPECT_EQ(only_900.doc(), 900u);
  // Widths are 128, 256 and 512; the next would be 1024 but is cut at max_doc, 1000.
  const std::vector<std::pair<DocId, DocId>> expected = {
      {0, 128}, {128, 384}, {384, 896}, {896, 1000}};
  EXPECT_EQ(only_900.windows(), expected);
  EXPECT_EQ(only_900.advance(), kEndOfDocs);

  // A far seek starts over with a small window; a near one keeps growing.
  ColumnRangeDocSet evens(column, ValueRange{0, 999}, reader.max_doc());
  // Every document is in range here. Construction read from document 0, and 500 lies far beyond
  // that, so the new window starts at the target and is 128 wide.
  EXPECT_EQ(evens.seek(500), 500u);
  EXPECT_EQ(evens.windows().back(), (std::pair<DocId, DocId>{500, 628}));
  EXPECT_EQ(evens.seek(510), 510u);  // inside the window read
  EXPECT_EQ(evens.seek(700), 700u);  // 200 past the last seek: small window again
  EXPECT_EQ(evens.windows().back(), (std::pair<DocId, DocId>{700, 828}));
  EXPECT_EQ(evens.seek(2000), kEndOfDocs);
}

TEST_F(RangePhraseTest, ColumnScanWithWindowStatisticsFindsTheSameDocuments) {
  // Values in document order, with holes in the second half and a window of one value.
  std::vector<VorlaneDocument> docs;
  for (uint64_t d = 0; d < 5000; ++d) {
    VorlaneDocument doc;
    // Documents 2507, 2607 and so on up to 4907 get no value. Documents 3072 to 4095, the fourth
    // block of 1024, otherwise share the value 3500, so their minimum and maximum coincide.
    if (d < 2500 || d % 100 != 7) doc.add_u64(f_.n, d >= 3072 && d < 4096 ? 3500 : d);
    docs.push_back(std::move(doc));
  }
  ASSERT_OK(index_.add_segment(std::move(docs)));
  ASSERT_OK_AND_ASSIGN(const Searcher searcher, index_.searcher());
  const SegmentReader& reader = searcher.segment_reader(0);
  ASSERT_OK_AND_ASSIGN(const Column<uint64_t> column, reader.fast_fields().u64("n"));
  ASSERT_OK_AND_ASSIGN(const auto stats, reader.fast_field_window_stats("n"));
  // These cover all values, a range cutting through blocks, exactly one block (1024 to 2047), the
  // constant block, the tail, values above the maximum of 4999, an inverted range and a single
  // document. For {1500, 3300} the constant block must be skipped, although its document ids start
  // at 3072.
  const ValueRange ranges[] = {{0, 10000},   {1500, 3300}, {1024, 2047}, {3500, 3500},
                               {4100, 4999}, {6000, 7000}, {9, 3},       {0, 0}};
  for (const ValueRange& range : ranges) {
    SCOPED_TRACE(std::to_string(range.lo) + ".." + std::to_string(range.hi));
    // The scan without statistics is the reference; statistics may change how much is read, but
    // not which documents are found.
    ColumnRangeDocSet plain(column, range, reader.max_doc());
    ColumnRangeDocSet windowed(column, range, reader.max_doc(), stats);
    std::vector<DocId> expected, got;
    for (DocId d = plain.doc(); d != kEndOfDocs; d = plain.advance())
      expected.push_back(d);
    for (DocId d = windowed.doc(); d != kEndOfDocs; d = windowed.advance())
      got.push_back(d);
    EXPECT_EQ(got, expected);
    // Seeking lands on the same documents too.
    ColumnRangeDocSet seek_plain(column, range, reader.max_doc());
    ColumnRangeDocSet seek_windowed(column, range, reader.max_doc(), stats);
    // With {4100, 4999} both sets already stand on 4100 when asked for 5, and with {0, 0} they are
    // exhausted after the first seek, so those cases must agree too.
    for (const DocId target : {DocId(5), DocId(1100), DocId(2600), DocId(3000), DocId(4150)}) {
      EXPECT_EQ(seek_windowed.seek(target), seek_plain.seek(target)) << target;
    }
    // Seeks and steps mixed, as an intersection drives them: within runs of whole
    // windows, across window ends and into windows read from the column.
    ColumnRangeDocSet walk_plain(column, range, reader.max_doc());
    ColumnRangeDocSet walk_windowed(column, range, reader.max_doc(), stats);
    // A fixed start makes the walk repeatable. Unsigned arithmetic wraps by definition, and the
    // step is taken from the upper bits because the low bits of such a generator repeat quickly.
    // The first step is 336, a multiple of 3, so the walk begins with advance().
    uint32_t state = 12345;
    while (walk_plain.doc() != kEndOfDocs) {
      state = state * 1103515245u + 12345u;
      const uint32_t step = (state >> 16) % 700;
      DocId got_doc = 0;
      DocId want_doc = 0;
      // Zero is a multiple of 3 and goes to advance(), so a seek target is always at least one
      // past the current document and the loop makes progress.
      if (step % 3 == 0) {
        want_doc = walk_plain.advance();
        got_doc = walk_windowed.advance();
      } else {
        want_doc = walk_plain.seek(walk_plain.doc() + step);
        got_doc = walk_windowed.seek(walk_windowed.doc() + step);
      }
      // Stops at the first difference, since later moves start from each set's own position and
      // would compare nothing useful.
      ASSERT_EQ(got_doc, want_doc) << "step " << step;
    }
    // When the range matches nothing the loop body never runs, and this is the check that the
    // windowed set is empty as well.
    EXPECT_EQ(walk_windowed.doc(), kEndOfDocs);
  }
}

TEST_F(RangePhraseTest, PhrasesWithAndWithoutSlop) {
  const char* texts[] = {
      "new york", "york new", "new big york", "the new york times", "new nothing big york", "york"};
  std::vector<VorlaneDocument> docs;
  for (const char* text : texts) {
    VorlaneDocument d;
    d.add_text(f_.body, text);
    docs.push_back(std::move(d));
  }
  ASSERT_OK(index_.add_segment(std::move(docs)));
  const auto phrase = [&](std::vector<std::string> words, uint32_t slop) {
    std::vector<std::pair<uint32_t, Term>> terms;
    for (size_t k = 0; k < words.size(); ++k) {
      // The word's index is its offset in the phrase, which the slop is measured against.
      terms.emplace_back(uint32_t(k), Term::from_field_text(f_.body, words[k]));
    }
    return PhraseQuery(std::move(terms), slop);
  };
  struct Case {
    std::vector<std::string> words;
    uint32_t slop;
    std::vector<DocId> expected;
  };
  // Subtract each word's phrase offset from its position; the spread of the results is the slop
  // needed. For "york new" on "new york" that is 1 and -1, a spread of 2, so a swap costs 2. On
  // "new big york" it is 2 and -1, a spread of 3, so document 2 stays out.
  const Case cases[] = {
      {{"new", "york"}, 0, {0, 3}},
      {{"new", "york"}, 1, {0, 2, 3}},
      {{"new", "york"}, 2, {0, 1, 2, 3, 4}},
      {{"york", "new"}, 0, {1}},
      {{"york", "new"}, 1, {1}},
      {{"york", "new"}, 2, {0, 1, 3}},
      {{"new", "york", "times"}, 0, {3}},
      {{"absent", "york"}, 3, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words) + " slop " + std::to_string(c.slop));
    EXPECT_EQ(docs_of(phrase(c.words, c.slop)), c.expected);
  }
  // Scored: the phrase frequency counts the occurrences.
  ASSERT_OK_AND_ASSIGN(const Searcher searcher, index_.searcher());
  // Document 3 contains "new york" once. The indexes in the next check follow the layout of the
  // explanation tree and must change with it.
  ASSERT_OK_AND_ASSIGN(const Explanation e, searcher.explain(phrase({"new", "york"}, 0), {0, 3}));
  EXPECT_FLOAT_EQ(e.details()[2].details()[0].value(), 1.0f);
}

TEST_F(RangePhraseTest, PhraseNeedsPositions) {
  ASSERT_OK(index_.add_segment({}));
  ASSERT_OK_AND_ASSIGN(const Searcher searcher, index_.searcher());
  // Building the query succeeds because it has no schema at hand; the missing positions are
  // reported as an error by the search.
  const PhraseQuery on_title(std::vector<Term>{Term::from_field_text(f_.title, "a"),
                                               Term::from_field_text(f_.title, "b")});
  EXPECT_THAT(searcher.search(on_title, Count()),
              IsErrorWith("Schema error: 'Applied phrase query on field \"title\", which does not "
                          "have positions indexed'"));
  // These two rules can be checked from the terms alone, and breaking them ends the process
  // instead of returning an error. EXPECT_DEATH runs the statement in a child process.
  EXPECT_DEATH(PhraseQuery(std::vector<Term>{Term::from_field_text(f_.body, "a")}),
               "A phrase query is required to have strictly more than one term.");
  EXPECT_DEATH(PhraseQuery(std::vector<Term>{Term::from_field_text(f_.body, "a"),
                                             Term::from_field_text(f_.title, "b")}),
               "All terms from a phrase query must belong to the same field");
}

TEST_F(RangePhraseTest, PhrasePrefixAndTermSet) {
  const char* texts[] = {"big apple pie", "big apricot", "big banana", "small apple"};
  std::vector<VorlaneDocument> docs;
  for (const char* text : texts) {
    VorlaneDocument d;
    d.add_text(f_.body, text);
    d.add_text(f_.kw, text);
    docs.push_back(std::move(d));
  }
  ASSERT_OK(index_.add_segment(std::move(docs)));
  // The last term is a prefix: "ap" reaches "apple" and "apricot". Document 3 has "apple" but no
  // "big" before it.
  const PhrasePrefixQuery big_ap(
      {{0, Term::from_field_text(f_.body, "big")}, {1, Term::from_field_text(f_.body, "ap")}});
  EXPECT_EQ(docs_of(big_ap), (std::vector<DocId>{0, 1}));
  // The raw analyzer keeps "big banana" as one term in kw. Terms may come from different fields,
  // and the repeated "small" must not list document 3 twice.
  const TermSetQuery set({Term::from_field_text(f_.kw, "big banana"),
                          Term::from_field_text(f_.body, "small"),
                          Term::from_field_text(f_.body, "small")});
  EXPECT_EQ(docs_of(set), (std::vector<DocId>{2, 3}));
  // The result is the smallest key above all keys with the prefix. A trailing 0xFF cannot be
  // raised, so it is dropped and the byte before it is raised; with nothing but 0xFF there is no
  // such key.
  EXPECT_EQ(prefix_successor(as_bytes("ab")), (Bytes{'a', 'c'}));
  EXPECT_EQ(prefix_successor(Bytes{'a', 0xFF}), (Bytes{'b'}));
  EXPECT_EQ(prefix_successor(Bytes{0xFF, 0xFF}), std::nullopt);
}

}  // namespace
}  // namespace vorlane
