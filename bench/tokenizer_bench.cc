// Tokenizer throughput on synthetic social-media posts: mostly English with mentions,
// hashtags, links and numbers, plus some accented words, emoji and other scripts
// (BM_Default); the same without the emoji and the CJK word (BM_DefaultLatin); and Chinese
// and Japanese posts (BM_DefaultCjk).

#include <cstddef>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

#include "vorlane/tokenizer/tokenizer_manager.h"

namespace {

const std::vector<std::string> kMixedWords = {
    "the",
    "a",
    "and",
    "of",
    "to",
    "is",
    "in",
    "that",
    "it",
    "for",
    "on",
    "with",
    "this",
    "I",
    "you",
    "We",
    "just",
    "really",
    "today",
    "tomorrow",
    "Archive",
    "search",
    "posts",
    "Mastodon",
    "timeline",
    "coffee",
    "weekend",
    "release",
    "version",
    "2024",
    "42",
    "don't",
    "can't",
    "well-known",
    "#opensource",
    "#rust",
    "@alice",
    "@bob@example.social",
    "https://example.com/some/path?id=12345",
    "(really)",
    "yes!",
    "what?",
    "...",
    "--",
    "caf\xC3\xA9",
    "Z\xC3\xBCrich",
    "na\xC3\xAFve",
    "\xC3\x89l\xC3\xA8ve",
    "Stra\xC3\x9F"
    "e",
    "\xF0\x9F\x98\x80",
    "\xF0\x9F\x8E\x89",
    "\xE2\x9D\xA4\xEF\xB8\x8F",
    "\xE6\x9D\xB1\xE4\xBA\xAC",
    "\xCE\x91\xCE\xB8\xCE\xAE\xCE\xBD\xCE\xB1",
    "\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0",
};

// Clauses of Chinese and Japanese posts, joined without spaces as such text is written.
const std::vector<std::string> kCjkWords = {
    "我在微博上看到了",
    "今天天气很好",
    "我们一起去吃饭吧",
    "这个视频太好笑了",
    "转发",
    "東京都に住んでいます",
    "今日はいい天気ですね",
    "ありがとうございます",
    "新しいカメラを買った",
    "iPhone",
    "2024年",
    "、",
    "。",
    "！",
    "\xF0\x9F\x98\x82",
    "#",
};

// Posts of about 4 MiB in all, built from `words` (common words far more often than rare
// ones, as in real text), joined by `space`.
std::vector<std::string> make_posts(const std::vector<std::string>& words, const char* space) {
  std::vector<double> weights;
  for (size_t i = 0; i < words.size(); ++i)
    weights.push_back(1.0 / (1.0 + 0.15 * i));
  std::discrete_distribution<size_t> pick(weights.begin(), weights.end());
  std::uniform_int_distribution<int> length(5, 50);
  std::mt19937 rng(42);
  std::vector<std::string> posts;
  size_t total = 0;
  while (total < (4u << 20)) {
    std::string post;
    for (int n = length(rng); n > 0; --n) {
      if (!post.empty()) post += (n % 11 == 0) ? ". " : space;
      post += words[pick(rng)];
    }
    total += post.size();
    posts.push_back(std::move(post));
  }
  return posts;
}

enum class Corpus { kMixed, kLatin, kCjk };

const std::vector<std::string>& posts(Corpus corpus) {
  static const std::vector<std::string> kMixed = make_posts(kMixedWords, " ");
  static const std::vector<std::string> kLatin = [] {
    std::vector<std::string> words;
    for (const std::string& word : kMixedWords) {
      // Leaves out the emoji and the CJK word, whose lead bytes are F0 and E2..E6.
      const auto lead = static_cast<unsigned char>(word[0]);
      if (lead < 0xE2) words.push_back(word);
    }
    return make_posts(words, " ");
  }();
  static const std::vector<std::string> kCjk = make_posts(kCjkWords, "");
  switch (corpus) {
    case Corpus::kMixed:
      return kMixed;
    case Corpus::kLatin:
      return kLatin;
    case Corpus::kCjk:
      return kCjk;
  }
  return kMixed;
}

void run_analyzer(benchmark::State& state, const char* name, Corpus corpus = Corpus::kMixed) {
  vorlane::TextAnalyzer analyzer = *vorlane::TokenizerManager::default_manager().get(name);
  size_t bytes = 0;
  size_t tokens = 0;
  for (auto _ : state) {
    for (const std::string& post : posts(corpus)) {
      tokens += analyzer.token_stream(post).process(
          [](const vorlane::Token& t) { benchmark::DoNotOptimize(t.text.data()); });
      bytes += post.size();
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["tokens"] =
      benchmark::Counter(static_cast<double>(tokens), benchmark::Counter::kIsRate);
}

void BM_Default(benchmark::State& state) {
  run_analyzer(state, "default");
}
void BM_DefaultLatin(benchmark::State& state) {
  run_analyzer(state, "default", Corpus::kLatin);
}
void BM_DefaultCjk(benchmark::State& state) {
  run_analyzer(state, "default", Corpus::kCjk);
}
void BM_Raw(benchmark::State& state) {
  run_analyzer(state, "raw");
}
void BM_Whitespace(benchmark::State& state) {
  run_analyzer(state, "whitespace");
}
void BM_EnStem(benchmark::State& state) {
  run_analyzer(state, "en_stem");
}

BENCHMARK(BM_Default)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DefaultLatin)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DefaultCjk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Raw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Whitespace)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EnStem)->Unit(benchmark::kMillisecond);

}  // namespace
