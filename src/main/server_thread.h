#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "common/error.h"
#include "db/database.h"

// `fennrake serve` from the command line: the web server on a thread of its own, and the
// page opened in a browser once the server listens.
namespace app {

// The options of `fennrake serve`.
struct ServeOptions {
  std::optional<std::string> listen;       // "host:port" tried before the fallback addresses
  bool open = false;                       // open the page in a browser once the server listens
  std::filesystem::path upload_dir = ".";  // where uploaded archives wait for their import
};

// `fennrake serve`: makes the application state from `database`, runs serve() on a thread
// named "server", opens the browser once the server URL is published (with `open`), and
// waits for the server thread. Fails with "failed to start side web server thread", with
// "web server failed to start" when the server ends before it listens (with `open`), or
// with the server's own failure ("failed to start the web server" and its cause).
Result<void> spawn_server(Database database, const ServeOptions& options);

}  // namespace app
