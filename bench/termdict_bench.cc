// Term dictionary speed over one million terms shaped like a social-media field's tokens
// (words, hashtags, numbers, link pieces): building (terms per second, with the section's
// bytes per term), exact look-ups of present and absent terms, ordinal to term, and
// streaming all terms in order.

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "vorlane/core/write.h"
#include "vorlane/termdict/term_dictionary.h"

namespace {

using vorlane::Bytes;
using vorlane::TermDictionary;
using vorlane::TermDictionaryBuilder;
using vorlane::TermInfo;

// The exact size of the set terms() returns, counted after duplicates are removed.
constexpr size_t kNumTerms = 1'000'000;

// Draws one token: a tenth are numbers below 100 million, a tenth are ten random characters, and
// the rest are one to five syllables run together. Results can repeat, above all the short words,
// so callers must remove duplicates themselves.
std::string random_token(std::mt19937_64& rng) {
  // The word case draws an index with a literal 26, which must stay equal to the number of entries
  // here.
  static const char* const kSyllables[] = {"ka", "to",  "re",   "mi", "an", "er", "in", "on", "st",
                                           "th", "ou",  "sh",   "le", "ne", "ar", "is", "co", "pr",
                                           "de", "ing", "tion", "ly", "un", "ex", "al", "ve"};
  static const std::string kAlnum = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string token;
  switch (rng() % 10) {
    case 0:  // a number
      return std::to_string(rng() % 100'000'000);
    case 1:  // a shortened-link piece
      for (int i = 0; i < 10; ++i)
        token += kAlnum[rng() % kAlnum.size()];
      return token;
    default:  // a word
      for (int n = 1 + int(rng() % 5); n > 0; --n)
        token += kSyllables[rng() % 26];
      return token;
  }
}

// Built once on first use from a fixed seed, so every benchmark in the process shares the same
// sorted, distinct terms.
const std::vector<std::string>& terms() {
  static const std::vector<std::string> sorted = [] {
    std::mt19937_64 rng(1);
    std::vector<std::string> all;
    // Removing duplicates leaves the vector short, so each round tops it up to kNumTerms and sorts
    // again. The loop ends after a round in which nothing was removed.
    while (all.size() < kNumTerms) {
      for (size_t i = all.size(); i < kNumTerms; ++i)
        all.push_back(random_token(rng));
      std::sort(all.begin(), all.end());
      all.erase(std::unique(all.begin(), all.end()), all.end());
    }
    return all;
  }();
  return sorted;
}

// Inserts the keys in the order given, so callers pass them sorted and without duplicates.
Bytes build_section(const std::vector<std::string>& keys) {
  vorlane::VecWriter out;
  auto builder = TermDictionaryBuilder::create(out);
  uint64_t postings = 0;
  for (size_t i = 0; i < keys.size(); ++i) {
    // Lengths cycle through 3 to 42, and each range starts where the last one ended: key 0 gets 0
    // to 3, key 1 gets 3 to 7, key 2 gets 7 to 12.
    const uint64_t len = 3 + i % 40;
    (void)builder.insert(vorlane::as_bytes(keys[i]),
                         TermInfo{uint32_t(1 + i % 17), {postings, postings + len}, {}});
    postings += len;
  }
  (void)builder.finish();
  return out.take();
}

// The first call builds and opens the dictionary, so the look-up and stream benchmarks call it
// before their timed loops.
const TermDictionary& dictionary() {
  static const TermDictionary dict =
      TermDictionary::open(vorlane::OwnedBytes::from_vector(build_section(terms()))).value();
  return dict;
}

void BM_Build(benchmark::State& state) {
  const std::vector<std::string>& keys = terms();
  size_t bytes = 0;
  for (auto _ : state) {
    const Bytes section = build_section(keys);
    bytes = section.size();
    benchmark::DoNotOptimize(section.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations() * keys.size()));
  state.counters["bytes_per_term"] = double(bytes) / double(keys.size());
  // Read after the timed loop, so a first build of the shared dictionary is not measured. It holds
  // the same terms as the sections built above.
  state.counters["fst_bytes_per_term"] =
      double(dictionary().fst().size_in_bytes()) / double(keys.size());
}
BENCHMARK(BM_Build)->Unit(benchmark::kMillisecond);

// Whole records as keys, the shape of a keyword field holding each post's JSON: long,
// unique after a shared prefix, so nearly every node is compiled and registered once.
void BM_BuildRecordKeys(benchmark::State& state) {
  // Static, because the library may call this function several times while it settles on an
  // iteration count.
  static const std::vector<std::string> keys = [] {
    std::mt19937_64 rng(3);
    std::vector<std::string> all;
    for (size_t i = 0; i < 100'000; ++i) {
      std::string key =
          R"({"@context":"https://www.w3.org/ns/activitystreams","id":"https://m.example/users/a/statuses/)" +
          std::to_string(100'000'000 + rng() % 900'000'000) +
          R"(/activity","type":"Create","content":")";
      // The last token may carry a key a little past 700 bytes.
      while (key.size() < 700)
        key += random_token(rng) + " ";
      all.push_back(key + "\"}");
    }
    // Nothing refills the vector here, so the rates below divide by keys.size() and not by
    // 100,000.
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    return all;
  }();
  size_t bytes = 0;
  for (auto _ : state) {
    const Bytes section = build_section(keys);
    bytes = section.size();
    benchmark::DoNotOptimize(section.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations() * keys.size()));
  state.counters["bytes_per_term"] = double(bytes) / double(keys.size());
}
BENCHMARK(BM_BuildRecordKeys)->Unit(benchmark::kMillisecond);

// Probes in random order, so the walk does not ride on a warm path.
void lookups(benchmark::State& state, bool present) {
  const TermDictionary& dict = dictionary();
  std::mt19937_64 rng(7);
  std::vector<std::string> probes;
  // The count is a power of two, so the mask in the loop wraps the index: probe 4096 is probe 0
  // again.
  for (int i = 0; i < 4096; ++i) {
    std::string key = terms()[rng() % terms().size()];
    // No generated token contains "#", so the longer key is surely absent, yet it matches a
    // present term up to its last byte.
    if (!present) key += "#";
    probes.push_back(std::move(key));
  }
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(dict.get_term_info(probes[i++ & 4095]));
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}
void BM_LookupHit(benchmark::State& state) {
  lookups(state, true);
}
void BM_LookupMiss(benchmark::State& state) {
  lookups(state, false);
}
BENCHMARK(BM_LookupHit);
BENCHMARK(BM_LookupMiss);

void BM_OrdToTerm(benchmark::State& state) {
  const TermDictionary& dict = dictionary();
  std::mt19937_64 rng(8);
  Bytes key;
  for (auto _ : state) {
    // The random draw is timed along with the call. The remainder keeps the ordinal below
    // num_terms().
    benchmark::DoNotOptimize(dict.ord_to_term(rng() % dict.num_terms(), key));
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_OrdToTerm);

void BM_StreamAll(benchmark::State& state) {
  const TermDictionary& dict = dictionary();
  for (auto _ : state) {
    // Advancing uses a stream up, so each iteration opens a new one.
    vorlane::TermStreamer stream = dict.stream();
    uint64_t n = 0;
    while (stream.advance())
      ++n;
    benchmark::DoNotOptimize(n);
  }
  // Counts terms, not passes, so the reported rate is terms per second.
  state.SetItemsProcessed(int64_t(state.iterations() * dictionary().num_terms()));
}
BENCHMARK(BM_StreamAll)->Unit(benchmark::kMillisecond);

}  // namespace
