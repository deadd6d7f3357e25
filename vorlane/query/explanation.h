#pragma once

#include <string>
#include <vector>

#include "vorlane/core/types.h"

namespace vorlane {

// Why a document scores what it scores: a value with its description, the values it was
// computed from (details) and free-form remarks (context). A plain value; copyable.
class Explanation {
 public:
  Explanation(std::string description, Score value)
      : description_(std::move(description)), value_(value) {}

  Score value() const { return value_; }
  const std::string& description() const { return description_; }
  const std::vector<Explanation>& details() const { return details_; }
  const std::vector<std::string>& context() const { return context_; }

  void add_detail(Explanation detail) { details_.push_back(std::move(detail)); }
  // A detail without details of its own.
  void add_const(std::string description, Score value) {
    details_.emplace_back(std::move(description), value);
  }
  void add_context(std::string text) { context_.push_back(std::move(text)); }

  // JSON, two spaces per level: {"value", "description", "details" (when any),
  // "context" (when any)}.
  std::string to_pretty_json() const;

 private:
  std::string description_;
  Score value_;
  std::vector<Explanation> details_;
  std::vector<std::string> context_;
};

}  // namespace vorlane
