/*
 * Tests the registry that maps names to analyzers: what the default manager holds, how
 * registration replaces an entry, and which state is shared. Copies of a manager see one registry,
 * while get hands out analyzers that can run side by side. Most checks go through words, which
 * joins lookup and analysis in one call. The last test mixes lookups with registrations from
 * another thread.
 */
#include "vorlane/tokenizer/tokenizer_manager.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vorlane/tokenizer/raw_tokenizer.h"
#include "vorlane/tokenizer/simple_tokenizer.h"
#include "vorlane/tokenizer/whitespace_tokenizer.h"

#include "token_test_util.h"

namespace vorlane {
namespace {

using ::testing::ElementsAre;
using testing_tokens::analyze;
using testing_tokens::texts;

std::vector<std::string> words(const TokenizerManager& manager, const std::string& name,
                               const std::string& text) {
  std::optional<TextAnalyzer> analyzer = manager.get(name);
  // The marker tells a missing analyzer from one that found no tokens, which would give an empty
  // vector.
  if (!analyzer.has_value()) return {"<none>"};
  return texts(analyze(*analyzer, text));
}

TEST(TokenizerManagerTest, DefaultManagerHoldsTheFourAnalyzers) {
  const TokenizerManager manager = TokenizerManager::default_manager();
  // The apostrophe, capitals, plurals and hyphen make the four analyzers give four different
  // results.
  const std::string text = "Dogs' CATS-running";
  EXPECT_THAT(words(manager, "raw", text), ElementsAre(text));
  EXPECT_THAT(words(manager, "default", text), ElementsAre("dogs", "cats", "running"));
  EXPECT_THAT(words(manager, "en_stem", text), ElementsAre("dog", "cat", "run"));
  EXPECT_THAT(words(manager, "whitespace", text), ElementsAre("Dogs'", "CATS-running"));
  // Names have to match exactly: a change of case, a trailing space or a mere prefix of "en_stem"
  // finds nothing.
  for (const char* unknown : {"", "simple", "Default", "default ", "en", "lowercase"}) {
    EXPECT_FALSE(manager.get(unknown).has_value()) << unknown;
  }
  EXPECT_FALSE(TokenizerManager().get("default").has_value());
}

TEST(TokenizerManagerTest, RegisterInsertsOrReplaces) {
  TokenizerManager manager = TokenizerManager::default_manager();
  manager.register_analyzer("mine", TextAnalyzer::build(WhitespaceTokenizer{}));
  // The replacement shows in the tokens: the earlier "default" would give "a" and "b", the raw
  // tokenizer keeps "A b" in one piece.
  manager.register_analyzer("default", TextAnalyzer::build(RawTokenizer{}));
  EXPECT_THAT(words(manager, "mine", "A b"), ElementsAre("A", "b"));
  EXPECT_THAT(words(manager, "default", "A b"), ElementsAre("A b"));
  EXPECT_THAT(words(manager, "raw", "A b"), ElementsAre("A b"));
}

TEST(TokenizerManagerTest, CopiesShareTheRegistryButDefaultManagersDoNot) {
  TokenizerManager manager = TokenizerManager::default_manager();
  // The copy is taken before the registration, so it can find "mine" only through shared state.
  const TokenizerManager copy = manager;
  manager.register_analyzer("mine", TextAnalyzer::build(SimpleTokenizer{}));
  EXPECT_TRUE(copy.get("mine").has_value());
  EXPECT_FALSE(TokenizerManager::default_manager().get("mine").has_value());
}

TEST(TokenizerManagerTest, GetHandsOutIndependentClones) {
  const TokenizerManager manager = TokenizerManager::default_manager();
  std::optional<TextAnalyzer> a = manager.get("default");
  std::optional<TextAnalyzer> b = manager.get("default");
  ASSERT_TRUE(a.has_value() && b.has_value());
  TokenStream& sa = a->token_stream("One Two");
  ASSERT_TRUE(sa.advance());
  // The stream of a is halfway, after "one", when b runs over other text. With shared state, sa
  // could not go on to "two" below.
  EXPECT_THAT(texts(analyze(*b, "Three")), ElementsAre("three"));
  ASSERT_TRUE(sa.advance());
  EXPECT_EQ(sa.token().text, "two");
  EXPECT_FALSE(sa.advance());
}

TEST(TokenizerManagerTest, ReadersAndAWriterShareOneManager) {
  TokenizerManager manager = TokenizerManager::default_manager();
  // Several readers may set the flag, hence the atomic; the main thread alone reports the result.
  std::atomic<bool> failed{false};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&manager, &failed] {
      for (int i = 0; i < 300; ++i) {
        if (words(manager, "default", "Hello World") !=
            std::vector<std::string>{"hello", "world"}) {
          failed = true;
        }
        // A reader may come before or after the first registration, so both answers are right, but
        // a mixture or a partial result is not.
        const std::vector<std::string> extra = words(manager, "extra", "x y");
        if (extra != std::vector<std::string>{"<none>"} &&
            extra != std::vector<std::string>{"x", "y"}) {
          failed = true;
        }
      }
    });
  }
  // Registering the same name again and again keeps replacing an entry that readers may be using.
  for (int i = 0; i < 300; ++i) {
    manager.register_analyzer("extra", TextAnalyzer::build(WhitespaceTokenizer{}));
  }
  // The threads hold references to manager and failed, so they must end before the flag is read
  // and the locals go away.
  for (std::thread& t : readers)
    t.join();
  EXPECT_FALSE(failed);
}

}  // namespace
}  // namespace vorlane
