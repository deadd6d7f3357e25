/*
 * Keeps analyzers in a name-keyed map behind a shared pointer, which copies of the manager share
 * along with its mutex. Registration takes ownership of an analyzer, and lookup returns a clone,
 * so a caller's analyzer outlives a later replacement of the entry.
 */
#include "vorlane/tokenizer/tokenizer_manager.h"

#include <mutex>
#include <utility>

#include "vorlane/tokenizer/lower_caser.h"
#include "vorlane/tokenizer/raw_tokenizer.h"
#include "vorlane/tokenizer/remove_long_filter.h"
#include "vorlane/tokenizer/stemmer.h"
#include "vorlane/tokenizer/whitespace_tokenizer.h"
#include "vorlane/tokenizer/word_tokenizer.h"

namespace vorlane {

TokenizerManager::TokenizerManager() : registry_(std::make_shared<Registry>()) {}

TokenizerManager TokenizerManager::default_manager() {
  TokenizerManager manager;
  manager.register_analyzer("raw", TextAnalyzer::build(RawTokenizer{}));
  manager.register_analyzer("default",
                            TextAnalyzer::build(WordTokenizer{}, RemoveLongFilter{}, LowerCaser{}));
  manager.register_analyzer(
      "en_stem", TextAnalyzer::build(WordTokenizer{}, RemoveLongFilter{}, LowerCaser{}, Stemmer{}));
  manager.register_analyzer("whitespace", TextAnalyzer::build(WhitespaceTokenizer{}));
  return manager;
}

void TokenizerManager::register_analyzer(std::string_view name, TextAnalyzer analyzer) {
  std::unique_lock lock(registry_->mu);
  registry_->analyzers.insert_or_assign(std::string(name), std::move(analyzer));
}

std::optional<TextAnalyzer> TokenizerManager::get(std::string_view name) const {
  std::shared_lock lock(registry_->mu);
  // The map's transparent comparator lets find() take the string_view without building a
  // std::string.
  const auto it = registry_->analyzers.find(name);
  if (it == registry_->analyzers.end()) return std::nullopt;
  // The clone is made before `lock` is released, as a concurrent registration could otherwise
  // overwrite the entry during the copy.
  return it->second.clone();
}

}  // namespace vorlane
