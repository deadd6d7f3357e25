// Fuzzer for the term dictionary of a field: the FST from terms to ordinals, the
// bit-packed store of term infos, and the section that joins them. Every input must open
// or fail with an error; an opened one is walked in every way a query walks it (streams
// with and without bounds, lookups, ordinals back to terms) without a crash, an
// over-read, a hang or a huge allocation.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "vorlane/termdict/fst.h"
#include "vorlane/termdict/term_dictionary.h"
#include "vorlane/termdict/term_info_store.h"

#include "fuzz_support.h"

namespace {

using namespace vorlane;

// Keys visited per walk: enough for every seed, small enough to stay fast on inputs
// whose counts are damaged.
constexpr uint64_t kMaxKeys = 4096;

using fuzz::check;

bool less(ByteSpan a, ByteSpan b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

// Walks `stream` and returns the keys seen (at most kMaxKeys).
template <typename Stream>
std::vector<Bytes> walk(Stream stream) {
  std::vector<Bytes> keys;
  while (keys.size() < kMaxKeys && stream.advance()) {
    keys.emplace_back(stream.key().begin(), stream.key().end());
  }
  return keys;
}

void fuzz_fst(const OwnedBytes& data) {
  const Result<Fst> fst = Fst::open(data);
  if (!fst.ok()) return;
  std::vector<Bytes> keys;
  std::vector<uint64_t> values;
  {
    FstStream stream = fst->stream();
    while (keys.size() < kMaxKeys && stream.advance()) {
      keys.emplace_back(stream.key().begin(), stream.key().end());
      values.push_back(stream.value());
    }
    check(keys.size() <= fst->num_keys(), "a stream gave more keys than the FST holds");
  }
  Bytes key;
  for (size_t i = 0; i < keys.size(); ++i) {
    (void)fst->get(keys[i]);
    (void)fst->ord_to_key(values[i], key);
    if (i > 0) check(less(keys[i - 1], keys[i]), "a stream gave keys out of order");
  }
  // Bounded walks from keys that exist and from keys in between.
  const size_t n = keys.size();
  if (n > 0) {
    const Bytes& lo = keys[n / 3];
    const Bytes& hi = keys[2 * n / 3];
    walk(fst->stream(KeyBound::included(lo), KeyBound::excluded(hi)));
    walk(fst->stream(KeyBound::excluded(lo), KeyBound::included(hi)));
    Bytes between = lo;
    between.push_back(0xff);
    walk(fst->stream(KeyBound::included(between)));
  }
  (void)fst->ord_to_key(fst->num_keys(), key);
  (void)fst->ord_to_key(UINT64_MAX, key);
  (void)fst->get(as_bytes("common"));
}

void fuzz_term_info_store(const OwnedBytes& data) {
  const Result<TermInfoStore> store = TermInfoStore::open(data);
  if (!store.ok()) return;
  const uint64_t n = store->num_terms();
  for (uint64_t ord = 0; ord < std::min(n, kMaxKeys); ++ord)
    (void)store->get(ord);
  // The last block, which may be partial, and ordinals past the end.
  for (uint64_t ord = n > kMaxKeys ? n - 300 : n; ord < n + 2; ++ord)
    (void)store->get(ord);
  (void)store->get(UINT64_MAX);
}

void fuzz_dictionary(const OwnedBytes& data) {
  const Result<TermDictionary> dict = TermDictionary::open(data);
  if (!dict.ok()) return;
  TermStreamer stream = dict->stream();
  std::vector<Bytes> keys;
  while (keys.size() < kMaxKeys && stream.advance()) {
    keys.emplace_back(stream.key().begin(), stream.key().end());
    const TermInfo info = stream.value();
    check(stream.term_ord() < dict->num_terms(), "a stream gave an ordinal past the store");
    (void)info;
  }
  Bytes key;
  for (const Bytes& k : keys) {
    const std::optional<TermOrdinal> ord = dict->get(k);
    if (ord) {
      check(*ord < dict->num_terms(), "a lookup gave an ordinal past the store");
      (void)dict->ord_to_term(*ord, key);
      (void)dict->term_info_from_ord(*ord);
    }
  }
  if (!keys.empty()) {
    walk(dict->range().ge(keys.front()).lt(keys.back()).into_stream());
    walk(dict->range().gt(keys[keys.size() / 2]).into_stream());
  }
  (void)dict->ord_to_term(dict->num_terms(), key);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet_logs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::optional<fuzz::ModeInput> input =
      fuzz::split_mode(data, size, fuzz::termdict_mode::kCount);
  if (!input) return 0;
  const OwnedBytes& bytes = input->bytes;
  switch (input->mode) {
    case fuzz::termdict_mode::kDictionary:
      fuzz_dictionary(bytes);
      break;
    case fuzz::termdict_mode::kFst:
      fuzz_fst(bytes);
      break;
    case fuzz::termdict_mode::kTermInfoStore:
      fuzz_term_info_store(bytes);
      break;
  }
  return 0;
}
