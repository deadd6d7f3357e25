#include "vorlane/indexer/postings_writer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <type_traits>

#include "vorlane/core/log.h"
#include "vorlane/fieldnorm/fieldnorm_format.h"

namespace vorlane {
namespace {

std::shared_ptr<spdlog::logger> log() {
  return logger("vorlane::indexer");
}

const std::array<uint32_t, 256>& fieldnorm_table() {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (size_t id = 0; id < t.size(); ++id) {
      t[id] = id_to_fieldnorm(uint8_t(id));
    }
    return t;
  }();
  return table;
}

// A term as sorted_terms orders it: its field, then eight bytes of its value from the depth
// being sorted (big-endian, zero past its end) and its length cut to one past those bytes.
// Two terms compare as their values do once all bytes before the depth are equal: the
// shorter of two values that agree on the eight bytes and end within them is a prefix of
// the other. Comparing these in place of the values keeps the sort off the arena, where
// every value is a cache miss of its own.
struct SortKey {
  uint64_t bytes;
  uint32_t field;
  uint32_t cut_len;
  const uint8_t* value;
  uint32_t value_len;
  ArenaAddr recorder;
};

constexpr size_t kSortKeyBytes = sizeof(uint64_t);

void set_sort_bytes(SortKey& key, size_t depth) {
  std::array<uint8_t, kSortKeyBytes> buffer{};
  if (key.value_len > depth) {
    std::memcpy(buffer.data(), key.value + depth, std::min(kSortKeyBytes, key.value_len - depth));
  }
  uint64_t bytes;
  std::memcpy(&bytes, buffer.data(), sizeof bytes);
  key.bytes = __builtin_bswap64(bytes);
  key.cut_len = uint32_t(std::min(size_t(key.value_len), depth + kSortKeyBytes + 1));
}

bool key_less(const SortKey& a, const SortKey& b) {
  if (a.field != b.field) return a.field < b.field;
  if (a.bytes != b.bytes) return a.bytes < b.bytes;
  return a.cut_len < b.cut_len;
}

bool key_equal(const SortKey& a, const SortKey& b) {
  return a.field == b.field && a.bytes == b.bytes && a.cut_len == b.cut_len;
}

// How many bytes from `depth` on all of `keys` share, which all go on past `depth`.
size_t common_prefix_from(std::span<const SortKey> keys, size_t depth) {
  const SortKey& first = keys.front();
  size_t common = first.value_len - depth;
  for (const SortKey& key : keys.subspan(1)) {
    const size_t n = std::min<size_t>(common, key.value_len - depth);
    size_t i = 0;
    while (i < n && key.value[depth + i] == first.value[depth + i])
      ++i;
    common = i;
    if (common == 0) break;
  }
  return common;
}

}  // namespace

void PostingsWriter::index_text(DocId doc, TokenStream& tokens, Term& term_buffer,
                                IndexingContext& ctx, IndexingPosition& pos) {
  const ByteSpan header = term_buffer.serialized_term().first(kTermHeaderLen);
  const uint32_t start = pos.end_position;
  uint32_t end = start;
  uint32_t num_tokens = 0;
  while (tokens.advance()) {
    const Token& token = tokens.token();
    if (token.text.size() > kMaxTokenLen) {
      log()->warn(
          "A token exceeding MAX_TOKEN_LEN ({}>{}) was dropped. Search for MAX_TOKEN_LEN in the "
          "documentation for more information.",
          token.text.size(), kMaxTokenLen);
      continue;
    }
    const uint32_t position = start + uint32_t(token.position);
    end = std::max(end, position + uint32_t(token.position_length));
    ctx.pending.add(*this, doc, position, header, as_bytes(token.text));
    if (ctx.pending.full()) record_pending(ctx);
    ++num_tokens;
  }
  pos.end_position = end + 1;  // one free position between two values of a field
  pos.num_tokens += num_tokens;
  total_num_tokens_ += num_tokens;
}

