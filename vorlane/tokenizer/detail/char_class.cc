#include "vorlane/tokenizer/detail/char_class.h"

#include <unicode/uchar.h>

namespace vorlane::detail {

bool is_alphanumeric(char32_t c) {
  const auto cp = static_cast<UChar32>(c);
  constexpr uint32_t kNumeric = U_GC_ND_MASK | U_GC_NL_MASK | U_GC_NO_MASK;
  return (U_GET_GC_MASK(cp) & kNumeric) != 0 || u_hasBinaryProperty(cp, UCHAR_ALPHABETIC);
}

}  // namespace vorlane::detail
