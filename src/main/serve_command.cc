/*
 * Hands the database over to the web server; without a configuration folder, the upload folder
 * stays the current directory.
 */
#include "main/commands.h"
#include "main/server_thread.h"
#include "main/start.h"

namespace app {

Result<void> run_command(const ServeCommand& command, Database& database) {
  ServeOptions options{command.listen, command.open};
  if (const auto config = config_dir()) options.upload_dir = *config / "fennrake" / "uploads";
  return spawn_server(std::move(database), options);
}

}  // namespace app
