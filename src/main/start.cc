#include "main/start.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <iostream>
#include <string>

#include "vorlane/index/index.h"

#include "common/logging.h"
#include "db/database.h"
#include "db/schema.h"
#include "input/import.h"
#include "main/progress_bar.h"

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

// Step 5: --recreate deletes whatever folder is there (never a file).
Result<void> wipe_for_recreate(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_directory(path, ec)) return {};
  main_log().warn("clearing db at {}", vorlane::quoted(path.string()));
  fs::remove_all(path, ec);
  if (ec) return Error(ec.message());
  return {};
}

// Steps 6 and 7: open, and when that fails ask once whether to erase and retry.
Result<Database> open_with_prompt(const Args& args, std::istream& in) {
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

Result<void> not_built(const std::string& what) {
  return Error(what + " is not available in this build yet");
}

// Imports each path in turn with a progress bar of its own; a path that fails is only
// logged, so one broken archive does not keep the others out.
Result<void> import_action(const Database& database, const ImportCommand& command) {
  constexpr uint64_t kBarLength = 100;
  const bool shown = stderr_is_terminal();
  for (const std::string& path : command.paths) {
    main_log().info("importing {}", vorlane::quoted(path));
    ProgressBar bar(std::cerr, kBarLength, shown);
    Result<void> imported = file_import(database, path, [&bar](float fraction) {
      bar.advance_to(bar_position(fraction, kBarLength));
    });
    bar.finish();
    if (!imported.ok()) {
      main_log().warn("{}: import failed: {}", vorlane::quoted(path), imported.error().to_string());
    }
  }
  return {};
}

// Prints the record of each match, newest first; a query that fails is only logged.
Result<void> search_action(const Database& database, const std::string& query) {
  main_log().info("searching for {}", vorlane::quoted(query));
  auto result = database.search(query, 0, 10000, Sort{});
  if (!result.ok()) {
    main_log().warn("search failed: {}", result.error().to_string());
    return {};
  }
  const vorlane::Field source = schema().source;
  for (const vorlane::VorlaneDocument& post : result->posts) {
    const vorlane::OwnedValue* value = post.get_first(source);
    const std::string* text = value != nullptr ? value->as_str() : nullptr;
    std::cout << (text != nullptr ? *text : std::string()) << "\n";
  }
  std::cout << std::flush;
  return {};
}

Result<void> run_action(const Command& command, const Database& database) {
  return std::visit(
      [&](const auto& cmd) -> Result<void> {
        using T = std::decay_t<decltype(cmd)>;
        if constexpr (std::is_same_v<T, ImportCommand>) {
          return import_action(database, cmd);
        } else if constexpr (std::is_same_v<T, SearchCommand>) {
          return search_action(database, cmd.query);
        } else if constexpr (std::is_same_v<T, ServeCommand>) {
          return not_built("the web service");
        } else if constexpr (std::is_same_v<T, InstallCommand>) {
          const std::string target = cmd.prefix.value_or("./");
          main_log().info("installing to {}", vorlane::quoted(target));
          return Error("pick an executable dir");
        } else {
          return not_built("export");
        }
      },
      command);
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

  if (args.recreate) {
    if (auto wiped = wipe_for_recreate(resolve_db_dir(args)); !wiped.ok()) return wiped;
  }
  auto database = open_with_prompt(args, in);
  if (!database.ok()) return std::move(database).error();
  const Command command = args.command.value_or(Command(ServeCommand{std::nullopt, true}));
  return run_action(command, std::move(database).value());
}

}  // namespace app
