/*
 * Imports the archives named on the command line into the database one after another, each with
 * its own progress bar. A failed archive is logged and counted while the loop goes on. The
 * summaries are held back until the last import has ended and then go to standard error together,
 * and a single failure is enough to make the whole command return an error.
 */
#include <iostream>
#include <string>
#include <vector>

#include "common/logging.h"
#include "input/import.h"
#include "main/commands.h"
#include "main/progress_bar.h"

namespace app {
namespace {

std::string count_of(uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// One line that a script or a reader can take in at a glance.
std::string summary_line(const std::string& path, const Result<ImportSummary>& imported) {
  if (!imported.ok()) {
    return vorlane::quoted(path) + ": failed, nothing added (" + imported.error().to_string() + ")";
  }
  const ImportSummary& s = *imported;
  return vorlane::quoted(path) + ": " + added_kinds_text(s) + " added, " +
         std::to_string(s.present) + " already present, " + std::to_string(s.skipped) +
         " skipped with a warning; " + count_of(s.attachments, "attachment", "attachments") +
         " stored; " + std::to_string(s.missing_media) + " media missing from the archive";
}

}  // namespace

Result<void> run_command(const ImportCommand& command, const Database& database) {
  spdlog::logger& logger = log("fennrake");
  // Declared outside the loop so that it outlives each bar, which keeps a plain pointer to its
  // line. That pointer is null when standard error is no terminal, and the bars then draw nothing.
  TerminalStatus status;
  std::vector<std::string> summaries;
  size_t failed = 0;
  for (const std::string& path : command.paths) {
    logger.info("importing {}", vorlane::quoted(path));
    ProgressBar bar(status.line(), path);
    const Result<ImportSummary> imported = file_import(database, path, bar);
    if (imported.ok())
      bar.finish();
    else
      bar.fail(imported.error().to_string());
    // One broken archive must not keep the others out.
    if (!imported.ok()) {
      ++failed;
      logger.warn("{}: import failed: {}", vorlane::quoted(path), imported.error().to_string());
    }
    summaries.push_back(summary_line(path, imported));
  }
  for (const std::string& line : summaries)
    std::cerr << line << "\n";
  std::cerr << std::flush;
  // One bad archive out of three gives "1 of 3 archives could not be imported", although the other
  // two were imported.
  if (failed > 0) {
    return Error(std::to_string(failed) + " of " + std::to_string(command.paths.size()) +
                 " archives could not be imported");
  }
  return {};
}

}  // namespace app
