#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/version.h"

namespace app {

inline constexpr const char* kVersion = kAppVersion;

struct ImportCommand {
  std::vector<std::string> paths;
  bool recount = false;  // accepted for compatibility; has no effect
};
struct SearchCommand {
  std::string query;
};
struct ServeCommand {
  std::optional<std::string> listen;
  bool open = false;
};
struct InstallCommand {
  std::optional<std::string> prefix;
};
struct ExportCommand {
  std::string path;
};
using Command =
    std::variant<ImportCommand, SearchCommand, ServeCommand, InstallCommand, ExportCommand>;

// The parsed command line. Values are taken verbatim, never validated here.
struct Args {
  std::optional<std::string> db_path;  // --db-path, else FR_DB_PATH
  std::string log_level = "info";
  bool recreate = false;
  std::optional<Command> command;  // none: serve with the browser
};

// What parsing decided: either arguments to run with, or text to print and an exit code
// (help and version on standard output with 0; usage errors on standard error with 1).
struct ParseOutcome {
  std::optional<Args> args;
  int exit_code = 0;
  std::string out;
  std::string err;
};

// Parses argv (argv[0] is the program). Reads FR_DB_PATH from the environment.
ParseOutcome parse_args(int argc, const char* const* argv);

}  // namespace app
