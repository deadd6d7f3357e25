#include <iostream>

#include "main/cli.h"
#include "main/start.h"

int main(int argc, char** argv) {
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
