/*
 * Stems tokens in place through libstemmer's C interface. Each Stemmer owns one handle, created on
 * construction or copy, handed over on move and released by the destructor.
 */
#include "vorlane/tokenizer/stemmer.h"

#include <climits>
#include <utility>

#include <libstemmer.h>

#include "vorlane/core/result.h"

namespace vorlane {
namespace {

sb_stemmer* new_english_stemmer() {
  sb_stemmer* stemmer = sb_stemmer_new("english", "UTF_8");
  VL_CHECK(stemmer != nullptr, "libstemmer could not create the english stemmer");
  return stemmer;
}

}  // namespace

Stemmer::Stemmer() : stemmer_(new_english_stemmer()) {}

Stemmer::Stemmer(const Stemmer& /*other*/) : stemmer_(new_english_stemmer()) {}

// The by-value parameter is already a copy or a moved-in object, so swapping suffices, even for
// self-assignment; the old handle is freed with the parameter.
Stemmer& Stemmer::operator=(Stemmer other) {
  std::swap(stemmer_, other.stemmer_);
  return *this;
}

Stemmer::Stemmer(Stemmer&& other) noexcept : stemmer_(std::exchange(other.stemmer_, nullptr)) {}

Stemmer::~Stemmer() {
  sb_stemmer_delete(stemmer_);
}

bool Stemmer::filter(Token& token) {
  // A moved-from stemmer, or a text too long for the library's int length, leaves the token
  // unchanged.
  if (stemmer_ == nullptr || token.text.size() > static_cast<size_t>(INT_MAX)) return true;
  const sb_symbol* stem =
      sb_stemmer_stem(stemmer_, reinterpret_cast<const sb_symbol*>(token.text.data()),
                      static_cast<int>(token.text.size()));
  // A null stem means Snowball ran out of memory; the unstemmed word is the safe answer.
  if (stem != nullptr) {
    // The stem lives in the stemmer's own buffer, which the next call reuses, so it is copied out
    // here.
    token.text.assign(reinterpret_cast<const char*>(stem),
                      static_cast<size_t>(sb_stemmer_length(stemmer_)));
  }
  return true;
}

}  // namespace vorlane
