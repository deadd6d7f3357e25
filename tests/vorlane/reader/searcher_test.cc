// Searchers, readers and the stock collectors over committed segments.
#include <chrono>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "vorlane/indexer/index_writer.h"
#include "vorlane/query/all_query.h"
#include "vorlane/query/boolean_query.h"
#include "vorlane/query/term_query.h"

#include "search_test_util.h"
#include "support/test_support.h"
#include "test_index.h"

namespace vorlane {
namespace {

using testing_search::AllScoredCollector;
using testing_search::TestFields;
using testing_search::TestIndex;

// Checks what a searcher returns after commits, deletions and reloads, and how the collectors
// merge hits from several segments. Tests add segments through index_, take a searcher afterwards,
// and rank by the n column through by_n() when they need scores known in advance. As f_ is filled
// while index_ is constructed, it has to be declared first.
class SearcherTest : public ::testing::Test {
 protected:
  SearcherTest() : index_(testing_search::test_schema(f_)) {}

  VorlaneDocument doc(std::string_view body, uint64_t n) {
    VorlaneDocument d;
    d.add_text(f_.body, body);
    d.add_u64(f_.n, n);
    return d;
  }
  // Top documents by the fast field n.
  auto by_n(size_t limit, size_t offset) const {
    // The outer function runs with a segment's reader and returns the scorer for that segment, so
    // the column is looked up once and not for each document.
    return TopDocs::with_limit(limit).and_offset(offset).custom_score(
        [](const SegmentReader& reader) -> Result<std::function<uint64_t(DocId)>> {
          // A failure to open the column is returned from the lambda as an error.
          VL_TRY_ASSIGN(const Column<uint64_t> n, reader.fast_fields().u64("n"));
          // The column is captured by value because the scorer is used after the outer function
          // has returned. A document without n scores 0.
          return std::function<uint64_t(DocId)>(
              [n](DocId doc) { return n.first_or_default(doc, 0); });
        });
  }

