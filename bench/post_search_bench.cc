// Post search through the program's database layer over the generated post database
// (FENNRAKE_BENCH_POSTS posts, a million by default), as the web interface calls it:
// pages 1 and 400 of 25 in each order for every post and for a one-word query, page 1 of a
// rare word, two words, a phrase and a word in a time range, the daily
// counts of every post and of a narrow query, and the ids of all posts. Each call opens a
// searcher over the last commit, parses the query, ranks, counts and reads the stored
// posts of the page; BM_OpenSearcher times the opening alone. Reports p50_us and p99_us.

#include <cstdint>
#include <optional>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/support/latency.h"
#include "bench/support/post_corpus.h"
#include "db/database.h"
#include "db/types.h"

namespace app {
namespace {

constexpr uint64_t kPageSize = 25;

// The database, opened on first use; `error` when that failed.
struct Opened {
  std::optional<Database> database;
  std::string error;
};

const Opened& opened() {
  static const Opened* const kOpened = [] {
    auto* o = new Opened;
    auto dir = bench_support::post_database(bench_support::post_count());
    if (!dir.ok()) {
      o->error = dir.error().to_string();
      return o;
    }
    auto database = Database::open(*dir, false);
    if (!database.ok()) {
      o->error = database.error().to_string();
      return o;
    }
    o->database.emplace(std::move(database).value());
    return o;
  }();
  return *kOpened;
}

// The database, or null after skipping the benchmark with the reason.
const Database* database(benchmark::State& state) {
  const Opened& o = opened();
  if (!o.database) state.SkipWithError(o.error.c_str());
  return o.database ? &*o.database : nullptr;
}

void run_search(benchmark::State& state, const std::string& query, Sort sort, uint64_t page) {
  const Database* db = database(state);
  if (db == nullptr) return;
  bench_support::run_timed(state, [&]() -> Result<uint64_t> {
    auto result = db->search(query, (page - 1) * kPageSize, kPageSize, sort);
    if (!result.ok()) return std::move(result).error();
    return result->total;
  });
}

void run_counts(benchmark::State& state, const std::string& query) {
  const Database* db = database(state);
  if (db == nullptr) return;
  bench_support::run_timed(state, [&]() -> Result<uint64_t> {
    auto days = db->query_counts(query);
    if (!days.ok()) return std::move(days).error();
    return uint64_t(days->size());
  });
}

void BM_Ids(benchmark::State& state) {
  const Database* db = database(state);
  if (db == nullptr) return;
  bench_support::run_timed(state, [&]() -> Result<uint64_t> {
    auto ids = db->ids();
    if (!ids.ok()) return std::move(ids).error();
    return uint64_t(ids->size());
  });
}
BENCHMARK(BM_Ids)->Unit(benchmark::kMillisecond)->UseRealTime();

// The part of every call above that does not depend on the query: a searcher over the
// last commit.
void BM_OpenSearcher(benchmark::State& state) {
  const Database* db = database(state);
  if (db == nullptr) return;
  bench_support::run_timed(state, [&]() -> Result<uint64_t> {
    auto searcher = db->open_searcher();
    if (!searcher.ok()) return std::move(searcher).error();
    return uint64_t(searcher->segment_readers().size());
  });
}
BENCHMARK(BM_OpenSearcher)->Unit(benchmark::kMillisecond)->UseRealTime();

const bool kRegistered = [] {
  const bench_support::ProbeWords& words = bench_support::probe_words();
  const std::pair<const char*, std::string> queries[] = {{"all", ""}, {"term", words.frequent}};
  for (const auto& [name, text] : queries) {
    for (const char* order : {"time", "time_asc", "media", "media_asc"}) {
      for (const uint64_t page : {uint64_t(1), uint64_t(400)}) {
        const std::string bench_name =
            std::string("BM_Search/") + name + "/" + order + "/page" + std::to_string(page);
        const Sort sort = Sort::from_str(order);
        benchmark::RegisterBenchmark(bench_name.c_str(),
                                     [query = text, sort, page](benchmark::State& state) {
                                       run_search(state, query, sort, page);
                                     })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
      }
    }
  }
  // The query classes of the side-by-side comparison, as a user types them: newest first,
  // page 1.
  const std::pair<const char*, std::string> classes[] = {
      {"rare", words.rare},
      {"and2", words.medium_a + " " + words.medium_b},
      {"phrase2", "\"" + words.phrase_first + " " + words.phrase_second + "\""},
      {"term_range", words.medium_a + " timeu:[20150101000000000 TO 20160101000000000]"}};
  for (const auto& [name, text] : classes) {
    benchmark::RegisterBenchmark(
        (std::string("BM_Search/") + name + "/time/page1").c_str(),
        [query = text](benchmark::State& state) { run_search(state, query, Sort{}, 1); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  const std::pair<const char*, std::string> counted[] = {{"all", ""},
                                                         {"selective", words.selective}};
  for (const auto& [name, text] : counted) {
    benchmark::RegisterBenchmark(
        (std::string("BM_QueryCounts/") + name).c_str(),
        [query = text](benchmark::State& state) { run_counts(state, query); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  return true;
}();

}  // namespace
}  // namespace app
