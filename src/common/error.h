#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "vorlane/core/result.h"

// The application's one error type and its early-return macros.
//
// The rule: a function returns app::Result; a caller that cannot handle an error returns it
// with APP_TRY / APP_TRY_ASSIGN, adding its own context with the _CTX forms when the
// failing step would otherwise not be clear ("failed to load part data/tweet-part1.js").
// Context is chained as a cause, never glued into the cause's text, so that the entry
// point can print the chain and a status line can show the outermost message alone. An
// I/O error names its file (io_error).
namespace app {

// An application error: a message and the chain of causes below it, outermost first.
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
  std::vector<std::string> messages_;  // outermost first, never empty
};

// An I/O failure on `path`: the path in quoted form, ": " and the system's reason, as one
// message ("\"/home/a/db\": Permission denied").
Error io_error(const std::filesystem::path& path, std::error_code ec);
// The same for an errno value.
Error io_error(const std::filesystem::path& path, int errno_value);

// Value or Error, like vorlane::Result. Reading the wrong alternative (value() of an error,
// error() of a value) is a broken invariant and stops the program.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}                  // NOLINT
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}              // NOLINT
  Result(const vorlane::Error& error) : v_(std::in_place_index<1>, Error(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  T& value() & { return check_value(), std::get<0>(v_); }
  const T& value() const& { return check_value(), std::get<0>(v_); }
  T&& value() && { return check_value(), std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  const Error& error() const& { return check_error(), std::get<1>(v_); }
  Error&& error() && { return check_error(), std::get<1>(std::move(v_)); }

 private:
  void check_value() const {
    VL_CHECK(ok(), "app::Result::value() on error: " + std::get<1>(v_).to_string());
  }
  void check_error() const { VL_CHECK(!ok(), "app::Result::error() on a value"); }

  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}              // NOLINT
  Result(const vorlane::Error& error) : error_(Error(error)) {}  // NOLINT

  bool ok() const { return !error_.has_value(); }
  const Error& error() const& { return check_error(), *error_; }
  Error&& error() && { return check_error(), std::move(*error_); }

 private:
  void check_error() const { VL_CHECK(!ok(), "app::Result<void>::error() on success"); }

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

// Early returns for functions returning app::Result, like VL_TRY / VL_TRY_ASSIGN. `expr` is
// an app::Result or a vorlane::Result; its error is returned unchanged, or with the _CTX
// forms wrapped in the context string `ctx` (evaluated only on failure). `lhs` may be a
// declaration: APP_TRY_ASSIGN(const auto x, f()).
#define APP_TRY(expr)                                   \
  do {                                                  \
    if (auto app_try_ = (expr); !app_try_.ok()) {       \
      return ::app::Error(std::move(app_try_).error()); \
    }                                                   \
  } while (false)
#define APP_TRY_CTX(expr, ctx)                                       \
  do {                                                               \
    if (auto app_try_ = (expr); !app_try_.ok()) {                    \
      return ::app::Error(std::move(app_try_).error()).context(ctx); \
    }                                                                \
  } while (false)
#define APP_TRY_ASSIGN(lhs, expr) APP_TRY_ASSIGN_IMPL_(VL_CONCAT_(app_result_, __LINE__), lhs, expr)
#define APP_TRY_ASSIGN_IMPL_(tmp, lhs, expr)                  \
  auto tmp = (expr);                                          \
  if (!tmp.ok()) return ::app::Error(std::move(tmp).error()); \
  lhs = std::move(tmp).value()
#define APP_TRY_ASSIGN_CTX(lhs, expr, ctx) \
  APP_TRY_ASSIGN_CTX_IMPL_(VL_CONCAT_(app_result_, __LINE__), lhs, expr, ctx)
#define APP_TRY_ASSIGN_CTX_IMPL_(tmp, lhs, expr, ctx)                      \
  auto tmp = (expr);                                                       \
  if (!tmp.ok()) return ::app::Error(std::move(tmp).error()).context(ctx); \
  lhs = std::move(tmp).value()
