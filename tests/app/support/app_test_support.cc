/*
 * Replaces a logger's sinks with one that keeps messages in memory, and puts the old sinks and
 * level back on destruction. The logger itself is changed, so other holders of it are captured
 * too.
 */
#include "app/support/app_test_support.h"

#include <mutex>

#include "vorlane/core/log.h"

namespace app::testing_app {

class LogCapture::Sink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<Line> lines;

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    // The payload is only a view into the message being logged, so its text is copied.
    lines.push_back({msg.level, std::string(msg.payload.data(), msg.payload.size())});
  }
  void flush_() override {}
};

LogCapture::LogCapture(std::string_view target)
    : logger_(vorlane::logger(target)), sink_(std::make_shared<Sink>()) {
  old_level_ = logger_->level();
  old_sinks_ = logger_->sinks();
  logger_->sinks() = {sink_};
  // Lets through messages that the logger's previous level would have dropped.
  logger_->set_level(spdlog::level::trace);
}

LogCapture::~LogCapture() {
  logger_->sinks() = old_sinks_;
  logger_->set_level(old_level_);
}

std::vector<LogCapture::Line> LogCapture::lines() const {
  return sink_->lines;
}

std::vector<std::string> LogCapture::at(spdlog::level::level_enum level) const {
  std::vector<std::string> out;
  for (const Line& l : sink_->lines) {
    if (l.level == level) out.push_back(l.text);
  }
  return out;
}

}  // namespace app::testing_app
