#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "vorlane/core/bytes.h"
#include "vorlane/core/result.h"
#include "vorlane/core/types.h"
#include "vorlane/fieldnorm/fieldnorms_writer.h"
#include "vorlane/indexer/memory_arena.h"
#include "vorlane/indexer/recorder.h"
#include "vorlane/indexer/shared_arena_hashmap.h"
#include "vorlane/postings/inverted_index_serializer.h"
#include "vorlane/schema/schema.h"
#include "vorlane/schema/term.h"
#include "vorlane/tokenizer/token.h"

namespace vorlane {

class PostingsWriter;
struct IndexingContext;

// Term occurrences waiting to be recorded (see record_pending). Not thread-safe.
class PendingTerms {
 public:
  // Occurrences held at most; full() says when to record them.
  static constexpr size_t kCapacity = 256;

  // Adds an occurrence of the term `header` + `value` (whole term bytes) for `writer`.
  void add(PostingsWriter& writer, DocId doc, uint32_t position, ByteSpan header, ByteSpan value);
  bool full() const { return entries_.size() >= kCapacity; }
  bool empty() const { return entries_.empty(); }

 private:
  friend void record_pending(IndexingContext& ctx);
  struct Entry {
    PostingsWriter* writer;
    DocId doc;
    uint32_t position;
    uint32_t begin;  // the term's bytes in bytes_
    uint32_t len;
    uint32_t hash;
  };
  std::vector<Entry> entries_;
  Bytes bytes_;
};

// The postings of a segment under construction: one term map from whole term bytes to a
// recorder, and the arena that holds keys, recorders and their byte streams. Shared by
// all postings writers of one segment writer. Not thread-safe.
struct IndexingContext {
  explicit IndexingContext(size_t table_capacity) : term_index(table_capacity) {}

  // Bytes held: 8 per table slot and 1 MiB per arena page.
  size_t mem_usage() const { return term_index.mem_usage() + arena.mem_usage(); }

  SharedArenaHashMap term_index;
  MemoryArena arena;
  PendingTerms pending;
};

// Records the pending occurrences of `ctx` in the order they were added, as the writers'
// subscribe would have one by one, and empties them. Done as a run, the lookups in the
// term map can fetch their memory ahead: one at a time, each waits for its table slot and
// then for its key, both far from anything touched lately.
void record_pending(IndexingContext& ctx);

// Where the next value of a field starts in the current document, and the field's token
// count in that document so far.
struct IndexingPosition {
  uint32_t num_tokens = 0;
  uint32_t end_position = 0;
};

// Tokens longer than this are dropped: a term key (5-byte header plus the token) must fit
// the term map's 16-bit key length.
inline constexpr size_t kMaxTokenLen = 65535 - kTermHeaderLen;  // 65530

// One term of the segment with its recorder, as handed to serialization.
struct TermEntry {
  Field field;
  ByteSpan value;  // the dictionary key: the term without its 5-byte header
  ArenaAddr recorder = kNullAddr;
};

// The postings writer of one field: records occurrences of the field's terms into their
// recorders and writes the field's postings at the end of the segment. Not thread-safe.
class PostingsWriter {
 public:
  virtual ~PostingsWriter() = default;

  // Records an occurrence of `term` (whole term bytes, header included) at `position` in
  // `doc`. REQUIRES: documents in non-decreasing order.
  void subscribe(DocId doc, uint32_t position, ByteSpan term, IndexingContext& ctx) {
    subscribe_hashed(doc, position, term, SharedArenaHashMap::hash_key(term), ctx);
  }
  // As subscribe, with `hash` = SharedArenaHashMap::hash_key(term).
  virtual void subscribe_hashed(DocId doc, uint32_t position, ByteSpan term, uint32_t hash,
                                IndexingContext& ctx) = 0;

  // Indexes one text value of the field: every token of `tokens` as `term_buffer`'s value
  // (its header names the field), at the token's position after `pos.end_position`.
  // Tokens over kMaxTokenLen bytes are dropped with a warning. Advances `pos` past the
  // value and one gap position. The occurrences join ctx.pending (recorded there when it
  // fills up): record_pending(ctx) records the rest.
  void index_text(DocId doc, TokenStream& tokens, Term& term_buffer, IndexingContext& ctx,
                  IndexingPosition& pos);

  // Writes the field's terms. `terms` are this field's, sorted by value.
  virtual Result<void> serialize(std::span<const TermEntry> terms, const IndexingContext& ctx,
                                 FieldSerializer& out) const = 0;

  // Tokens indexed for the field in the segment (text values only).
  uint64_t total_num_tokens() const { return total_num_tokens_; }

 protected:
  uint64_t total_num_tokens_ = 0;
};

// A postings writer for one recorder kind (DocIdRecorder, TermFrequencyRecorder or
// TfAndPositionRecorder).
template <typename Recorder>
class SpecializedPostingsWriter final : public PostingsWriter {
 public:
  void subscribe_hashed(DocId doc, uint32_t position, ByteSpan term, uint32_t hash,
                        IndexingContext& ctx) override;
  Result<void> serialize(std::span<const TermEntry> terms, const IndexingContext& ctx,
                         FieldSerializer& out) const override;
};

// One postings writer per field of the schema: indexed text fields get the recorder of
// their record option, every other field a DocIdRecorder writer. Not thread-safe.
class PerFieldPostingsWriter {
 public:
  static PerFieldPostingsWriter for_schema(const Schema& schema);

  // REQUIRES: `field` belongs to the schema.
  PostingsWriter& get_for_field(Field field) { return *writers_[field.field_id()]; }

  // Writes the postings of every field that has terms, in field order and, within a
  // field, in term order. `fieldnorms` gives the field norms of the segment's documents
  // (padded to max_doc) for block-max data.
  Result<void> serialize(const IndexingContext& ctx, const FieldNormsWriter& fieldnorms,
                         InvertedIndexSerializer& out) const;

 private:
  std::vector<std::unique_ptr<PostingsWriter>> writers_;  // by field id
};

// Every term of `ctx` with its recorder, sorted by (field, value).
std::vector<TermEntry> sorted_terms(const IndexingContext& ctx);

}  // namespace vorlane
