/*
 * Takes raw fuzzer input apart and builds the index that the seeds are cut from. build_seed_index
 * creates a RAM index over the schema of post_fields, has write_segment fill two segments with
 * numbered posts, adds a deletion file to the second and saves the metadata last. One opstamp
 * counter runs through all these steps.
 */
#include "fuzz_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "vorlane/core/log.h"
#include "vorlane/directory/ram_directory.h"
#include "vorlane/index/index_meta.h"
#include "vorlane/index/segment.h"
#include "vorlane/indexer/segment_writer.h"
#include "vorlane/schema/date_time.h"
#include "vorlane/segment/alive_bitset.h"

namespace fuzz {

using namespace vorlane;

PostingsInput PostingsInput::parse(ByteSpan data) {
  PostingsInput input;
  if (data.size() < kHeaderLen) return input;
  input.options = data[0];
  input.doc_freq = decode_u32_le(data.data() + 1);
  // The header check above keeps the subtraction from wrapping. A 20-byte input that claims 100
  // postings bytes gets the 11 that are left, and its positions are empty. Both spans point into
  // data, which must outlive the result.
  const size_t postings_len = std::min<size_t>(decode_u32_le(data.data() + 5), data.size() - 9);
  input.postings = data.subspan(kHeaderLen, postings_len);
  input.positions = data.subspan(kHeaderLen + postings_len);
  return input;
}

Bytes PostingsInput::encode() const {
  Bytes out;
  put_u8(out, options);
  put_u32_le(out, doc_freq);
  put_u32_le(out, uint32_t(postings.size()));
  put_bytes(out, postings);
  put_bytes(out, positions);
  return out;
}

const PostFields& post_fields() {
  // Allocated once and not deleted, so the fields stay valid even while other statics are
  // destroyed at exit.
  static const PostFields* const kFields = [] {
    auto* f = new PostFields;
    const NumericOptions fast{.indexed = true, .fieldnorms = true, .fast = true, .stored = true};
    SchemaBuilder b;
    f->id = b.add_u64_field("id", fast);
    f->url = b.add_text_field("url", keyword_text() | stored_text());
    f->body = b.add_text_field("body", full_text() | stored_text());
    f->summary = b.add_text_field("summary", full_text() | stored_text());
    f->flags = b.add_text_field("flags", full_text());
    f->time = b.add_date_field("time", DateOptions{.indexed = true, .stored = true});
    f->timef = b.add_f64_field("timef", NumericOptions{.fast = true, .stored = true});
    f->timeu = b.add_u64_field("timeu", fast);
    f->attachment_count = b.add_u64_field("attachment_count", fast);
    f->schema = std::move(b).build();
    return f;
  }();
  return *kFields;
}

namespace {

// Everything derives from i, so equal numbers give equal posts: post(1) has id 1007 and the words
// "word1" and "w1". Summary is set on every fifth post and attachment_count on every third, which
// leaves documents without a value in both fields.
VorlaneDocument post(uint64_t i) {
  const PostFields& f = post_fields();
  VorlaneDocument doc;
  doc.add_u64(f.id, 1000 + 7 * i);
  doc.add_text(f.url, "https://example.social/@me/" + std::to_string(i));
  doc.add_text(f.body, "common word" + std::to_string(i % 13) + " w" + std::to_string(i) +
                           " hello world number " + std::to_string(i % 50));
  if (i % 5 == 0) doc.add_text(f.summary, "warning " + std::to_string(i % 3));
  doc.add_text(f.flags, i % 2 == 0 ? "post reply" : "boost");
  doc.add_date(f.time, DateTime::from_timestamp_secs(1'500'000'000 + int64_t(i) * 3600));
  doc.add_f64(f.timef, 20170714.0 + double(i));
  doc.add_u64(f.timeu, 20170714000000000ull + i * 1000);
  if (i % 3 == 0) doc.add_u64(f.attachment_count, i % 4);
  return doc;
}

Result<SegmentMeta> write_segment(const Index& index, uint64_t first, uint64_t count,
                                  Opstamp& opstamp) {
  const Segment segment = index.new_segment();
  VL_TRY_ASSIGN(SegmentWriter writer, SegmentWriter::for_segment(16'000'000, segment));
  for (uint64_t i = first; i < first + count; ++i) {
    // The counter is held by reference and raised before use, so the first segment takes opstamps
    // 1 to 300 and the second goes on with 301 to 340.
    VL_TRY(writer.add_document(AddOperation{++opstamp, post(i)}));
  }
  VL_TRY(std::move(writer).finalize());
  return segment.meta().with_max_doc(uint32_t(count));
}

}  // namespace

Result<Index> build_seed_index() {
  IndexSettings settings;
  settings.docstore_blocksize = 2048;
  settings.docstore_compress_dedicated_thread = false;
  VL_TRY_ASSIGN(Index index, Index::create(RamDirectory::create(), post_fields().schema, settings));
  Opstamp opstamp = 0;
  VL_TRY_ASSIGN(const SegmentMeta large, write_segment(index, 0, 300, opstamp));
  VL_TRY_ASSIGN(SegmentMeta small, write_segment(index, 300, 40, opstamp));

  // These are document numbers inside the small segment, not post ids; 37 of its 40 documents stay
  // alive.
  const std::vector<DocId> deleted = {3, 7, 20};
  const AliveBitSet alive = AliveBitSet::from_deleted_docs(deleted, small.max_doc());
  const Segment deleting =
      index.segment(small).with_delete_meta(alive.num_deleted_docs(), ++opstamp);
  VL_TRY_ASSIGN(WritePtr out, deleting.open_write(SegmentComponent::kDelete));
  VL_TRY(out->write(alive.serialize()));
  VL_TRY(out->terminate());
  // From here on small carries the deletion record; the metadata below would otherwise list the
  // segment without its deletions.
  small = deleting.meta();

  IndexMeta meta;
  meta.index_settings = index.settings();
  meta.segments = {large, small};
  meta.schema = index.schema();
  meta.opstamp = opstamp;
  // Saved last, so that the commit names only segment files that are already written.
  VL_TRY(save_metas(meta, index.directory()));
  return index;
}

void quiet_logs() {
  set_log_filter("off");
}

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "broken promise: %s\n", what);
    std::abort();
  }
}

std::optional<ModeInput> split_mode(const uint8_t* data, size_t size, uint8_t modes) {
  if (size == 0) return std::nullopt;
  // With 4 modes a first byte of 7 selects mode 3. A one-byte input is valid and yields empty
  // bytes. The number of modes must not be zero.
  return ModeInput{.mode = uint8_t(data[0] % modes),
                   .bytes = vorlane::OwnedBytes::from_vector(Bytes(data + 1, data + size))};
}

}  // namespace fuzz
