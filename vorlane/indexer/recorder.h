#pragma once

#include <cstdint>
#include <vector>

#include "vorlane/core/types.h"
#include "vorlane/indexer/byte_stream.h"

// Per-term postings recorders of the in-memory segment. Each is a plain record kept in
// the arena right after its term's key; its byte stream holds, per document:
//
//   DocIdRecorder          := vint(doc delta)
//   TermFrequencyRecorder  := vint(doc delta) vint(term freq)   (freq of the last doc is
//                                                                 in the state, not the stream)
//   TfAndPositionRecorder  := vint(doc delta) vint(pos + 1)* vint(0)  (the last doc has no
//                                                                 end marker yet)
//
// The first document's delta is its own id.
namespace vorlane {

// One document of a term's postings, as decoded from a recorder.
struct RecordedDoc {
  DocId doc = 0;
  uint32_t term_freq = 0;
  uint32_t positions_begin = 0;  // index into the positions vector of the decode
  uint32_t positions_end = 0;
};

// All documents of one term, decoded. Positions are absolute (not deltas).
struct RecordedPostings {
  std::vector<RecordedDoc> docs;
  std::vector<uint32_t> positions;
  void clear() {
    docs.clear();
    positions.clear();
  }
};

struct DocIdRecorder {
  ByteStream stream;
  DocId current_doc = 0;

  void new_doc(DocId doc, MemoryArena& arena) {
    stream.write_vint(arena, doc - current_doc);
    current_doc = doc;
  }
  void record_position(uint32_t /*position*/, MemoryArena& /*arena*/) {}
  void close_doc(MemoryArena& /*arena*/) {}
  // Term frequencies come out as 0: this recorder does not keep them.
  void decode(const MemoryArena& arena, Bytes& scratch, RecordedPostings& out) const;
};
static_assert(sizeof(DocIdRecorder) == 16);

struct TermFrequencyRecorder {
  ByteStream stream;
  DocId current_doc = 0;
  uint32_t term_doc_freq = 0;
  uint32_t current_tf = 0;

  void new_doc(DocId doc, MemoryArena& arena) {
    stream.write_vint(arena, doc - current_doc);
    current_doc = doc;
    ++term_doc_freq;
    current_tf = 0;
  }
  void record_position(uint32_t /*position*/, MemoryArena& /*arena*/) { ++current_tf; }
  void close_doc(MemoryArena& arena) { stream.write_vint(arena, current_tf); }
  void decode(const MemoryArena& arena, Bytes& scratch, RecordedPostings& out) const;
};
static_assert(sizeof(TermFrequencyRecorder) == 24);

struct TfAndPositionRecorder {
  ByteStream stream;
  DocId current_doc = 0;
  uint32_t term_doc_freq = 0;

  void new_doc(DocId doc, MemoryArena& arena) {
    stream.write_vint(arena, doc - current_doc);
    current_doc = doc;
    ++term_doc_freq;
  }
  void record_position(uint32_t position, MemoryArena& arena) {
    stream.write_vint(arena, uint64_t(position) + 1);
  }
  void close_doc(MemoryArena& arena) { stream.write_vint(arena, 0); }
  void decode(const MemoryArena& arena, Bytes& scratch, RecordedPostings& out) const;
};
static_assert(sizeof(TfAndPositionRecorder) == 20);

}  // namespace vorlane
