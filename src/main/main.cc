#include <cstdlib>
#include <iostream>

#include <malloc.h>

#include "main/cli.h"
#include "main/start.h"

namespace {

// glibc's own starting value for both thresholds.
constexpr int kMallocThresholdBytes = 128 * 1024;

}  // namespace

int main(int argc, char** argv) {
  // With TZ unset, glibc checks /etc/localtime again on every local time conversion; naming
  // the zone file once lets it load the zone a single time. Listing a large archive (its
  // entries' dates) ran three times slower without this. A TZ the user set is kept.
  ::setenv("TZ", ":/etc/localtime", 0);

  // Every import runs on new threads (indexing, merging, compressing), which take memory
  // from glibc's per-thread arenas. Once a large block has been freed, glibc raises its
  // trim threshold as far as 64 MB, and the free space at the top of those arenas was then
  // never given back: a server that had imported a few archives kept 30 to 60 MB it no
  // longer used (1 MB in use). Fixed thresholds keep glibc from raising them, so freed
  // memory goes back to the system after each import.
  ::mallopt(M_MMAP_THRESHOLD, kMallocThresholdBytes);
  ::mallopt(M_TRIM_THRESHOLD, kMallocThresholdBytes);

  app::ParseOutcome parsed = app::parse_args(argc, argv);
  if (!parsed.args) {
    std::cout << parsed.out;
    std::cerr << parsed.err;
    return parsed.exit_code;
  }
  const app::Result<void> result = app::run(*parsed.args, std::cin);
  if (!result.ok()) {
    std::cerr << "Error: " << result.error().debug_string() << "\n";
    return 1;
  }
  return 0;
}
