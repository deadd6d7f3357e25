#pragma once

#include <atomic>
#include <memory>

#include "vorlane/core/types.h"

namespace vorlane {

// Hands out operation numbers: every added document and every commit takes one. A handle:
// copies share one counter. Thread-safe.
class Stamper {
 public:
  explicit Stamper(Opstamp first = 0) : next_(std::make_shared<std::atomic<Opstamp>>(first)) {}

  // The current value; the counter moves on by one.
  Opstamp stamp() const { return next_->fetch_add(1); }
  // The value the next stamp() returns.
  Opstamp peek() const { return next_->load(); }

 private:
  std::shared_ptr<std::atomic<Opstamp>> next_;
};

}  // namespace vorlane
