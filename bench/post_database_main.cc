// Builds (or finds) the benchmark database of FENNRAKE_BENCH_POSTS generated posts and
// prints its folder, for benchmarks that run the program itself (bench/web_bench.sh).
#include <iostream>

#include "bench/support/post_corpus.h"

int main() {
  const app::Result<std::filesystem::path> dir =
      bench_support::post_database(bench_support::post_count());
  if (!dir.ok()) {
    std::cerr << "Error: " << dir.error().debug_string() << "\n";
    return 1;
  }
  std::cout << dir->string() << "\n";
  return 0;
}
