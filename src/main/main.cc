#include <cstdlib>
#include <iostream>

#include "main/cli.h"
#include "main/start.h"

int main(int argc, char** argv) {
  // With TZ unset, glibc checks /etc/localtime again on every local time conversion; naming
  // the zone file once lets it load the zone a single time. Listing a large archive (its
  // entries' dates) ran three times slower without this. A TZ the user set is kept.
  ::setenv("TZ", ":/etc/localtime", 0);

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
