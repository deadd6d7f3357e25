#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "vorlane/core/bytes.h"
#include "vorlane/core/write.h"
#include "vorlane/termdict/fst.h"
#include "vorlane/termdict/fst_builder.h"
#include "vorlane/termdict/term_info.h"
#include "vorlane/termdict/term_info_store.h"

namespace vorlane {

// Writes one field's term dictionary (term_dictionary_format.h): the keys, in strictly
// increasing byte order, each followed by its TermInfo. The FST goes to the writer as it
// grows; the term infos are kept until finish(). Not thread-safe.
//
//   auto builder = TermDictionaryBuilder::create(section_writer);
//   for each term: builder.insert_key(key); ...; builder.insert_value(info);
//   builder.finish();
class TermDictionaryBuilder {
 public:
  // Writes into `out`, which must outlive the builder.
  static TermDictionaryBuilder create(Write& out);
  // Writes into `out` and hands it back from finish().
  static TermDictionaryBuilder create(WritePtr out);

  TermDictionaryBuilder(TermDictionaryBuilder&&) = default;
  TermDictionaryBuilder& operator=(TermDictionaryBuilder&&) = default;

  // Starts the next term; its ordinal is the number of keys inserted before. A key not
  // greater than the previous one stops the program (see FstBuilder::insert).
  // REQUIRES: the previous key got its value. Errors are the writer's.
  Result<void> insert_key(ByteSpan key);
  Result<void> insert_key(std::string_view key) { return insert_key(as_bytes(key)); }
  // The TermInfo of the key inserted last. REQUIRES: that key has no value yet.
  void insert_value(const TermInfo& info);
  // insert_key then insert_value.
  Result<void> insert(ByteSpan key, const TermInfo& info);

  uint64_t num_terms() const { return fst_.num_keys(); }

  // Writes the term info store and the trailer and flushes. Returns the writer given to
  // create(WritePtr) (not terminated), or null for create(Write&).
  // REQUIRES: every key got its value.
  Result<WritePtr> finish();

 private:
  TermDictionaryBuilder(Write& out, WritePtr owned);

  WritePtr owned_;
  Write* out_;
  FstBuilder fst_;
  TermInfoStoreWriter store_;
};

class TermStreamer;
class TermStreamerBuilder;

// Read side of one field's term dictionary. Cheap to copy (shares the bytes).
// Thread-safe.
//
// Lookups on a damaged section never read outside it: they answer wrongly or not at all,
// and streams stop with an error in status().
class TermDictionary {
 public:
  TermDictionary() = default;

  // Opens a section. Fails with kDataCorrupted: "Unsuported dictionary type, expected 1,
  // found {type}" for another type; "Fst data is corrupted: {cause}" when the FST does
  // not open; the store's own errors; and when the FST and the store disagree on the
  // number of terms.
  static Result<TermDictionary> open(const FileSlice& section);
  // A dictionary without terms.
  static TermDictionary empty();

  uint64_t num_terms() const { return store_.num_terms(); }

  // The ordinal of `key`, or nothing when the field has no such term.
  std::optional<TermOrdinal> get(ByteSpan key) const;
  std::optional<TermOrdinal> get(std::string_view key) const { return get(as_bytes(key)); }

  // The TermInfo of `ord`; a zeroed TermInfo when ord >= num_terms().
  TermInfo term_info_from_ord(TermOrdinal ord) const { return store_.get(ord); }
  std::optional<TermInfo> get_term_info(ByteSpan key) const;
  std::optional<TermInfo> get_term_info(std::string_view key) const {
    return get_term_info(as_bytes(key));
  }

  // Writes the key of `ord` into `key` and returns true; false when ord >= num_terms()
  // (or the section is damaged).
  bool ord_to_term(TermOrdinal ord, Bytes& key) const;

  // Ordered iteration: range().ge(a).lt(b).into_stream(), or stream() for all terms.
  TermStreamerBuilder range() const;
  TermStreamer stream() const;

  const Fst& fst() const { return fst_; }

 private:
  Fst fst_;
  TermInfoStore store_;
};

// Collects the bounds of a term range. Each of ge/gt (lower) and le/lt (upper) replaces
// the previous bound of its end.
class TermStreamerBuilder {
 public:
  explicit TermStreamerBuilder(TermDictionary dict) : dict_(std::move(dict)) {}

  TermStreamerBuilder& ge(ByteSpan key);
  TermStreamerBuilder& gt(ByteSpan key);
  TermStreamerBuilder& le(ByteSpan key);
  TermStreamerBuilder& lt(ByteSpan key);
  TermStreamerBuilder& ge(std::string_view key) { return ge(as_bytes(key)); }
  TermStreamerBuilder& gt(std::string_view key) { return gt(as_bytes(key)); }
  TermStreamerBuilder& le(std::string_view key) { return le(as_bytes(key)); }
  TermStreamerBuilder& lt(std::string_view key) { return lt(as_bytes(key)); }

  TermStreamer into_stream() const;

 private:
  TermDictionary dict_;
  KeyBound lower_;
  KeyBound upper_;
};

// Terms of a dictionary in key order, with their ordinals and TermInfos. Holds a copy of
// the dictionary. Not thread-safe.
class TermStreamer {
 public:
  TermStreamer(TermDictionary dict, FstStream stream)
      : dict_(std::move(dict)), stream_(std::move(stream)) {}

  // Moves to the next term; false at the end (check status() for damage).
  bool advance();
  // Valid until the next advance().
  ByteSpan key() const { return stream_.key(); }
  TermOrdinal term_ord() const { return stream_.value(); }
  TermInfo value() const { return dict_.term_info_from_ord(term_ord()); }
  const Result<void>& status() const { return status_.ok() ? stream_.status() : status_; }

 private:
  TermDictionary dict_;
  FstStream stream_;
  Result<void> status_;
};

}  // namespace vorlane
