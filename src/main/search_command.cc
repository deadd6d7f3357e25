#include <iostream>
#include <string>

#include <unistd.h>

#include "common/logging.h"
#include "db/post_json.h"
#include "db/schema.h"
#include "main/commands.h"
#include "main/post_line.h"
#include "main/terminal_text.h"

namespace app {
namespace {

// The most posts printed when --limit does not say.
constexpr uint64_t kDefaultLimit = 10000;

}  // namespace

Result<void> run_command(const SearchCommand& command, const Database& database) {
  spdlog::logger& logger = log("fennrake");
  logger.info("searching for {}", vorlane::quoted(command.query));
  // The command line offers only the scope names, so any name here is one of them.
  const Scope scope = scope_from_str(command.scope.value_or("posts")).value_or(Scope::kPosts);
  if (command.count) {
    APP_TRY_ASSIGN(const uint64_t total, database.count(command.query, scope));
    std::cout << total << "\n" << std::flush;
    return {};
  }
  const uint64_t limit = command.limit.value_or(kDefaultLimit);
  const uint64_t offset = command.offset.value_or(0);
  const Sort sort = Sort::from_str(command.sort.value_or("time"));
  Result<SearchResult> result = database.search(command.query, offset, limit, sort, scope);
  if (!result.ok()) {
    // Scripts ask with options and need to tell a bad query from no match; the bare
    // command has always only warned.
    if (command.for_scripts()) return std::move(result).error();
    logger.warn("search failed: {}", result.error().to_string());
    return {};
  }
  const vorlane::Field source = schema().source;
  const std::string format = command.json ? "json" : command.format.value_or("raw");
  const std::optional<size_t> width = text_columns(STDOUT_FILENO);
  for (const vorlane::VorlaneDocument& post : result->posts) {
    if (format == "text") {
      std::cout << post_text_line(post, width) << "\n";
      continue;
    }
    if (format == "json") {
      std::cout << post_json_line(post, command.scope.has_value()) << "\n";
      continue;
    }
    const vorlane::OwnedValue* value = post.get_first(source);
    const std::string* text = value != nullptr ? value->as_str() : nullptr;
    std::cout << (text != nullptr ? *text : std::string()) << "\n";
  }
  std::cout << std::flush;
  if (!command.limit && result->posts.size() == kDefaultLimit &&
      offset + kDefaultLimit < result->total) {
    std::cerr << "showing " << kDefaultLimit << " of " << result->total << " posts; use --limit\n";
  }
  return {};
}

}  // namespace app
