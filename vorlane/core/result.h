/*
 * Carries a value or an Error through return values instead of exceptions, with macros that pass
 * errors up the call chain. VL_TRY and VL_TRY_ASSIGN evaluate a Result once, return its moved
 * error from the enclosing function on failure, and otherwise carry on. That works because an
 * Error converts implicitly to a Result of any value type, so the called and the calling function
 * may return different ones. The check macros at the end are for program errors and abort the
 * process.
 */
#pragma once

#include <cstdio>
#include <cstdlib>
#include <type_traits>
#include <utility>
#include <variant>

#include "vorlane/core/error.h"

namespace vorlane {

// Value or Error. Cheap on success; never throws. Accessing the wrong alternative
// is a broken invariant and aborts.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit on purpose
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT
  // Lets a function return something T can be built from, such as a string literal for
  // Result<std::string>. The exclusions leave T, Error and Result itself to the other
  // constructors, so copying a Result does not end up here.
  template <typename U>
  requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, T> &&
           !std::is_same_v<std::decay_t<U>, Error> && !std::is_same_v<std::decay_t<U>, Result>)
      Result(U&& value)
      : v_(std::in_place_index<0>, T(std::forward<U>(value))) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // The comma runs check() first, so a wrong access prints the stored error and aborts before
  // std::get could throw.
  T& value() & { return check(), std::get<0>(v_); }
  const T& value() const& { return check(), std::get<0>(v_); }
  // The reference points into this Result. Move the value out before a temporary Result dies:
  // binding *f() to an auto&& would leave it dangling.
  T&& value() && { return check(), std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  // Inside the method *this is an lvalue, so std::move is needed to reach the && overload of
  // value().
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const& { return check_error(), std::get<1>(v_); }
  Error&& error() && { return check_error(), std::get<1>(std::move(v_)); }

 private:
  void check() const {
    if (!ok()) {
      std::fprintf(stderr, "Result::value() on error: %s\n", std::get<1>(v_).to_string().c_str());
      std::abort();
    }
  }
  void check_error() const {
    if (ok()) {
      std::fprintf(stderr, "Result::error() on a value\n");
      std::abort();
    }
  }
  std::variant<T, Error> v_;
};

// std::variant cannot hold void, so success is tracked with a flag beside the error.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), has_error_(true) {}  // NOLINT

  bool ok() const { return !has_error_; }
  explicit operator bool() const { return ok(); }
  void value() const {
    if (has_error_) {
      std::fprintf(stderr, "Result::value() on error: %s\n", error_.to_string().c_str());
      std::abort();
    }
  }
  const Error& error() const& { return error_; }
  Error&& error() && { return std::move(error_); }

 private:
  // A placeholder, needed because Error has no default constructor. It says nothing about failure;
  // has_error_ does.
  Error error_{ErrorKind::kInternal, ""};
  bool has_error_ = false;
};

inline Result<void> ok_result() {
  return {};
}

}  // namespace vorlane

// Two steps are needed because ## pastes its operands unexpanded: the outer macro turns __LINE__
// into its number first, which gives each source line its own temporary name.
#define VL_CONCAT_INNER_(a, b) a##b
#define VL_CONCAT_(a, b) VL_CONCAT_INNER_(a, b)

// Returns the error of `expr` (a Result) from the enclosing function.
#define VL_TRY(expr)                            \
  do {                                          \
    if (auto vl_try_ = (expr); !vl_try_.ok()) { \
      return std::move(vl_try_).error();        \
    }                                           \
  } while (false)

// `lhs` may be a declaration: VL_TRY_ASSIGN(const auto x, f());
#define VL_TRY_ASSIGN(lhs, expr) VL_TRY_ASSIGN_IMPL_(VL_CONCAT_(vl_result_, __LINE__), lhs, expr)
// Expands to several statements without a block, so that a variable declared in `lhs` stays
// visible afterwards. For that reason it cannot be the body of an if without braces, and two uses
// on one line would clash.
#define VL_TRY_ASSIGN_IMPL_(tmp, lhs, expr)     \
  auto tmp = (expr);                            \
  if (!tmp.ok()) return std::move(tmp).error(); \
  lhs = std::move(tmp).value()

// A broken invariant: prints where and what, then aborts. Never for input checks.
#define VL_CHECK(cond, what)                                                           \
  do {                                                                                 \
    if (!(cond)) {                                                                     \
      std::fprintf(stderr, "%s:%d: check failed: %s: %s\n", __FILE__, __LINE__, #cond, \
                   std::string(what).c_str());                                         \
      std::abort();                                                                    \
    }                                                                                  \
  } while (false)

// A fatal programming error with a fixed message (e.g. a duplicate field name).
#define VL_PANIC(what)                                                                  \
  do {                                                                                  \
    std::fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, std::string(what).c_str()); \
    std::abort();                                                                       \
  } while (false)
