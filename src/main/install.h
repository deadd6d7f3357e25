#pragma once

#include <optional>
#include <string>
#include <string_view>

// The freedesktop side of `fennrake install`: the desktop entry that puts fennrake in the
// desktop's application menu.
namespace app {

// The value of a desktop entry's Exec key that runs `program` with no arguments: the path
// in double quotes with `"`, `` ` ``, `$` and `\` escaped, then every `\` doubled for the
// string-value level and every `%` doubled so that no field code is read. Nothing when
// the path holds a control character, which a desktop entry cannot carry.
std::optional<std::string> desktop_exec_value(std::string_view program);

// The whole desktop entry file for the given Exec value.
std::string desktop_entry(std::string_view exec_value);

}  // namespace app
