#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <spdlog/spdlog.h>

namespace vorlane {

// One logger per target ("vorlane::directory", "fennrake::db", ...). Created on first
// use with the level the current filter gives its target. Thread-safe.
std::shared_ptr<spdlog::logger> logger(std::string_view target);

// Sets the filter: comma-separated directives, each "level" (the default) or
// "target=level". A target directive applies to the target and every target below it
// ("vorlane" covers "vorlane::store"); the longest match wins. Levels: off error warn
// info debug trace. Unknown directives are ignored. Applies to existing loggers too.
void set_log_filter(std::string_view filter);

// `text` in double quotes with backslashes and quotes escaped, for log lines.
std::string quoted(std::string_view text);

}  // namespace vorlane
