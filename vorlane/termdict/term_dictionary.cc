/*
 * Writes, opens and reads a section made of an FST from keys to ordinals, the term infos in
 * ordinal order, and a 12-byte trailer. The builder streams the FST to the writer while the infos
 * collect in store_, and comparing the two counts shows whether a key still waits for its info.
 * Lookups go from key to ordinal through the FST and from ordinal to TermInfo through the store.
 * Range bounds become an FST stream whose ordinals TermStreamer checks against the store.
 */
#include "vorlane/termdict/term_dictionary.h"

#include <string>

#include "vorlane/termdict/term_dictionary_format.h"

namespace vorlane {

using term_dictionary::kDictType;
using term_dictionary::kTrailerSize;

TermDictionaryBuilder::TermDictionaryBuilder(Write& out, WritePtr owned)
    : owned_(std::move(owned)), out_(&out), fst_(out) {}

TermDictionaryBuilder TermDictionaryBuilder::create(Write& out) {
  return TermDictionaryBuilder(out, nullptr);
}

TermDictionaryBuilder TermDictionaryBuilder::create(WritePtr out) {
  // The reference is taken before the pointer is moved away, and it names the writer itself. out
  // must not be null.
  Write& ref = *out;
  return TermDictionaryBuilder(ref, std::move(out));
}

Result<void> TermDictionaryBuilder::insert_key(ByteSpan key) {
  // After two complete terms both counts are 2; the third key gets ordinal 2 and puts the FST one
  // ahead until insert_value() evens them out.
  VL_CHECK(store_.num_terms() == fst_.num_keys(),
           "insert_key before the previous key got its value");
  return fst_.insert(key, fst_.num_keys());
}

void TermDictionaryBuilder::insert_value(const TermInfo& info) {
  VL_CHECK(store_.num_terms() + 1 == fst_.num_keys(), "insert_value without a key");
  store_.write_term_info(info);
}

Result<void> TermDictionaryBuilder::insert(ByteSpan key, const TermInfo& info) {
  VL_TRY(insert_key(key));
  insert_value(info);
  return {};
}

Result<WritePtr> TermDictionaryBuilder::finish() {
  VL_CHECK(store_.num_terms() == fst_.num_keys(), "the last key did not get its value");
  // The order of these writes is the layout open() splits: FST, store, trailer. The FST's length
  // is not stored, because open() derives it from the other two.
  VL_TRY(fst_.finish());
  VL_TRY_ASSIGN(const uint64_t store_len, store_.serialize(*out_));
  Bytes trailer;
  put_u64_le(trailer, store_len);
  put_u32_le(trailer, kDictType);
  VL_TRY(out_->write(trailer));
  VL_TRY(out_->flush());
  return std::move(owned_);
}

Result<TermDictionary> TermDictionary::open(const FileSlice& section) {
  if (section.size() < kTrailerSize) {
    return Error::data_corrupted("term dictionary of " + std::to_string(section.size()) +
                                 " bytes is shorter than its 12-byte trailer");
  }
  const uint32_t dict_type = decode_u32_le(section.data() + section.size() - 4);
  if (dict_type != kDictType) {
    return Error::data_corrupted("Unsuported dictionary type, expected " +
                                 std::to_string(kDictType) + ", found " +
                                 std::to_string(dict_type));
  }
  const uint64_t body_len = section.size() - kTrailerSize;
  const uint64_t store_len = decode_u64_le(section.data() + body_len);
  // Keeps the unsigned subtraction below from wrapping. In a section of 100 bytes the body is 88;
  // a store_len of 30 puts the FST in bytes 0 to 57 and the store in 58 to 87.
  if (store_len > body_len) {
    return Error::data_corrupted("term info store of " + std::to_string(store_len) +
                                 " bytes does not fit the term dictionary's " +
                                 std::to_string(body_len) + " bytes");
  }
  const uint64_t fst_len = body_len - store_len;
  auto fst = Fst::open(section.slice(0, fst_len));
  if (!fst.ok()) {
    return Error::data_corrupted("Fst data is corrupted: " + fst.error().detail());
  }
  VL_TRY_ASSIGN(TermInfoStore store, TermInfoStore::open(section.slice(fst_len, body_len)));
  // Ordinals from the FST index the store, so both must hold the same number of terms.
  if (fst->num_keys() != store.num_terms()) {
    return Error::data_corrupted("term dictionary FST holds " + std::to_string(fst->num_keys()) +
                                 " keys but its store " + std::to_string(store.num_terms()) +
                                 " term infos");
  }
  TermDictionary dict;
  dict.fst_ = std::move(fst).value();
  dict.store_ = std::move(store);
  return dict;
}

// Uses the ordinary builder and open(), so the result has the same layout as a dictionary with
// terms. C++ initializes the static once even when first calls run concurrently, and callers get
// copies.
TermDictionary TermDictionary::empty() {
  // Built once: every inverted-index reader starts from an empty dictionary, and building
  // one costs a whole FST builder.
  static const TermDictionary kEmpty = [] {
    VecWriter out;
    auto builder = TermDictionaryBuilder::create(out);
    auto finished = builder.finish();
    VL_CHECK(finished.ok(), "an in-memory writer does not fail");
    auto dict = open(OwnedBytes::from_vector(out.take()));
    VL_CHECK(dict.ok(), "the empty dictionary opens");
    return std::move(dict).value();
  }();
  return kEmpty;
}

std::optional<TermOrdinal> TermDictionary::get(ByteSpan key) const {
  const std::optional<uint64_t> ord = fst_.get(key);
  // A damaged FST may point past the store; such a key does not exist.
  if (!ord.has_value() || *ord >= num_terms()) return std::nullopt;
  return ord;
}

std::optional<TermInfo> TermDictionary::get_term_info(ByteSpan key) const {
  const std::optional<TermOrdinal> ord = get(key);
  if (!ord.has_value()) return std::nullopt;
  return term_info_from_ord(*ord);
}

bool TermDictionary::ord_to_term(TermOrdinal ord, Bytes& key) const {
  if (ord >= num_terms()) {
    // Clears the caller's buffer so that a key from an earlier call is not mistaken for this
    // ordinal's.
    key.clear();
    return false;
  }
  return fst_.ord_to_key(ord, key);
}

TermStreamerBuilder TermDictionary::range() const {
  return TermStreamerBuilder(*this);
}

TermStreamer TermDictionary::stream() const {
  return range().into_stream();
}

// The bound copies the key's bytes, so the caller's span need not outlive this call.
TermStreamerBuilder& TermStreamerBuilder::ge(ByteSpan key) {
  lower_ = KeyBound::included(key);
  return *this;
}
TermStreamerBuilder& TermStreamerBuilder::gt(ByteSpan key) {
  lower_ = KeyBound::excluded(key);
  return *this;
}
TermStreamerBuilder& TermStreamerBuilder::le(ByteSpan key) {
  upper_ = KeyBound::included(key);
  return *this;
}
TermStreamerBuilder& TermStreamerBuilder::lt(ByteSpan key) {
  upper_ = KeyBound::excluded(key);
  return *this;
}

// Leaves the bounds as they are, so one builder can start several streams. An end that was never
// set is unbounded.
TermStreamer TermStreamerBuilder::into_stream() const {
  return TermStreamer(dict_, dict_.fst().stream(lower_, upper_));
}

bool TermStreamer::advance() {
  // A bad ordinal is remembered in status_, so later calls return false without moving the stream.
  // The stream keeps its own errors, which status() reports while status_ is ok.
  if (!status_.ok() || !stream_.advance()) return false;
  if (stream_.value() >= dict_.num_terms()) {
    status_ = Error::data_corrupted("term dictionary stream met ordinal " +
                                    std::to_string(stream_.value()) + " of " +
                                    std::to_string(dict_.num_terms()) + " terms");
    return false;
  }
  return true;
}

}  // namespace vorlane
