#pragma once

#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "vorlane/tokenizer/text_analyzer.h"

namespace vorlane {

// Text analyzers by name. A text field's indexing options name the analyzer for its values;
// the index and the query parser look it up here.
//
// A handle: copies share one registry, so an analyzer registered through one copy is seen
// by all. Thread-safe: lookups take a shared lock, registration an exclusive one, and get()
// hands out a clone so that no token stream ever holds the lock.
class TokenizerManager {
 public:
  // An empty registry.
  TokenizerManager();
  // Copies share the registry. There is no move: a moved-from handle would have none.
  TokenizerManager(const TokenizerManager&) = default;
  TokenizerManager& operator=(const TokenizerManager&) = default;

  // A new registry with exactly these analyzers:
  //   "raw"         raw tokenizer
  //   "default"     word tokenizer, remove-long (40 bytes), lower-caser
  //   "en_stem"     as "default", then the English stemmer
  //   "whitespace"  whitespace tokenizer
  static TokenizerManager default_manager();

  // Registers `analyzer` under `name`, replacing any analyzer of that name.
  void register_analyzer(std::string_view name, TextAnalyzer analyzer);

  // An independent copy of the analyzer registered under `name`, or nullopt.
  std::optional<TextAnalyzer> get(std::string_view name) const;

 private:
  struct Registry {
    std::shared_mutex mu;
    std::map<std::string, TextAnalyzer, std::less<>> analyzers;  // guarded by mu
  };
  std::shared_ptr<Registry> registry_;  // never null
};

}  // namespace vorlane
