#pragma once

// Latency percentiles for Google Benchmark: every iteration is timed on its own and the
// run reports the median and the 99th percentile beside the mean.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

namespace bench_support {

// The p-th percentile (0..100) of `samples` by nearest rank; 0 for no samples. Reorders
// `samples`.
inline double percentile(std::vector<double>& samples, double p) {
  if (samples.empty()) return 0;
  const double rank = std::ceil(p / 100.0 * double(samples.size()));
  const size_t index = std::min(samples.size() - 1, size_t(std::max(rank, 1.0)) - 1);
  std::nth_element(samples.begin(), samples.begin() + ptrdiff_t(index), samples.end());
  return samples[index];
}

// Calls `query` once per iteration and sets the counters "p50_us" and "p99_us" (latency
// percentiles in microseconds), "samples" (timed calls) and "hits" (what the last call
// answered: a match count or a page size). `query` returns a result of uint64_t (engine
// or program); its first error ends the benchmark with that error.
template <typename Query>
void run_timed(benchmark::State& state, Query&& query) {
  std::vector<double> micros;
  uint64_t hits = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto answer = query();
    const auto end = std::chrono::steady_clock::now();
    if (!answer.ok()) {
      state.SkipWithError(answer.error().to_string().c_str());
      return;
    }
    hits = *answer;
    micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
  }
  state.counters["samples"] = double(micros.size());
  state.counters["hits"] = double(hits);
  state.counters["p50_us"] = percentile(micros, 50);
  state.counters["p99_us"] = percentile(micros, 99);
}

}  // namespace bench_support
