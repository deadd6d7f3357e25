#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "vorlane/core/result.h"

namespace vorlane::detail {

// What a promise dropped without an answer resolves to.
inline constexpr const char* kAbandonedTask =
    "A segment_updater future did not succeed. This should never happen.";

template <typename T>
struct OneShotState {
  std::mutex mu;
  std::condition_variable ready;
  std::optional<Result<T>> value;  // Guarded by mu.
};

// The waiting side of a one-shot answer. Move-only. Thread-safe.
template <typename T>
class OneShotFuture {
 public:
  explicit OneShotFuture(std::shared_ptr<OneShotState<T>> state) : state_(std::move(state)) {}

  // A future that is already answered.
  static OneShotFuture ready(Result<T> value) {
    auto state = std::make_shared<OneShotState<T>>();
    state->value.emplace(std::move(value));
    return OneShotFuture(std::move(state));
  }

  // Blocks until the answer is there and returns it. REQUIRES: called once.
  Result<T> wait() {
    std::unique_lock lock(state_->mu);
    state_->ready.wait(lock, [&] { return state_->value.has_value(); });
    return std::move(*state_->value);
  }

 private:
  std::shared_ptr<OneShotState<T>> state_;
};

// The answering side. Dropping it unanswered resolves the future with the system error
// kAbandonedTask, so a waiter never hangs on a task that was discarded. Move-only.
// Thread-safe.
template <typename T>
class OneShotPromise {
 public:
  OneShotPromise() : state_(std::make_shared<OneShotState<T>>()) {}
  OneShotPromise(OneShotPromise&&) noexcept = default;
  OneShotPromise& operator=(OneShotPromise&&) = delete;
  OneShotPromise(const OneShotPromise&) = delete;
  ~OneShotPromise() {
    if (state_ && !answered_) set(Error::system(kAbandonedTask));
  }

  OneShotFuture<T> future() const { return OneShotFuture<T>(state_); }

  // REQUIRES: called at most once.
  void set(Result<T> value) {
    answered_ = true;
    {
      std::scoped_lock lock(state_->mu);
      state_->value.emplace(std::move(value));
    }
    state_->ready.notify_all();
  }

 private:
  std::shared_ptr<OneShotState<T>> state_;
  bool answered_ = false;
};

}  // namespace vorlane::detail
