#include "main/commands.h"
#include "web/server.h"

namespace app {

Result<void> run_command(const ServeCommand& command, Database& database) {
  return spawn_server(std::move(database), ServeOptions{command.listen, command.open});
}

}  // namespace app
