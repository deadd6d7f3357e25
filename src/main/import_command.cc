#include <iostream>
#include <string>

#include "common/logging.h"
#include "input/import.h"
#include "main/commands.h"
#include "main/progress_bar.h"

namespace app {

Result<void> run_command(const ImportCommand& command, const Database& database) {
  constexpr uint64_t kBarLength = 100;
  spdlog::logger& logger = log("fennrake");
  const bool shown = stderr_is_terminal();
  for (const std::string& path : command.paths) {
    logger.info("importing {}", vorlane::quoted(path));
    ProgressBar bar(std::cerr, kBarLength, shown);
    const Result<void> imported = file_import(database, path, [&bar](float fraction) {
      bar.advance_to(bar_position(fraction, kBarLength));
    });
    bar.finish();
    // One broken archive must not keep the others out.
    if (!imported.ok()) {
      logger.warn("{}: import failed: {}", vorlane::quoted(path), imported.error().to_string());
    }
  }
  return {};
}

}  // namespace app
