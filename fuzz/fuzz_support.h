#pragma once

// What the fuzzers of the index files share with the generator of their seed corpus
// (make_seeds.cc): the layout of each fuzzer's input, a schema shaped like the program's
// posts and a small index written by the engine's own writers.
//
// Most fuzzers read a leading mode byte that picks the reader; the rest of the input is
// the bytes that reader gets as its file:
//
//   directory_fuzz   mode % 3: a whole managed file (footer included) | a composite file
//                    body | the text of .managed.json
//   index_meta_fuzz  (no mode) the text of meta.json
//   termdict_fuzz    mode % 3: a term dictionary section | an FST | a term info store
//   postings_fuzz    options u8, doc_freq u32 le, postings length u32 le, the postings
//                    bytes, then the positions bytes (see PostingsInput)
//   store_fuzz       mode % 2: a store body | one serialized document
//   columnar_fuzz    mode % 4: a ".fast" body | a sorted string table | column values |
//                    an optional index
//   fieldnorm_fuzz   mode % 2: a ".fieldnorm" body | a ".del" body
//   segment_fuzz     mode: which file of the seed index to replace (see SegmentFile) and
//                    whether to merge afterwards; the rest is that file's body

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vorlane/core/bytes.h"
#include "vorlane/index/index.h"
#include "vorlane/index/segment_component.h"
#include "vorlane/schema/schema.h"

namespace fuzz {

using vorlane::Bytes;
using vorlane::ByteSpan;

namespace directory_mode {
inline constexpr uint8_t kManagedFile = 0;
inline constexpr uint8_t kCompositeBody = 1;
inline constexpr uint8_t kManagedList = 2;
inline constexpr uint8_t kCount = 3;
}  // namespace directory_mode

namespace termdict_mode {
inline constexpr uint8_t kDictionary = 0;
inline constexpr uint8_t kFst = 1;
inline constexpr uint8_t kTermInfoStore = 2;
inline constexpr uint8_t kCount = 3;
}  // namespace termdict_mode

namespace store_mode {
inline constexpr uint8_t kStore = 0;
inline constexpr uint8_t kDocument = 1;
inline constexpr uint8_t kCount = 2;
}  // namespace store_mode

namespace columnar_mode {
inline constexpr uint8_t kColumnar = 0;
inline constexpr uint8_t kSSTable = 1;
inline constexpr uint8_t kColumnValues = 2;
inline constexpr uint8_t kOptionalIndex = 3;
inline constexpr uint8_t kCount = 4;
}  // namespace columnar_mode

namespace fieldnorm_mode {
inline constexpr uint8_t kFieldNorms = 0;
inline constexpr uint8_t kAliveBitSet = 1;
inline constexpr uint8_t kCount = 2;
}  // namespace fieldnorm_mode

// The input of postings_fuzz: the postings of one term and its positions.
//   options   bits 0-1: what the field records (0 basic, 1 freq, 2 and 3 position);
//             bits 2-3: what the reader asks for (same codes); bits 4-7: seek pattern
//   doc_freq  u32 little-endian
//   postings_len u32 little-endian (cut to what the input holds)
struct PostingsInput {
  uint8_t options = 0;
  uint32_t doc_freq = 0;
  ByteSpan postings;
  ByteSpan positions;

  static constexpr size_t kHeaderLen = 9;
  // Splits an input; nothing is read outside it.
  static PostingsInput parse(ByteSpan data);
  Bytes encode() const;
};

// The file of the seed index that segment_fuzz replaces: one of the component files of
// the larger segment, or the deletions of the smaller one. The mode byte's bit 7 asks for
// a merge of both segments after the searches.
struct SegmentFile {
  vorlane::SegmentComponent component;
  bool of_deleting_segment;  // the ".del" of the second segment
};
inline constexpr SegmentFile kSegmentFiles[] = {
    {vorlane::SegmentComponent::kTerms, false},
    {vorlane::SegmentComponent::kPostings, false},
    {vorlane::SegmentComponent::kPositions, false},
    {vorlane::SegmentComponent::kStore, false},
    {vorlane::SegmentComponent::kFastFields, false},
    {vorlane::SegmentComponent::kFieldNorms, false},
    {vorlane::SegmentComponent::kDelete, true},
};
inline constexpr uint8_t kSegmentMergeBit = 0x80;

// The fields of the seed index, a smaller copy of the program's post schema: keyword and
// full-text fields, u64 and f64 fast fields, an indexed date.
struct PostFields {
  vorlane::Schema schema;
  vorlane::Field id, url, body, summary, flags, time, timef, timeu, attachment_count;
};
const PostFields& post_fields();

// A RAM index of the post schema with two committed segments written by the engine's
// segment writer: the first of 300 posts (terms in every post, so postings have full
// blocks, skip data and positions; enough words for two term-info blocks; store blocks of
// 2 KiB, so the skip index has two layers), the second of 40 posts of which a few are
// deleted. Deterministic: the same bytes on every call except the segment ids.
vorlane::Result<vorlane::Index> build_seed_index();

// Silences the engine's logs, which would only slow the fuzzers down.
void quiet_logs();

// Aborts with "broken promise: " and `what` unless `ok`: a reader broke what it promises.
void check(bool ok, const char* what);

// A fuzzer input that starts with a mode byte: the mode, taken modulo the number of modes,
// and a copy of the rest that ends where its allocation ends, so that every over-read is
// caught.
struct ModeInput {
  uint8_t mode = 0;
  vorlane::OwnedBytes bytes;
};
// Nothing for an empty input.
std::optional<ModeInput> split_mode(const uint8_t* data, size_t size, uint8_t modes);

}  // namespace fuzz
