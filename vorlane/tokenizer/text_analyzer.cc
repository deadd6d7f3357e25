/*
 * Default construction goes through build(), so the analyzer starts out owning a stream.
 */
#include "vorlane/tokenizer/text_analyzer.h"

#include "vorlane/tokenizer/raw_tokenizer.h"

namespace vorlane {

TextAnalyzer::TextAnalyzer() : TextAnalyzer(build(RawTokenizer{})) {}

}  // namespace vorlane