void PendingTerms::add(PostingsWriter& writer, DocId doc, uint32_t position, ByteSpan header,
                       ByteSpan value) {
  const auto begin = uint32_t(bytes_.size());
  bytes_.insert(bytes_.end(), header.begin(), header.end());
  bytes_.insert(bytes_.end(), value.begin(), value.end());
  const auto len = uint32_t(bytes_.size() - begin);
  const uint32_t hash = SharedArenaHashMap::hash_key(ByteSpan(bytes_.data() + begin, len));
  entries_.push_back({&writer, doc, position, begin, len, hash});
}

void record_pending(IndexingContext& ctx) {
  // How many occurrences ahead the slot and then the key are fetched: far enough for
  // each to arrive before it is used, near enough to stay in the cache meanwhile.
  constexpr size_t kSlotAhead = 8;
  constexpr size_t kEntryAhead = 4;
  std::vector<PendingTerms::Entry>& entries = ctx.pending.entries_;
  const size_t n = entries.size();
  for (size_t i = 0; i < std::min(n, kSlotAhead); ++i) {
    ctx.term_index.prefetch_slot(entries[i].hash);
  }
  for (size_t i = 0; i < n; ++i) {
    if (i + kSlotAhead < n) ctx.term_index.prefetch_slot(entries[i + kSlotAhead].hash);
    if (i + kEntryAhead < n)
      ctx.term_index.prefetch_entry(entries[i + kEntryAhead].hash, ctx.arena);
    const PendingTerms::Entry& e = entries[i];
    e.writer->subscribe_hashed(e.doc, e.position,
                               ByteSpan(ctx.pending.bytes_.data() + e.begin, e.len), e.hash, ctx);
  }
  entries.clear();
  ctx.pending.bytes_.clear();
}

template <typename Recorder>
void SpecializedPostingsWriter<Recorder>::subscribe_hashed(DocId doc, uint32_t position,
                                                           ByteSpan term, uint32_t hash,
                                                           IndexingContext& ctx) {
  const auto [addr, inserted] =
      ctx.term_index.find_or_insert_hashed(term, hash, Recorder{}, ctx.arena);
  // Recorders sit unaligned right after their key: work on a copy and store it back.
  Recorder recorder = ctx.arena.read<Recorder>(addr);
  if (inserted) {
    recorder.new_doc(doc, ctx.arena);
  } else if (recorder.current_doc != doc) {
    recorder.close_doc(ctx.arena);
    recorder.new_doc(doc, ctx.arena);
  }
  recorder.record_position(position, ctx.arena);
  ctx.arena.write(addr, recorder);
}

template <typename Recorder>
Result<void> SpecializedPostingsWriter<Recorder>::serialize(std::span<const TermEntry> terms,
                                                            const IndexingContext& ctx,
                                                            FieldSerializer& out) const {
  constexpr bool kRecordsTermFreq = !std::is_same_v<Recorder, DocIdRecorder>;
  Bytes scratch;
  RecordedPostings postings;
  std::vector<uint32_t> deltas;
  for (const TermEntry& term : terms) {
    const auto recorder = ctx.arena.read<Recorder>(term.recorder);
    postings.clear();
    recorder.decode(ctx.arena, scratch, postings);
    VL_TRY(out.new_term(term.value, uint32_t(postings.docs.size()), kRecordsTermFreq));
    for (const RecordedDoc& doc : postings.docs) {
      deltas.clear();
      uint32_t previous = 0;
      for (uint32_t i = doc.positions_begin; i < doc.positions_end; ++i) {
        deltas.push_back(postings.positions[i] - previous);
        previous = postings.positions[i];
      }
      out.write_doc(doc.doc, doc.term_freq, deltas);
    }
    VL_TRY(out.close_term());
  }
  return {};
}

template class SpecializedPostingsWriter<DocIdRecorder>;
template class SpecializedPostingsWriter<TermFrequencyRecorder>;
template class SpecializedPostingsWriter<TfAndPositionRecorder>;

