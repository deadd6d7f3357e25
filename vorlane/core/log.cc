/*
 * Hands out named spdlog loggers that share one distributing sink, and works out their levels from
 * a list of target prefixes. Looking up or creating a logger, parsing a filter and swapping the
 * sink happen under the registry's mutex. A new filter sets the levels of existing loggers at
 * once, while a logger made later gets its level when it is created. Swapping the sink changes
 * what the distributing sink holds, so loggers already handed out need no update.
 */
#include "vorlane/core/log.h"

#include <cctype>
#include <map>
#include <mutex>
#include <vector>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include "vorlane/core/log_sink.h"

namespace vorlane {
namespace {

struct Registry {
  std::mutex mu;
  // Every logger writes here; it passes lines on to the one sink it holds, which
  // replace_log_sink swaps while loggers keep logging.
  std::shared_ptr<spdlog::sinks::dist_sink_mt> sink;                            // Guarded by mu.
  // The transparent std::less<> lets logger() search with a string_view without building a string.
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;  // Guarded by mu.
  // Kept in filter order, because level_for() lets the later of two equal prefixes win.
  std::vector<std::pair<std::string, spdlog::level::level_enum>> directives;    // Guarded by mu.
  spdlog::level::level_enum default_level = spdlog::level::info;                // Guarded by mu.
};

// The registry is built once, on the first call, and is not deleted, so code that logs during
// static destruction still finds it.
Registry& registry() {
  static Registry* r = [] {
    auto* reg = new Registry();
    auto terminal = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
    // The pattern prints a literal Z after the time, so the formatter must use UTC; spdlog's
    // default is local time.
    terminal->set_formatter(std::make_unique<spdlog::pattern_formatter>(
        "%Y-%m-%dT%H:%M:%S.%fZ %^%5l%$ %n: %v", spdlog::pattern_time_type::utc));
    reg->sink = std::make_shared<spdlog::sinks::dist_sink_mt>();
    reg->sink->add_sink(terminal);
    return reg;
  }();
  return *r;
}

// Ignores case, and leaves `out` untouched when it returns false.
bool parse_level(std::string_view text, spdlog::level::level_enum& out) {
  static const std::pair<std::string_view, spdlog::level::level_enum> kLevels[] = {
      {"off", spdlog::level::off},     {"error", spdlog::level::err},
      {"warn", spdlog::level::warn},   {"info", spdlog::level::info},
      {"debug", spdlog::level::debug}, {"trace", spdlog::level::trace},
  };
  std::string lower(text);
  // The cast is needed because std::tolower is undefined for negative values other than EOF, which
  // a signed char can hold.
  for (char& c : lower)
    c = char(std::tolower(static_cast<unsigned char>(c)));
  for (const auto& [name, level] : kLevels) {
    if (lower == name) {
      out = level;
      return true;
    }
  }
  return false;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
    s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
    s.remove_suffix(1);
  return s;
}

// Matches whole path parts: "vorlane" covers "vorlane" and "vorlane::store" but not "vorlanes". A
// target shorter than the prefix fails the first comparison, so the second substr() starts within
// the target.
bool target_matches(std::string_view target, std::string_view prefix) {
  if (target.substr(0, prefix.size()) != prefix) return false;
  return target.size() == prefix.size() || target.substr(prefix.size(), 2) == "::";
}

spdlog::level::level_enum level_for(const Registry& reg, std::string_view target) {
  size_t best = 0;
  spdlog::level::level_enum level = reg.default_level;
  for (const auto& [prefix, lvl] : reg.directives) {
    // With "a=warn,a::b=debug", target "a::b::c" gets debug and "a::x" gets warn. The >= makes the
    // last of several equal prefixes win, and also lets a prefix of length 0 count.
    if (target_matches(target, prefix) && prefix.size() >= best) {
      best = prefix.size();
      level = lvl;
    }
  }
  return level;
}

}  // namespace

std::shared_ptr<spdlog::logger> logger(std::string_view target) {
  Registry& reg = registry();
  // Held from the search to the insertion, so two threads asking for a new target get the same
  // logger.
  std::scoped_lock lock(reg.mu);
  if (auto it = reg.loggers.find(target); it != reg.loggers.end()) {
    return it->second;
  }
  auto lg = std::make_shared<spdlog::logger>(std::string(target), reg.sink);
  lg->set_level(level_for(reg, target));
  reg.loggers.emplace(std::string(target), lg);
  return lg;
}

std::shared_ptr<spdlog::sinks::sink> replace_log_sink(std::shared_ptr<spdlog::sinks::sink> sink) {
  Registry& reg = registry();
  std::scoped_lock lock(reg.mu);
  // This has to be a copy taken before set_sinks(), which overwrites the list that sinks() refers
  // to.
  std::vector<std::shared_ptr<spdlog::sinks::sink>> old = reg.sink->sinks();
  reg.sink->set_sinks({std::move(sink)});
  return old.empty() ? nullptr : old.front();
}

std::shared_ptr<spdlog::sinks::sink> log_sink() {
  Registry& reg = registry();
  std::scoped_lock lock(reg.mu);
  const std::vector<std::shared_ptr<spdlog::sinks::sink>>& sinks = reg.sink->sinks();
  return sinks.empty() ? nullptr : sinks.front();
}

void set_log_filter(std::string_view filter) {
  Registry& reg = registry();
  std::scoped_lock lock(reg.mu);
  // A filter replaces the previous one instead of adding to it, so an empty filter puts the
  // loggers back to info.
  reg.directives.clear();
  reg.default_level = spdlog::level::info;
  while (!filter.empty()) {
    const size_t comma = filter.find(',');
    std::string_view directive = trim(filter.substr(0, comma));
    // Without a comma the rest of the text was the last directive, and the emptied filter ends the
    // loop.
    filter = comma == std::string_view::npos ? std::string_view() : filter.substr(comma + 1);
    if (directive.empty()) continue;
    spdlog::level::level_enum level;
    const size_t eq = directive.find('=');
    if (eq == std::string_view::npos) {
      if (parse_level(directive, level)) {
        reg.default_level = level;
      } else {
        // A bare target name turns everything on for it.
        reg.directives.emplace_back(std::string(directive), spdlog::level::trace);
      }
    } else if (parse_level(trim(directive.substr(eq + 1)), level)) {
      reg.directives.emplace_back(std::string(trim(directive.substr(0, eq))), level);
    }
  }
  // Runs after the whole filter is parsed, since a later directive may be the longer match.
  for (auto& [name, lg] : reg.loggers) {
    lg->set_level(level_for(reg, name));
  }
}

std::string quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (const char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

}  // namespace vorlane
