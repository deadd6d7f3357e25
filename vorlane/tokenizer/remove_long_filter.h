#pragma once

#include <cstddef>

#include "vorlane/tokenizer/token.h"

namespace vorlane {

// Drops tokens whose text is `limit` bytes or longer: such strings are rarely words and only
// bloat the term dictionary. The tokenizer has already counted the dropped token's
// position, so a dropped token leaves a gap of one position.
//
// A token filter rewrites the token in place and returns whether to keep it.
class RemoveLongFilter {
 public:
  static constexpr size_t kDefaultLimit = 40;

  explicit RemoveLongFilter(size_t limit = kDefaultLimit) : limit_(limit) {}

  bool filter(Token& token) const { return token.text.size() < limit_; }

 private:
  size_t limit_;
};

}  // namespace vorlane
