#include "vorlane/indexer/recorder.h"

#include "vorlane/core/vint.h"

namespace vorlane {
namespace {

// The streams were written by this process into its own arena, so a decoding failure
// is a broken invariant, not bad input.
uint32_t next_u32(ByteSpan& data) {
  auto v = read_vint(data);
  VL_CHECK(v.ok() && *v <= UINT32_MAX, "corrupt in-memory postings stream");
  return uint32_t(*v);
}

}  // namespace

void DocIdRecorder::decode(const MemoryArena& arena, Bytes& scratch, RecordedPostings& out) const {
  scratch.clear();
  stream.read_to_end(arena, scratch);
  ByteSpan data(scratch);
  DocId doc = 0;
  while (!data.empty()) {
    doc += next_u32(data);
    out.docs.push_back({doc, 0, 0, 0});
  }
}

void TermFrequencyRecorder::decode(const MemoryArena& arena, Bytes& scratch,
                                   RecordedPostings& out) const {
  scratch.clear();
  stream.read_to_end(arena, scratch);
  ByteSpan data(scratch);
  DocId doc = 0;
  while (!data.empty()) {
    doc += next_u32(data);
    // The last document's frequency has not been written to the stream yet.
    const uint32_t tf = data.empty() ? current_tf : next_u32(data);
    out.docs.push_back({doc, tf, 0, 0});
  }
}

void TfAndPositionRecorder::decode(const MemoryArena& arena, Bytes& scratch,
                                   RecordedPostings& out) const {
  scratch.clear();
  stream.read_to_end(arena, scratch);
  ByteSpan data(scratch);
  DocId doc = 0;
  while (!data.empty()) {
    doc += next_u32(data);
    RecordedDoc rec{doc, 0, uint32_t(out.positions.size()), 0};
    while (!data.empty()) {
      const uint32_t v = next_u32(data);
      if (v == 0) break;
      out.positions.push_back(v - 1);
    }
    rec.positions_end = uint32_t(out.positions.size());
    rec.term_freq = rec.positions_end - rec.positions_begin;
    out.docs.push_back(rec);
  }
}

}  // namespace vorlane
