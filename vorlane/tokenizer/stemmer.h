#pragma once

#include "vorlane/tokenizer/token.h"

struct sb_stemmer;

namespace vorlane {

// Replaces the token text by its Snowball English stem ("running" -> "run"). Expects
// lower-cased UTF-8 text. Each copy owns its own Snowball stemmer (they keep per-call state),
// so copies are independent. Not thread-safe.
class Stemmer {
 public:
  Stemmer();
  Stemmer(const Stemmer& other);
  Stemmer& operator=(Stemmer other);
  Stemmer(Stemmer&& other) noexcept;
  ~Stemmer();

  bool filter(Token& token);

 private:
  sb_stemmer* stemmer_;  // owned; null only when moved from
};

}  // namespace vorlane
