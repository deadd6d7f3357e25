#include <string>

#include "common/logging.h"
#include "main/commands.h"

namespace app {

Result<void> run_command(const InstallCommand& command, const Database&) {
  const std::string target = command.prefix.value_or("./");
  log("fennrake").info("installing to {}", vorlane::quoted(target));
  return Error("pick an executable dir");
}

}  // namespace app
