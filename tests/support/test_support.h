#pragma once

#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vorlane/core/result.h"

namespace testing_support {

template <typename T>
std::string describe(const vorlane::Result<T>& r) {
  return r.ok() ? std::string("ok") : "error: " + r.error().to_string();
}

// A fresh directory under the system's temporary folder, removed with everything in it
// when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Path of a fixture under tests/data.
std::filesystem::path test_data(const std::string& relative);

}  // namespace testing_support

MATCHER(IsOk, "is ok") {
  if (!arg.ok()) *result_listener << testing_support::describe(arg);
  return arg.ok();
}

// Matches an error Result whose full message (Error::to_string) contains `text`.
MATCHER_P(IsErrorWith, text, std::string("is an error containing \"") + text + "\"") {
  if (arg.ok()) {
    *result_listener << "is ok";
    return false;
  }
  const std::string message = arg.error().to_string();
  *result_listener << "message is \"" << message << "\"";
  return message.find(text) != std::string::npos;
}

#define ASSERT_OK(expr) ASSERT_THAT((expr), IsOk())
#define EXPECT_OK(expr) EXPECT_THAT((expr), IsOk())
#define ASSERT_OK_AND_ASSIGN(lhs, expr) \
  ASSERT_OK_AND_ASSIGN_IMPL_(VL_CONCAT_(test_result_, __LINE__), lhs, expr)
#define ASSERT_OK_AND_ASSIGN_IMPL_(tmp, lhs, expr) \
  auto tmp = (expr);                               \
  ASSERT_THAT(tmp, IsOk());                        \
  lhs = std::move(tmp).value()
