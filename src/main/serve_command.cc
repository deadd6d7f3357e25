#include "main/commands.h"

namespace app {

Result<void> run_command(const ServeCommand&, Database&) {
  return not_built("the web service");
}

}  // namespace app
