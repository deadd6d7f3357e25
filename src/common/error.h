#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "vorlane/core/result.h"

namespace app {

// An application error: a message and the chain of causes below it, outermost first.
// Each layer wraps what it got with its own context ("failed to open index").
class Error {
 public:
  explicit Error(std::string message) : messages_{std::move(message)} {}
  // Wraps an engine error as the innermost cause.
  Error(const vorlane::Error& cause) : messages_{cause.to_string()} {}  // NOLINT: implicit

  // A new error whose message is `context` and whose causes are this error's chain.
  Error context(std::string context) const&;
  Error context(std::string context) &&;

  // The outermost message alone.
  const std::string& message() const { return messages_.front(); }
  // Every message of the chain, outermost first.
  const std::vector<std::string>& chain() const { return messages_; }
  // "context: cause: inner cause", as log lines show an error.
  std::string to_string() const;
  // The message, then "\n\nCaused by:" and one indented line per cause, as the entry
  // point prints an error.
  std::string debug_string() const;

 private:
  std::vector<std::string> messages_;  // outermost first
};

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}                  // NOLINT
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}              // NOLINT
  Result(const vorlane::Error& error) : v_(std::in_place_index<1>, Error(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  T& value() & { return check(), std::get<0>(v_); }
  const T& value() const& { return check(), std::get<0>(v_); }
  T&& value() && { return check(), std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const Error& error() const& { return std::get<1>(v_); }
  Error&& error() && { return std::get<1>(std::move(v_)); }

 private:
  void check() const { VL_CHECK(ok(), "app::Result::value() on error: " + error().to_string()); }
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}              // NOLINT
  Result(const vorlane::Error& error) : error_(Error(error)) {}  // NOLINT
  bool ok() const { return !error_.has_value(); }
  const Error& error() const& { return *error_; }
  Error&& error() && { return std::move(*error_); }

 private:
  std::optional<Error> error_;
};

// Converts an engine result, wrapping its error with `context`.
template <typename T>
Result<T> with_context(vorlane::Result<T> r, const std::string& context) {
  if (!r.ok()) return Error(r.error()).context(context);
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(r).value();
  }
}

}  // namespace app

// Like VL_TRY / VL_TRY_ASSIGN, for functions returning app::Result; the error of `expr`
// (app or engine) is wrapped with the context string.
#define APP_TRY_CTX(expr, ctx)                                       \
  do {                                                               \
    if (auto app_try_ = (expr); !app_try_.ok()) {                    \
      return ::app::Error(std::move(app_try_).error()).context(ctx); \
    }                                                                \
  } while (false)
#define APP_TRY_ASSIGN_CTX(lhs, expr, ctx) \
  APP_TRY_ASSIGN_CTX_IMPL_(VL_CONCAT_(app_result_, __LINE__), lhs, expr, ctx)
#define APP_TRY_ASSIGN_CTX_IMPL_(tmp, lhs, expr, ctx)                      \
  auto tmp = (expr);                                                       \
  if (!tmp.ok()) return ::app::Error(std::move(tmp).error()).context(ctx); \
  lhs = std::move(tmp).value()
