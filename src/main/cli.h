#pragma once

#include <cstdint>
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
  // The options for scripts. Giving any of them also makes a failed search an error
  // (status 1) instead of a logged warning.
  bool json = false;              // --json: one JSON object per post
  std::optional<uint64_t> limit;  // --limit N (N >= 1)
  std::optional<uint64_t> offset;
  std::optional<std::string> sort;   // one of the four names of Sort
  bool count = false;                // --count: only the number of matches
  std::optional<std::string> scope;  // --scope: one of the names of Scope
  // --format: "raw" (the stored records), "json" (as --json) or "text" (a line for people).
  std::optional<std::string> format;

  bool for_scripts() const { return json || limit || offset || sort || count || scope || format; }
};
struct ServeCommand {
  std::optional<std::string> listen;
  bool open = false;
};
struct InstallCommand {
  std::optional<std::string> prefix;
  bool uninstall = false;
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
