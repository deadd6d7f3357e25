#pragma once

#include <filesystem>
#include <string>

#include "common/error.h"
#include "db/database.h"
#include "main/cli.h"

// The subcommands, one function each, each in a file of its own (<name>_command.cc). The
// entry point runs the one the command line chose with the database it opened; adding a
// command to `Command` without its run_command here does not compile.
namespace app {

// Imports each path in turn with a progress bar of its own. A path that fails is logged
// ("<path>: import failed: <error>") and the next one goes on. Ends with one summary line
// per path on standard error, then fails ("<n> of <m> archives could not be imported")
// when any path failed, so that scripts see it in the exit status.
Result<void> run_command(const ImportCommand& command, const Database& database);

// Prints the stored record of each match of the query, newest first, one per line (an
// empty line for a post without a text record), at most 10000 of them; when that cuts
// the answer, standard error says so. A query that fails is logged ("search failed:
// <error>") and is no error. The options for scripts choose the page (--limit, --offset),
// the order (--sort), JSON lines (--json) or only the number of matches (--count); with
// any of them, a failed query is the command's error.
Result<void> run_command(const SearchCommand& command, const Database& database);

// The web service on the --listen address or the fallback addresses, with the browser
// when --open is given; returns when the server ends. Fails when no address can be used.
Result<void> run_command(const ServeCommand& command, Database& database);

// cli_export to the command's path.
Result<void> run_command(const ExportCommand& command, const Database& database);

// Writes the export archive of the database (app/export.h) to `path`, replacing any file
// there; a symbolic link is followed and the file it names replaced, the link kept. The
// archive is written beside that file under a temporary name and renamed onto it once
// complete, so a failed export leaves it as it was. Fails, touching nothing, when the
// target exists and is not a regular file ("refusing to replace <path>: it is not a
// regular file"), with the operating system's error when the file cannot be made, or
// with the export's error.
Result<void> cli_export(const Database& database, const std::filesystem::path& path);

// Copies the running program to the --prefix folder (default ~/.local/bin) and writes a
// desktop entry and the icon under the XDG data folder, printing each path; with
// --uninstall removes those three files again.
Result<void> run_command(const InstallCommand& command, const Database& database);

// The error of a command this build does not have yet.
inline Error not_built(const std::string& what) {
  return Error(what + " is not available in this build yet");
}

}  // namespace app