PerFieldPostingsWriter PerFieldPostingsWriter::for_schema(const Schema& schema) {
  PerFieldPostingsWriter writer;
  writer.writers_.reserve(schema.num_fields());
  for (const FieldEntry& entry : schema.field_entries()) {
    const TextOptions* text = entry.field_type().text_options();
    const IndexRecordOption option =
        text != nullptr && text->indexing ? text->indexing->record : IndexRecordOption::kBasic;
    switch (option) {
      case IndexRecordOption::kBasic:
        writer.writers_.push_back(std::make_unique<SpecializedPostingsWriter<DocIdRecorder>>());
        break;
      case IndexRecordOption::kFreq:
        writer.writers_.push_back(
            std::make_unique<SpecializedPostingsWriter<TermFrequencyRecorder>>());
        break;
      case IndexRecordOption::kPosition:
        writer.writers_.push_back(
            std::make_unique<SpecializedPostingsWriter<TfAndPositionRecorder>>());
        break;
    }
  }
  return writer;
}

std::vector<TermEntry> sorted_terms(const IndexingContext& ctx) {
  std::vector<SortKey> keys;
  keys.reserve(ctx.term_index.len());
  ctx.term_index.for_each(ctx.arena, [&](ByteSpan key, ArenaAddr recorder) {
    VL_CHECK(key.size() >= kTermHeaderLen, "a term key without its header");
    SortKey& sort_key = keys.emplace_back();
    sort_key.field = __builtin_bswap32(decode_u32_le(key.data()));  // big-endian
    sort_key.value = key.data() + kTermHeaderLen;
    sort_key.value_len = uint32_t(key.size() - kTermHeaderLen);
    sort_key.recorder = recorder;
    set_sort_bytes(sort_key, 0);
  });
  // Sorted eight bytes at a time: a run of terms equal so far is sorted again on the eight
  // bytes after the prefix they all share (a field's common start, such as the scheme and
  // host of addresses, is skipped in one step).
  struct Run {
    size_t begin;
    size_t end;
    size_t depth;
  };
  std::vector<Run> runs = {{0, keys.size(), 0}};
  while (!runs.empty()) {
    const Run run = runs.back();
    runs.pop_back();
    std::sort(keys.begin() + ptrdiff_t(run.begin), keys.begin() + ptrdiff_t(run.end),
              [](const SortKey& a, const SortKey& b) { return key_less(a, b); });
    const size_t next = run.depth + kSortKeyBytes;
    for (size_t begin = run.begin; begin < run.end;) {
      size_t end = begin + 1;
      while (end < run.end && key_equal(keys[begin], keys[end]))
        ++end;
      if (end - begin > 1 && keys[begin].cut_len > next) {
        const std::span<SortKey> equal(keys.data() + begin, end - begin);
        const size_t depth = next + common_prefix_from(equal, next);
        for (SortKey& key : equal) {
          set_sort_bytes(key, depth);
        }
        runs.push_back({begin, end, depth});
      }
      begin = end;
    }
  }
  std::vector<TermEntry> terms;
  terms.reserve(keys.size());
  for (const SortKey& key : keys) {
    terms.push_back({Field(key.field), ByteSpan(key.value, key.value_len), key.recorder});
  }
  return terms;
}

Result<void> PerFieldPostingsWriter::serialize(const IndexingContext& ctx,
                                               const FieldNormsWriter& fieldnorms,
                                               InvertedIndexSerializer& out) const {
  const std::vector<TermEntry> terms = sorted_terms(ctx);
  const std::span<const TermEntry> all(terms);
  for (size_t begin = 0; begin < terms.size();) {
    const Field field = terms[begin].field;
    size_t end = begin;
    while (end < terms.size() && terms[end].field == field)
      ++end;
    VL_CHECK(field.field_id() < writers_.size(), "a term of a field outside the schema");
    const PostingsWriter& writer = *writers_[field.field_id()];
    std::optional<FieldNormIds> norms;
    if (const std::optional<ByteSpan> ids = fieldnorms.ids(field)) {
      norms = FieldNormIds{*ids, fieldnorm_table()};
    }
    VL_TRY_ASSIGN(FieldSerializer field_serializer,
                  out.new_field(field, writer.total_num_tokens(), norms));
    VL_TRY(writer.serialize(all.subspan(begin, end - begin), ctx, field_serializer));
    VL_TRY(field_serializer.close());
    begin = end;
  }
  return {};
}

}  // namespace vorlane
