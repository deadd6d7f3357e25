#include <iostream>
#include <string>

#include "common/logging.h"
#include "db/schema.h"
#include "main/commands.h"

namespace app {

Result<void> run_command(const SearchCommand& command, const Database& database) {
  constexpr uint64_t kLimit = 10000;
  spdlog::logger& logger = log("fennrake");
  logger.info("searching for {}", vorlane::quoted(command.query));
  const Result<SearchResult> result = database.search(command.query, 0, kLimit, Sort{});
  if (!result.ok()) {
    logger.warn("search failed: {}", result.error().to_string());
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

}  // namespace app