  TestFields f_;
  TestIndex index_;
};

TEST_F(SearcherTest, IndexWithoutSegments) {
  // Commits with nothing added, so there is a commit to open but no segment; collectors then have
  // no results to merge and must still give empty ones.
  ASSERT_OK(index_.commit());
  ASSERT_OK_AND_ASSIGN(const Searcher searcher, index_.searcher());
  EXPECT_EQ(searcher.num_docs(), 0u);
  EXPECT_EQ(searcher.segment_readers().size(), 0u);
  testing_search::expect_value(searcher.search(AllQuery(), Count()), 0u);
  ASSERT_OK_AND_ASSIGN(const auto top, searcher.search(AllQuery(), by_n(10, 0)));
  EXPECT_TRUE(top.empty());
  ASSERT_OK_AND_ASSIGN(const auto scored, searcher.search(AllQuery(), TopDocs::with_limit(3)));
  EXPECT_TRUE(scored.empty());
}

TEST_F(SearcherTest, OffsetTwentyLimitTenOverTwentyFiveMatches) {
  std::vector<VorlaneDocument> first, second;
  // Multiples of 3 go to the first segment, 9 documents, and the other 16 to the second. Neither
  // holds 20, so an offset applied per segment would lose the whole page.
  for (uint64_t v = 0; v < 25; ++v)
    (v % 3 == 0 ? first : second).push_back(doc("x", v * 10));
  ASSERT_OK(index_.add_segment(std::move(first)));
  ASSERT_OK(index_.add_segment(std::move(second)));
  ASSERT_OK_AND_ASSIGN(const Searcher searcher, index_.searcher());
  // The values run from 240 down to 0 in tens. Skipping 20 leaves 40, 30, 20, 10 and 0, so the
  // page is shorter than its limit.
  ASSERT_OK_AND_ASSIGN(const auto page, searcher.search(AllQuery(), by_n(10, 20)));
  std::vector<uint64_t> scores;
  for (const auto& hit : page)
    scores.push_back(hit.first);
  EXPECT_EQ(scores, (std::vector<uint64_t>{40, 30, 20, 10, 0}));
  // An offset equal to the number of matches gives an empty page, not an error.
  ASSERT_OK_AND_ASSIGN(const auto beyond, searcher.search(AllQuery(), by_n(10, 25)));
  EXPECT_TRUE(beyond.empty());
  for (const auto& hit : page) {
    // Hits carry an address that must still lead to the right kind of record after merging across
    // segments.
    ASSERT_OK_AND_ASSIGN(const VorlaneDocument stored, searcher.doc(hit.second));
    ASSERT_NE(stored.get_first(f_.n), nullptr);
  }
}

TEST_F(SearcherTest, EqualScoresOrderBySegmentThenDoc) {
  ASSERT_OK(index_.add_segment({doc("x", 5), doc("x", 9), doc("x", 5)}));
  ASSERT_OK(index_.add_segment({doc("x", 5), doc("x", 5)}));
  ASSERT_OK_AND_ASSIGN(const Searcher searcher, index_.searcher());
  ASSERT_OK_AND_ASSIGN(const auto top, searcher.search(AllQuery(), by_n(4, 0)));
  // The 9 comes first, then the fives by segment and document id. This fixed tie order is what
  // lets the next page continue at {1, 1} without repeating or losing a hit.
  const std::vector<DocAddress> expected = {{0, 1}, {0, 0}, {0, 2}, {1, 0}};
  EXPECT_EQ(testing_search::addresses(top), expected);
  ASSERT_OK_AND_ASSIGN(const auto next, searcher.search(AllQuery(), by_n(4, 4)));
  EXPECT_EQ(testing_search::addresses(next), (std::vector<DocAddress>{{1, 1}}));
}

TEST_F(SearcherTest, DeletedDocumentsNeverReachACollector) {
  ASSERT_OK(index_.add_segment({doc("a", 1), doc("a b", 2), doc("b", 3), doc("a", 4)}));
  ASSERT_OK(index_.add_segment({doc("a", 5), doc("a", 6)}));
  // Removes "a" and "b" from the first segment, leaving "a b" and "a". The searcher is taken
  // afterwards so that it sees the deletion.
  ASSERT_OK(index_.delete_docs(0, {0, 2}));
  ASSERT_OK_AND_ASSIGN(const Searcher searcher, index_.searcher());
  EXPECT_EQ(searcher.num_docs(), 4u);
  EXPECT_EQ(searcher.segment_reader(0).num_docs(), 2u);
  EXPECT_TRUE(searcher.segment_reader(0).is_deleted(2));
  const TermQuery a(Term::from_field_text(f_.body, "a"), IndexRecordOption::kFreq);
  testing_search::expect_value(searcher.search(a, Count()), 4u);
  testing_search::expect_value(searcher.search(AllQuery(), Count()), 4u);
  ASSERT_OK_AND_ASSIGN(const auto docs, searcher.search(AllQuery(), DocSetCollector()));
  // Deletion leaves holes and does not renumber: the survivors of segment 0 keep ids 1 and 3.
  EXPECT_EQ(docs, (std::vector<DocAddress>{{0, 1}, {0, 3}, {1, 0}, {1, 1}}));
  ASSERT_OK_AND_ASSIGN(const auto top, searcher.search(a, TopDocs::with_limit(10)));
  EXPECT_EQ(top.size(), 4u);
  for (const auto& hit : top)
    EXPECT_FALSE(searcher.segment_reader(hit.second.segment_ord).is_deleted(hit.second.doc_id));
  ASSERT_OK_AND_ASSIGN(const WeightPtr weight, a.weight(ScoringSetting::disabled(index_.schema())));
  // Three documents of this segment were written with "a", and document 0 is deleted. A count
  // taken straight from the term's document frequency would give 3.
  testing_search::expect_value(weight->count(searcher.segment_reader(0)), 2u);
}

TEST_F(SearcherTest, ManualReaderKeepsItsSearcherUntilReload) {
  ASSERT_OK(index_.add_segment({doc("a", 1)}));
  ASSERT_OK_AND_ASSIGN(
      const IndexReader reader,
      IndexReaderBuilder(index_.index()).reload_policy(ReloadPolicy::kManual).try_into());
  // Held across the reload to show that a searcher is a fixed view, unaffected by the reader
  // moving on.
  const Searcher before = reader.searcher();
  ASSERT_OK(index_.add_segment({doc("a", 2)}));
  // The second commit exists by now, but under the manual policy the reader still hands out the
  // old view.
  EXPECT_EQ(reader.searcher().num_docs(), 1u);
  ASSERT_OK(reader.reload());
  EXPECT_EQ(reader.searcher().num_docs(), 2u);
  EXPECT_GT(reader.searcher().generation().generation_id, before.generation().generation_id);
  // The old searcher still works on its own segments.
  EXPECT_EQ(before.num_docs(), 1u);
  testing_search::expect_value(before.search(AllQuery(), Count()), 1u);
}

TEST_F(SearcherTest, OnCommitReaderReloadsByItself) {
  ASSERT_OK(index_.add_segment({doc("a", 1)}));
  // No policy is set, so this exercises the builder's default.
  ASSERT_OK_AND_ASSIGN(const IndexReader reader, IndexReaderBuilder(index_.index()).try_into());
  EXPECT_EQ(reader.searcher().num_docs(), 1u);
  ASSERT_OK(index_.add_segment({doc("a", 2), doc("b", 3)}));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The reload happens at a moment the test cannot know, so it polls and leaves as soon as the
  // count is right. The deadline keeps a missing reload from hanging the test.
  while (reader.searcher().num_docs() != 3 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  // Asked again after the loop, so that running into the deadline shows up as a failure.
  EXPECT_EQ(reader.searcher().num_docs(), 3u);
}

// One cache of record blocks for every segment: the first blocks of two segments start at
// the same byte, yet each segment reads its own records, and a reload keeps the blocks
// of the segment the commit left in place.
TEST_F(SearcherTest, SharedRecordCacheOutlivesAReloadAndKeepsSegmentsApart) {
  ASSERT_OK(index_.add_segment({doc("a", 1), doc("b", 2)}));
  ASSERT_OK_AND_ASSIGN(const IndexReader reader, IndexReaderBuilder(index_.index())
                                                     .reload_policy(ReloadPolicy::kManual)
                                                     .doc_store_cache_bytes(size_t(1) << 20)
                                                     .try_into());
  // Returns 0 when the record or its value can't be read. The documents here hold 1 to 4, so 0
  // cannot pass for a real value.
  auto n_of = [&](const Searcher& searcher, DocAddress address) -> uint64_t {
    Result<VorlaneDocument> stored = searcher.doc(address);
    EXPECT_OK(stored);
    if (!stored.ok() || stored->get_first(f_.n) == nullptr) return 0;
    const uint64_t* n = stored->get_first(f_.n)->as_u64();
    return n != nullptr ? *n : 0;
  };
  const Searcher first = reader.searcher();
  EXPECT_EQ(n_of(first, {0, 1}), 2u);
  // Reading document 1 loads the block that also holds document 0, which is why the later read of
  // {0, 0} adds no miss.
  EXPECT_EQ(first.store_reader(0).cache_stats().cache_misses, 1u);

  ASSERT_OK(index_.add_segment({doc("c", 3), doc("d", 4)}));
  ASSERT_OK(reader.reload());
  const Searcher second = reader.searcher();
  ASSERT_EQ(second.segment_readers().size(), 2u);
  // The cache can carry over only if the segment kept its identity, so this premise is checked
  // before any counter.
  ASSERT_EQ(second.segment_reader(0).segment_id(), first.segment_reader(0).segment_id());
  EXPECT_EQ(n_of(second, {0, 0}), 1u);
  EXPECT_EQ(second.store_reader(0).cache_stats().cache_misses, 1u);
  EXPECT_EQ(n_of(second, {1, 0}), 3u);
  EXPECT_EQ(n_of(second, {1, 1}), 4u);
  EXPECT_EQ(n_of(second, {0, 1}), 2u);
  // The counters are shared by all segments and span the reload. Misses are the first read of each
  // segment, 2 in all; hits are {0, 0}, {1, 1} and {0, 1} read through the second searcher, 3 in
  // all. Each segment contributes one block, giving 2 entries.
  const CacheStats stats = second.store_reader(1).cache_stats();
  EXPECT_EQ(stats.cache_misses, 2u);
  EXPECT_EQ(stats.cache_hits, 3u);
  EXPECT_EQ(stats.num_entries, 2u);
}

TEST_F(SearcherTest, ReaderOfABrokenSegmentIsNotMade) {
  ASSERT_OK(index_.add_segment({doc("a", 1)}));
  ASSERT_OK_AND_ASSIGN(const Searcher searcher, index_.searcher());
  // The record file is named after the segment's id, which is also what the error is expected to
  // mention.
  const std::string store = searcher.segment_reader(0).segment_id().uuid_string() + ".store";
  ASSERT_OK(index_.index().directory().delete_file(store));
  // The missing file must be reported while the reader is being built, not at the first record
  // read.
  EXPECT_THAT(IndexReaderBuilder(index_.index()).try_into(), IsErrorWith(store));
}

TEST_F(SearcherTest, ReloadIfChangedRenewsOnlyAfterACommit) {
  ASSERT_OK(index_.add_segment({doc("a", 1)}));
  ASSERT_OK_AND_ASSIGN(
      const IndexReader reader,
      IndexReaderBuilder(index_.index()).reload_policy(ReloadPolicy::kManual).try_into());
  const uint64_t first = reader.searcher().generation().generation_id;
  testing_search::expect_value(reader.reload_if_changed(), false);
  // An unchanged generation shows that the false answer also means no new searcher was put in
  // place.
  EXPECT_EQ(reader.searcher().generation().generation_id, first);

  ASSERT_OK(index_.add_segment({doc("a", 2)}));
  testing_search::expect_value(reader.reload_if_changed(), true);
  EXPECT_EQ(reader.searcher().num_docs(), 2u);
  testing_search::expect_value(reader.reload_if_changed(), false);

  // A plain reload records the commit it shows as well.
  ASSERT_OK(index_.delete_docs(0, {0}));
  ASSERT_OK(reader.reload());
  testing_search::expect_value(reader.reload_if_changed(), false);
  EXPECT_EQ(reader.searcher().num_docs(), 1u);

  // A commit that cannot be opened fails every check until it is replaced, and the last
  // good searcher stays current meanwhile.
  ASSERT_OK(index_.add_segment({doc("a", 3)}));
  const std::string id = reader.searcher().segment_reader(0).segment_id().uuid_string();
  // Taken while the file still exists, because it is needed to learn the new segment's id and
  // could not be opened afterwards.
  ASSERT_OK_AND_ASSIGN(const Searcher broken_view, index_.searcher());
  // The segment emptied by the deletion still takes an ordinal, so the third one added is number
  // 2.
  const std::string store = broken_view.segment_reader(2).segment_id().uuid_string() + ".store";
  ASSERT_OK(index_.index().directory().delete_file(store));
  EXPECT_THAT(reader.reload_if_changed(), IsErrorWith(store));
  // Repeated on purpose: if the failed attempt had recorded the commit as seen, this second check
  // would report no change and hide the problem.
  EXPECT_THAT(reader.reload_if_changed(), IsErrorWith(store));
  EXPECT_EQ(reader.searcher().num_docs(), 1u);
  EXPECT_EQ(reader.searcher().segment_reader(0).segment_id().uuid_string(), id);
}

TEST(IndexReaderTest, ReloadIfChangedSeesACommitOfAnotherIndexHandle) {
  // Declared first so that it is destroyed last, after the index and reader that use the folder.
  testing_support::TempDir dir;
  TestFields f;
  ASSERT_OK_AND_ASSIGN(const Index index,
                       Index::create_in_dir(dir.path(), testing_search::test_schema(f)));
  ASSERT_OK_AND_ASSIGN(const IndexReader reader,
                       IndexReaderBuilder(index).reload_policy(ReloadPolicy::kManual).try_into());
  EXPECT_EQ(reader.searcher().num_docs(), 0u);
  {
    // Shares nothing with `index` but the folder, as a writer of another process would.
    ASSERT_OK_AND_ASSIGN(const Index other, Index::open_in_dir(dir.path()));
    ASSERT_OK_AND_ASSIGN(IndexWriter writer, IndexWriter::open(other, 1, 15'000'000));
    for (uint64_t n = 0; n < 3; ++n) {
      VorlaneDocument d;
      d.add_text(f.body, "a");
      d.add_u64(f.n, n);
      ASSERT_OK(writer.add_document(std::move(d)));
    }
    // The writer and its index handle go away at the end of this block, so the reader has to learn
    // of the commit from the folder.
    ASSERT_OK(writer.commit());
  }
  testing_search::expect_value(reader.reload_if_changed(), true);
  EXPECT_EQ(reader.searcher().num_docs(), 3u);
  testing_search::expect_value(reader.reload_if_changed(), false);
  // meta.json rewritten with the same commit: nothing to reopen.
  const uint64_t generation = reader.searcher().generation().generation_id;
  ASSERT_OK_AND_ASSIGN(const Bytes meta, index.directory().atomic_read("meta.json"));
  // Writes back the same bytes. A check that went by the file having been written again would
  // reopen here for nothing.
  ASSERT_OK(index.directory().atomic_write("meta.json", meta));
  testing_search::expect_value(reader.reload_if_changed(), false);
  EXPECT_EQ(reader.searcher().generation().generation_id, generation);
}

TEST_F(SearcherTest, ThreadsShareOneSearcher) {
  std::vector<VorlaneDocument> docs;
  for (uint64_t v = 0; v < 2000; ++v)
    docs.push_back(doc(v % 3 == 0 ? "a b" : "b", v));
  ASSERT_OK(index_.add_segment(std::move(docs)));
  ASSERT_OK_AND_ASSIGN(const Searcher searcher, index_.searcher());
  const TermQuery a(Term::from_field_text(f_.body, "a"), IndexRecordOption::kFreq);
  // The single-threaded answer is the reference. "a" is in the multiples of 3, the highest being
  // 1998; skipping ten leaves 1968 down to 1821.
  ASSERT_OK_AND_ASSIGN(const auto expected, searcher.search(a, by_n(50, 10)));
  std::vector<std::thread> threads;
  // Each thread writes just its own element, so no lock is needed, and the counts are read after
  // the joins.
  std::vector<int> agreed(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        const auto got = searcher.search(a, by_n(50, 10));
        // The highest id asked for is 19 * 7 + 3 = 136, well inside the 2000 documents. Mixing
        // record reads with searches puts both under concurrent use.
        const auto stored = searcher.doc(DocAddress{0, DocId(round * 7 + t)});
        if (got.ok() && *got == expected && stored.ok()) ++agreed[t];
      }
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(agreed, (std::vector<int>{20, 20, 20, 20}));
}

// Top-k by relevance, with block-max pruning, against scoring every match. Segments of
// different average lengths make the index-wide averages differ from each segment's.
TEST_F(SearcherTest, RelevanceTopDocsEqualExhaustiveScoring) {
  // The fixed seed keeps runs repeatable. Standard libraries may still draw different texts from
  // it, which does no harm because the expected ranking is computed from the same index.
  std::mt19937 rng(31);
  const char* words[] = {"w0", "w1", "w2", "w3", "w4"};
  std::discrete_distribution<int> pick({40, 25, 15, 10, 10});
  // Each length limit gives its own segment of 900 documents.
  for (const int max_len : {3, 40, 8}) {
    std::uniform_int_distribution<int> len(1, max_len);
    std::vector<VorlaneDocument> docs;
    for (int d = 0; d < 900; ++d) {
      std::string text;
      for (int k = len(rng); k > 0; --k)
        text += std::string(words[pick(rng)]) + " ";
      docs.push_back(doc(text, 0));
    }
    ASSERT_OK(index_.add_segment(std::move(docs)));
  }
  ASSERT_OK_AND_ASSIGN(const Searcher searcher, index_.searcher());
  // Builds a new query on each call, because a QueryPtr has a single owner and the unions take
  // over their clauses.
  const auto t = [&](const char* w) -> QueryPtr {
    return std::make_unique<TermQuery>(Term::from_field_text(f_.body, w), IndexRecordOption::kFreq);
  };
  std::vector<QueryPtr> queries;
  queries.push_back(t("w3"));
  queries.push_back(t("w0"));
  {
    std::vector<QueryPtr> parts;
    parts.push_back(t("w0"));
    parts.push_back(t("w3"));
    parts.push_back(t("w4"));
    queries.push_back(BooleanQuery::union_of(std::move(parts)).clone());
  }
  {
    std::vector<QueryPtr> parts;
    parts.push_back(t("w1"));
    // A clause without matches must neither add hits nor disturb the pruning of the clause beside
    // it.
    parts.push_back(t("absent"));
    queries.push_back(BooleanQuery::union_of(std::move(parts)).clone());
  }
  for (const QueryPtr& query : queries) {
    SCOPED_TRACE(query->debug_string());
    ASSERT_OK_AND_ASSIGN(auto all, searcher.search(*query, AllScoredCollector()));
    // Highest score first, ties by address, the same order the top-k collector keeps.
    std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) {
      return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    for (const size_t k : {1u, 10u, 100u}) {
      ASSERT_OK_AND_ASSIGN(const auto top, searcher.search(*query, TopDocs::with_limit(k)));
      // There may be fewer matches than k, so the expected size is the smaller of the two.
      ASSERT_EQ(top.size(), std::min(k, all.size()));
      for (size_t r = 0; r < top.size(); ++r) {
        // Sums may round differently along the two roads: compare scores closely, and
        // check that every hit really scores what it claims.
        EXPECT_NEAR(top[r].first, all[r].first, 1e-4f) << "rank " << r;
        // Looks the hit up by address, not by rank, since documents with nearly equal scores may
        // swap places between the two lists.
        const auto it = std::find_if(all.begin(), all.end(),
                                     [&](const auto& e) { return e.second == top[r].second; });
        ASSERT_NE(it, all.end());
        EXPECT_NEAR(it->first, top[r].first, 1e-4f);
      }
    }
  }
}

TEST_F(SearcherTest, UnionCountsEqualTheirMatchesWhateverTheClauseSizes) {
  // "a" is in most bodies and a few titles (some of them overlapping), "b" in a third of
  // both: one union has a dominant clause, the other does not. "c" is in a few titles
  // alone and "none" nowhere: one clause or none can match.
  std::vector<VorlaneDocument> docs;
  std::vector<bool> a_match, b_match, c_match, no_match;
  for (uint64_t d = 0; d < 3000; ++d) {
    VorlaneDocument v;
    // Every tenth body lacks "a". Documents such as 0 and 370 match through the title alone, while
    // 37 and 74 match in both fields and must be counted once: 2709 matches in all.
    const bool body_a = d % 10 != 0, title_a = d % 37 == 0;
    // "b" is never in both fields of one document, so its clauses add up to exactly 2000 matches.
    const bool body_b = d % 3 == 0, title_b = d % 3 == 1;
    const bool title_c = d % 41 == 1;
    v.add_text(f_.body, std::string(body_a ? "a " : "") + (body_b ? "b" : ""));
    v.add_text(f_.title,
               std::string(title_a ? "a " : "") + (title_b ? "b " : "") + (title_c ? "c" : ""));
    docs.push_back(std::move(v));
    a_match.push_back(body_a || title_a);
    b_match.push_back(body_b || title_b);
    c_match.push_back(title_c);
    no_match.push_back(false);
  }
  ASSERT_OK(index_.add_segment(std::move(docs)));
  auto either = [this](std::string_view word) {
    std::vector<QueryPtr> clauses;
    // No document fills kw, so each union carries at least one clause that matches nothing; for
    // "c" the title clause is the one left.
    for (const Field field : {f_.title, f_.body, f_.kw}) {
      clauses.push_back(std::make_unique<TermQuery>(Term::from_field_text(field, word),
                                                    IndexRecordOption::kBasic));
    }
    return BooleanQuery::union_of(std::move(clauses));
  };
  // The pass without deletions has to come first, because deletions stay in the index.
  for (const bool with_deletes : {false, true}) {
    if (with_deletes) {
      // Documents 37 and 74 have "a" in both fields, so a count that handles overlap and deletions
      // separately could subtract them twice.
      ASSERT_OK(index_.delete_docs(0, {0, 1, 37, 74, 2999}));
    }
    ASSERT_OK_AND_ASSIGN(const Searcher searcher, index_.searcher());
    for (const auto& [word, matches] : {std::pair{"a", a_match}, std::pair{"b", b_match},
                                        std::pair{"c", c_match}, std::pair{"none", no_match}}) {
      uint64_t expected = 0;
      for (DocId d = 0; d < matches.size(); ++d) {
        // This list must mirror the one passed to delete_docs(). The expected count is built from
        // the recorded flags, without asking the index; for "a" it falls from 2709 to 2704.
        const bool deleted = with_deletes && (d == 0 || d == 1 || d == 37 || d == 74 || d == 2999);
        expected += matches[d] && !deleted;
      }
      SCOPED_TRACE(std::string(word) + (with_deletes ? " with deletions" : ""));
      testing_search::expect_value(searcher.search(either(word), Count()), expected);
    }
  }
}

}  // namespace
}  // namespace vorlane
