// Engine search latency over the generated post database (FENNRAKE_BENCH_POSTS posts, a
// million by default): a frequent term, a rare term, two terms that must both match, a
// phrase, a year of timeu (fast-field column) and of time (term dictionary), and every
// post. Each query is counted and ranked newest first by a custom score read from the timeu
// column, at offset 0 and at offset 10000 (25 posts). Reports p50_us and p99_us.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "vorlane/collector/count.h"
#include "vorlane/collector/top_docs.h"
#include "vorlane/columnar/column.h"
#include "vorlane/index/index.h"
#include "vorlane/query/all_query.h"
#include "vorlane/query/boolean_query.h"
#include "vorlane/query/phrase_query.h"
#include "vorlane/query/range_query.h"
#include "vorlane/query/term_query.h"
#include "vorlane/reader/index_reader.h"
#include "vorlane/reader/searcher.h"

#include "bench/support/latency.h"
#include "bench/support/post_corpus.h"
#include "db/schema.h"

namespace vorlane {
namespace {

// 2018-01-01T00:00:00Z and 2019-01-01T00:00:00Z: a tenth of the posts lie between.
constexpr int64_t kRangeFromSecs = 1'514'764'800;
constexpr int64_t kRangeToSecs = 1'546'300'800;
// Decimal digits in the order YYYYMMDDHHMMSSmmm: 20'180'101'000'000'000 reads as 2018-01-01
// 00:00:00.000, the same instant as kRangeFromSecs. A change to one pair of bounds must be made in
// the other too, or the two range cases stop covering the same year.
constexpr uint64_t kRangeFromTimeu = 20'180'101'000'000'000;
constexpr uint64_t kRangeToTimeu = 20'190'101'000'000'000;

constexpr size_t kPageSize = 25;
// A page at this offset holds the hits ranked 10,001 to 10,025. A query with 10,000 matches or
// fewer gives an empty page, which still counts as a successful run.
constexpr size_t kDeepOffset = 10'000;

// The searcher over the post database, opened on first use; `error` when that failed.
struct Engine {
  std::optional<Searcher> searcher;
  std::string error;
};

const Engine& engine() {
  // The first call opens the database and later calls reuse the result. A failure is kept as well,
  // so nothing is retried and each benchmark that asks is skipped with the same message. The
  // object is never deleted, so no destructor runs at exit.
  static const Engine* const kEngine = [] {
    auto* e = new Engine;
    auto dir = bench_support::post_database(bench_support::post_count());
    if (!dir.ok()) {
      e->error = dir.error().to_string();
      return e;
    }
    auto index = Index::open_in_dir(*dir);
    if (!index.ok()) {
      e->error = index.error().to_string();
      return e;
    }
    auto reader = IndexReaderBuilder(*index).reload_policy(ReloadPolicy::kManual).try_into();
    if (!reader.ok()) {
      e->error = reader.error().to_string();
      return e;
    }
    // The index and the reader are locals of this lambda and end with it. Only the searcher is
    // kept, and the benchmarks all share it.
    e->searcher = reader->searcher();
    return e;
  }();
  return *kEngine;
}

enum class QueryKind {
  kFrequentTerm,
  kRareTerm,
  kTwoTerms,
  kPhrase,
  kRangeTimeu,
  kRangeTime,
  kAll
};

struct QueryCase {
  QueryKind kind;
  const char* name;
};

// Each row becomes three benchmarks, so seven rows register 21. A new kind needs an enumerator, a
// case in make_query and a row here.
constexpr QueryCase kQueries[] = {
    {QueryKind::kFrequentTerm, "frequent_term"},
    {QueryKind::kRareTerm, "rare_term"},
    {QueryKind::kTwoTerms, "two_terms_and"},
    {QueryKind::kPhrase, "phrase"},
    {QueryKind::kRangeTimeu, "range_timeu"},
    {QueryKind::kRangeTime, "range_time"},
    {QueryKind::kAll, "all"},
};

QueryPtr body_term(std::string_view word) {
  return std::make_unique<TermQuery>(Term::from_field_text(app::schema().body, word),
                                     IndexRecordOption::kFreq);
}

// The callers build the query before they hand over the timed closure, so choosing words and
// constructing terms stays out of the latencies.
QueryPtr make_query(QueryKind kind) {
  const bench_support::ProbeWords& words = bench_support::probe_words();
  switch (kind) {
    case QueryKind::kFrequentTerm:
      return body_term(words.frequent);
    case QueryKind::kRareTerm:
      return body_term(words.rare);
    case QueryKind::kTwoTerms: {
      std::vector<QueryPtr> both;
      both.push_back(body_term(words.medium_a));
      both.push_back(body_term(words.medium_b));
      return std::make_unique<BooleanQuery>(BooleanQuery::intersection(std::move(both)));
    }
    case QueryKind::kPhrase:
      return std::make_unique<PhraseQuery>(
          std::vector<Term>{Term::from_field_text(app::schema().body, words.phrase_first),
                            Term::from_field_text(app::schema().body, words.phrase_second)});
    case QueryKind::kRangeTimeu:
      return std::make_unique<RangeQuery>(
          RangeQuery::new_u64("timeu", kRangeFromTimeu, kRangeToTimeu));
    case QueryKind::kRangeTime:
      return std::make_unique<RangeQuery>(
          RangeQuery::new_date("time", DateTime::from_timestamp_secs(kRangeFromSecs),
                               DateTime::from_timestamp_secs(kRangeToSecs)));
    case QueryKind::kAll:
      return std::make_unique<AllQuery>();
  }
  // Reached only when `kind` holds none of the enumerators. A new enumerator without its own case
  // would silently measure the query for every post.
  return std::make_unique<AllQuery>();
}

// The ranking of the program's default order: the post's timeu, newest first.
struct TimeScore {
  Column<uint64_t> column;
  // A post without a timeu scores 0, which ranks it behind every dated post.
  uint64_t operator()(DocId doc) const { return column.first_or_default(doc, 0); }
};

// Takes one segment's reader, so the column it returns belongs to that segment and the scorer must
// be given that segment's document ids. If the column cannot be opened, the error is returned in
// place of a scorer.
Result<TimeScore> time_score(const SegmentReader& reader) {
  VL_TRY_ASSIGN(Column<uint64_t> column, reader.fast_fields().u64("timeu"));
  return TimeScore{std::move(column)};
}

void run_count(benchmark::State& state, QueryKind kind) {
  const Engine& e = engine();
  if (!e.searcher) {
    // The return must follow, because SkipWithError does not leave the function and the code below
    // dereferences the searcher.
    state.SkipWithError(e.error.c_str());
    return;
  }
  const QueryPtr query = make_query(kind);
  bench_support::run_timed(state, [&] { return e.searcher->search(*query, Count()); });
}

void run_top(benchmark::State& state, QueryKind kind, size_t offset) {
  const Engine& e = engine();
  if (!e.searcher) {
    state.SkipWithError(e.error.c_str());
    return;
  }
  const QueryPtr query = make_query(kind);
  // Built once and captured by reference, so the timed closure covers the search and reading the
  // page size, but not the collector's setup.
  const auto collector = TopDocs::with_limit(kPageSize).and_offset(offset).custom_score(time_score);
  // The return type is spelled out because the body returns both an error, from inside the macro,
  // and a plain count, and the two would not deduce to one type.
  bench_support::run_timed(state, [&]() -> Result<uint64_t> {
    VL_TRY_ASSIGN(const auto page, e.searcher->search(*query, collector));
    return uint64_t(page.size());
  });
}

// Initializing this constant registers the benchmarks before main runs. It does not open the
// database, which waits until a benchmark body calls engine().
const bool kRegistered = [] {
  for (const QueryCase& q : kQueries) {
    const std::string prefix = std::string("BM_EngineSearch/") + q.name;
    // The registered closures run long after this loop has ended, so they capture a copy of the
    // kind.
    const QueryKind kind = q.kind;
    benchmark::RegisterBenchmark((prefix + "/count").c_str(),
                                 [kind](benchmark::State& state) { run_count(state, kind); })
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark((prefix + "/top25_by_time/offset0").c_str(),
                                 [kind](benchmark::State& state) { run_top(state, kind, 0); })
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(
        (prefix + "/top25_by_time/offset10000").c_str(),
        [kind](benchmark::State& state) { run_top(state, kind, kDeepOffset); })
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
  }
  return true;
}();

}  // namespace
}  // namespace vorlane
