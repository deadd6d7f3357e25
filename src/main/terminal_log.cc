/*
 * Puts a sink in front of the current log sink that passes each message on inside
 * StatusLine::print_above, and returns a guard whose deleter restores the earlier sink.
 */
#include "main/terminal_log.h"

#include <mutex>

#include <spdlog/sinks/base_sink.h>

#include "vorlane/core/log_sink.h"

#include "common/logging.h"

namespace app {
namespace {

// Passes each line on to the sink that wrote them before, above the status line.
class AboveStatusSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  AboveStatusSink(StatusLine& line, std::shared_ptr<spdlog::sinks::sink> next)
      : line_(line), next_(std::move(next)) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    line_.print_above([&] {
      next_->log(msg);
      // Flushed before print_above draws the status line again, or buffered text could land after
      // it.
      next_->flush();
    });
  }
  void flush_() override { next_->flush(); }

 private:
  StatusLine& line_;
  std::shared_ptr<spdlog::sinks::sink> next_;
};

}  // namespace

std::shared_ptr<void> log_above(StatusLine& line) {
  std::shared_ptr<spdlog::sinks::sink> before = vorlane::log_sink();
  if (before == nullptr) return nullptr;
  vorlane::replace_log_sink(std::make_shared<AboveStatusSink>(line, before));
  // The deleter frees nothing: `line` is borrowed, and only the sink is put back.
  return std::shared_ptr<void>(&line, [before](void*) { vorlane::replace_log_sink(before); });
}

}  // namespace app
