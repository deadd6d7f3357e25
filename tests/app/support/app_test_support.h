#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "common/error.h"

// What the application's tests share: matchers for app::Result and a capture of log lines.
namespace app::testing_app {

// Matchers for app::Result (the engine's IsOk() takes vorlane::Result).
MATCHER(AppOk, "is ok") {
  if (!arg.ok()) *result_listener << "error: " << arg.error().to_string();
  return arg.ok();
}
MATCHER_P(AppErrorWith, text, std::string("is an error containing \"") + text + "\"") {
  if (arg.ok()) {
    *result_listener << "is ok";
    return false;
  }
  const std::string message = arg.error().to_string();
  *result_listener << "message is \"" << message << "\"";
  return message.find(text) != std::string::npos;
}

#define ASSERT_APP_OK_AND_ASSIGN(lhs, expr) \
  ASSERT_APP_OK_AND_ASSIGN_IMPL_(VL_CONCAT_(app_test_result_, __LINE__), lhs, expr)
#define ASSERT_APP_OK_AND_ASSIGN_IMPL_(tmp, lhs, expr) \
  auto tmp = (expr);                                   \
  ASSERT_THAT(tmp, ::app::testing_app::AppOk());       \
  lhs = std::move(tmp).value()

// Collects the messages a logger writes while the capture exists, in place of its usual
// output.
class LogCapture {
 public:
  explicit LogCapture(std::string_view target);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  struct Line {
    spdlog::level::level_enum level;
    std::string text;
  };
  std::vector<Line> lines() const;
  // The texts of the lines at `level`.
  std::vector<std::string> at(spdlog::level::level_enum level) const;

 private:
  class Sink;
  std::shared_ptr<spdlog::logger> logger_;
  std::shared_ptr<Sink> sink_;
  spdlog::level::level_enum old_level_;
  std::vector<spdlog::sink_ptr> old_sinks_;
};

}  // namespace app::testing_app
