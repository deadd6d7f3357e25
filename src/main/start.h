#pragma once

#include <filesystem>
#include <istream>
#include <optional>

#include "common/error.h"
#include "main/cli.h"

namespace app {

// Where the database lives when neither --db-path nor FR_DB_PATH says: an existing
// "fennrake/db" under the configuration folder (older versions kept it there), else
// "fennrake/db" under the local data folder, else "./fennrake_db/".
std::filesystem::path default_db_dir();

// The per-user folders: $XDG_CONFIG_HOME (else ~/.config) and $XDG_DATA_HOME (else
// ~/.local/share); nothing when neither the variable nor HOME gives an absolute path.
std::optional<std::filesystem::path> config_dir();
std::optional<std::filesystem::path> data_dir();

// True when the answer to the erase prompt means yes: exactly "y" after trimming white
// space and lower-casing.
bool is_erase_confirmation(std::string answer);

// Start-up after parsing: logging, the database folder, --recreate, opening the
// database (with the erase prompt on `in`), then the action. Returns the action's error.
Result<void> run(const Args& args, std::istream& in);

}  // namespace app
