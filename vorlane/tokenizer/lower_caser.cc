#include "vorlane/tokenizer/lower_caser.h"

#include <cstdint>
#include <limits>
#include <string_view>

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/stringpiece.h>

namespace vorlane {
namespace {

// U+03A3 GREEK CAPITAL LETTER SIGMA and U+03C3 GREEK SMALL LETTER SIGMA.
constexpr std::string_view kCapitalSigma = "\xCE\xA3";
constexpr std::string_view kSmallSigma = "\xCF\x83";

// Appends the lower-case form of `text` to `out`. ICU applies each character's full mapping
// in the root locale and copies ill-formed bytes unchanged.
void append_lower(std::string_view text, std::string& out) {
  if (text.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
    out.append(text);  // beyond ICU's 32-bit lengths; no real token gets here
    return;
  }
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  const size_t before = out.size();
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())),
                            sink, nullptr, status);
  if (U_FAILURE(status)) {
    out.resize(before);
    out.append(text);
  }
}

}  // namespace

void LowerCaser::lower_unicode(Token& token) {
  // The root locale's only context-dependent rule turns a word-final capital sigma into ς.
  // Mapping each character on its own means σ everywhere, so ICU sees the text between
  // capital sigmas and each capital sigma becomes σ here.
  buffer_.clear();
  std::string_view rest = token.text;
  for (size_t sigma = rest.find(kCapitalSigma); sigma != std::string_view::npos;
       sigma = rest.find(kCapitalSigma)) {
    append_lower(rest.substr(0, sigma), buffer_);
    buffer_.append(kSmallSigma);
    rest.remove_prefix(sigma + kCapitalSigma.size());
  }
  append_lower(rest, buffer_);
  token.text.swap(buffer_);
}

}  // namespace vorlane
