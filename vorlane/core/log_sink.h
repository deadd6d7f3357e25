#pragma once

#include <memory>

#include <spdlog/sinks/sink.h>

// Where the lines of every logger (vorlane/core/log.h) go, for a program that draws on the
// same terminal.
namespace vorlane {

// Sends every logger's lines to `sink` from now on, and returns the sink that wrote them
// so far (so that `sink` can pass lines on to it, e.g. after clearing a status line the
// program draws on the same terminal). Thread-safe, also while other threads log.
std::shared_ptr<spdlog::sinks::sink> replace_log_sink(std::shared_ptr<spdlog::sinks::sink> sink);
// The sink every logger's lines go to now. Thread-safe.
std::shared_ptr<spdlog::sinks::sink> log_sink();

}  // namespace vorlane
