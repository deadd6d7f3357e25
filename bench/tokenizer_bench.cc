// Tokenizer throughput on synthetic social-media posts: mostly English with mentions,
// hashtags, links and numbers, plus some accented words, emoji and other scripts.

#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "vorlane/tokenizer/tokenizer_manager.h"

namespace {

std::vector<std::string> make_posts() {
  static const std::vector<std::string> kWords = {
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
      "\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0"};
  // Common words far more often than rare ones, as in real text.
  std::vector<double> weights;
  for (size_t i = 0; i < kWords.size(); ++i)
    weights.push_back(1.0 / (1.0 + 0.15 * i));
  std::discrete_distribution<size_t> pick(weights.begin(), weights.end());
  std::uniform_int_distribution<int> length(5, 50);
  std::mt19937 rng(42);
  std::vector<std::string> posts;
  size_t total = 0;
  while (total < (4u << 20)) {
    std::string post;
    for (int n = length(rng); n > 0; --n) {
      if (!post.empty()) post += (n % 11 == 0) ? ". " : " ";
      post += kWords[pick(rng)];
    }
    total += post.size();
    posts.push_back(std::move(post));
  }
  return posts;
}

const std::vector<std::string>& posts() {
  static const std::vector<std::string> kPosts = make_posts();
  return kPosts;
}

void run_analyzer(benchmark::State& state, const char* name) {
  vorlane::TextAnalyzer analyzer = *vorlane::TokenizerManager::default_manager().get(name);
  size_t bytes = 0;
  size_t tokens = 0;
  for (auto _ : state) {
    for (const std::string& post : posts()) {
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
BENCHMARK(BM_Raw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Whitespace)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EnStem)->Unit(benchmark::kMillisecond);

}  // namespace
