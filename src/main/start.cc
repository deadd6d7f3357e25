#include "main/start.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <iostream>
#include <string>
#include <variant>

#include "vorlane/index/index.h"

#include "common/logging.h"
#include "db/database.h"
#include "main/commands.h"

namespace app {
namespace {

namespace fs = std::filesystem;

spdlog::logger& main_log() {
  return log("fennrake");
}

std::optional<fs::path> xdg_dir(const char* variable, const char* home_relative) {
  if (const char* value = std::getenv(variable); value != nullptr && value[0] == '/') {
    return fs::path(value);
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    return fs::path(home) / home_relative;
  }
  return std::nullopt;
}

fs::path resolve_db_dir(const Args& args) {
  return args.db_path ? fs::path(*args.db_path) : default_db_dir();
}

// Opens the database; when that fails, asks once on `in` whether to erase it, and opens
// it again whatever the answer. Only a second failure ends the program.
Result<Database> open_with_prompt(const Args& args, std::istream& in) {
  // A folder of the user's files is no database to offer erasing: stop before asking.
  APP_TRY(check_db_dir(resolve_db_dir(args)));
  auto first = Database::open(resolve_db_dir(args), true);
  if (first.ok()) return std::move(first).value();
  main_log().error("failed to open database in {}: {}",
                   vorlane::quoted(resolve_db_dir(args).string()), first.error().to_string());
  std::cout << "could not open database; do you want to delete and recreate it?\n"
            << "(!) it will forget all previously indexed content\n"
            << "(type y and press enter to erase, anything else or Ctrl-C to quit)\n"
            << "> " << std::flush;
  std::string answer;
  if (!std::getline(in, answer)) answer.clear();
  if (is_erase_confirmation(answer)) {
    if (auto erased = erase_db_dir(resolve_db_dir(args)); !erased.ok()) {
      main_log().warn("failed to clear existing db: {}", erased.error().to_string());
    }
  }
  auto second = Database::open(resolve_db_dir(args), true);
  if (second.ok()) return std::move(second).value();
  main_log().error("failed to initialize db: {}", second.error().to_string());
  return Error("no database could be opened");
}

// Runs the chosen command. The visit picks a run_command overload for each alternative, so
// a command without one does not compile.
Result<void> run_action(const Command& command, Database& database) {
  return std::visit([&](const auto& chosen) { return run_command(chosen, database); }, command);
}

}  // namespace

std::optional<fs::path> config_dir() {
  return xdg_dir("XDG_CONFIG_HOME", ".config");
}
std::optional<fs::path> data_dir() {
  return xdg_dir("XDG_DATA_HOME", ".local/share");
}

fs::path default_db_dir() {
  if (const auto config = config_dir()) {
    const fs::path old_location = *config / "fennrake" / "db";
    std::error_code ec;
    if (fs::exists(old_location, ec) && !ec) {
      main_log().debug("{} found, using as the db dir", vorlane::quoted(old_location.string()));
      return old_location;
    }
  }
  if (const auto data = data_dir()) {
    const fs::path location = *data / "fennrake" / "db";
    main_log().debug("using local data dir {}", vorlane::quoted(location.string()));
    return location;
  }
  main_log().debug("no XDG directory available, using current directory");
  return fs::path("./fennrake_db/");
}

bool is_erase_confirmation(std::string answer) {
  auto is_space = [](unsigned char c) { return std::isspace(c) != 0; };
  answer.erase(answer.begin(), std::find_if_not(answer.begin(), answer.end(), is_space));
  answer.erase(std::find_if_not(answer.rbegin(), answer.rend(), is_space).base(), answer.end());
  std::transform(answer.begin(), answer.end(), answer.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  return answer == "y";
}

Result<void> run(const Args& args, std::istream& in) {
  init_logging(args.log_level);
  main_log().info("hello");
  main_log().debug("using {}", vorlane::version_string());

  // --recreate deletes a database folder, even one too damaged to open, but never a file
  // or a folder of anything else.
  if (args.recreate) {
    APP_TRY(erase_db_dir(resolve_db_dir(args), EraseScope::kAnyFolder));
  }
  APP_TRY_ASSIGN(Database database, open_with_prompt(args, in));
  const Command command = args.command.value_or(Command(ServeCommand{std::nullopt, true}));
  return run_action(command, database);
}

}  // namespace app
