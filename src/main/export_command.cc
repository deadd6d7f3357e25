#include "main/commands.h"

namespace app {

Result<void> run_command(const ExportCommand&, const Database&) {
  return not_built("export");
}

}  // namespace app
