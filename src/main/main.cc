#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <thread>

#include <malloc.h>

#include "main/cli.h"
#include "main/start.h"

int main(int argc, char** argv) {
  // With TZ unset, glibc checks /etc/localtime again on every local time conversion; naming
  // the zone file once lets it load the zone a single time. Listing a large archive (its
  // entries' dates) ran three times slower without this. A TZ the user set is kept.
  ::setenv("TZ", ":/etc/localtime", 0);

  // Every import runs on new threads (indexing, merging, compressing), and glibc gives
  // threads arenas of their own, up to 8 per processor; memory freed in an arena mostly
  // stays with it. A server that had imported a few archives held 30 to 50 MB that way
  // with 1 MB in use. One arena per processor is as many as can be busy at once.
  ::mallopt(M_ARENA_MAX, int(std::max(2u, std::thread::hardware_concurrency())));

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
