/*
 * Merges several segments into one new segment, writing field norms, postings, stored documents
 * and fast fields in that order. merge_segments drives the job: it opens the inputs through
 * IndexMerger::open, creates the target segment and hands its serializer to write. Each input
 * carries a document offset, and every step walks the inputs in the same order, so a document gets
 * the same merged id in each component. Field norms go first because the postings step reads their
 * ids back from the shared writer. Input data that contradicts itself is reported as
 * kDataCorrupted before it reaches the postings writer.
 */
#include "vorlane/indexer/index_merger.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <queue>
#include <string>
#include <utility>

#include "vorlane/core/log.h"
#include "vorlane/directory/composite_file.h"
#include "vorlane/fastfield/fast_field_readers.h"
#include "vorlane/fastfield/fast_fields_merge.h"
#include "vorlane/fieldnorm/fieldnorm_format.h"
#include "vorlane/fieldnorm/fieldnorm_reader.h"
#include "vorlane/postings/inverted_index_reader.h"
#include "vorlane/store/store_reader.h"
#include "vorlane/termdict/term_dictionary.h"

namespace vorlane {

namespace detail {

// The opened files of one input segment.
struct MergeInput {
  Segment segment;
  CompositeFile terms;
  CompositeFile postings;
  CompositeFile positions;
  FieldNormReaders fieldnorms;
  FastFieldReaders fast_fields;
  StoreReader store;
  DocId doc_offset = 0;  // id of the segment's first document in the merged segment
};

}  // namespace detail

namespace {

using detail::MergeInput;

// Stores with fewer blocks than this are re-added document by document: stacking a few
// small blocks would leave the merged store fragmented for little gain.
constexpr size_t kMinBlocksToStack = 6;

// A block of 128 documents keeps the sum of their frequencies in 32 bits; no real post
// comes near this many occurrences of one term.
constexpr uint32_t kMaxMergedTermFreq = UINT32_MAX / 128;

std::shared_ptr<spdlog::logger> log() {
  static const std::shared_ptr<spdlog::logger> logger = vorlane::logger("vorlane::indexer");
  return logger;
}

// Built on the first call and kept in static storage, so the returned reference stays valid until
// the program ends.
const std::array<uint32_t, 256>& fieldnorm_table() {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    // The counter is wider than the id on purpose: a uint8_t would wrap from 255 to 0 and never
    // reach 256.
    for (size_t id = 0; id < t.size(); ++id)
      t[id] = id_to_fieldnorm(uint8_t(id));
    return t;
  }();
  return table;
}

// Logs how long a step of the merge took.
class StepTimer {
 public:
  // Keeps the pointer and not a copy, so the label must outlive the timer; the callers here pass
  // string literals.
  explicit StepTimer(const char* label) : label_(label), start_(std::chrono::steady_clock::now()) {}
  // Runs when the enclosing block is left, so a step that returns early with an error is timed as
  // well.
  ~StepTimer() {
    const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - start_);
    log()->debug("{} took {} us", label_, elapsed.count());
  }
  StepTimer(const StepTimer&) = delete;
  StepTimer& operator=(const StepTimer&) = delete;

 private:
  const char* label_;
  std::chrono::steady_clock::time_point start_;
};

// Opens every component the merge reads and stops at the first failure. The offset is left at 0
// because one segment alone cannot know its place; IndexMerger::open sets it afterwards.
Result<MergeInput> open_input(Segment segment) {
  VL_TRY_ASSIGN(const FileSlice terms, segment.open_read(SegmentComponent::kTerms));
  VL_TRY_ASSIGN(CompositeFile terms_file, CompositeFile::open(terms));
  VL_TRY_ASSIGN(const FileSlice postings, segment.open_read(SegmentComponent::kPostings));
  VL_TRY_ASSIGN(CompositeFile postings_file, CompositeFile::open(postings));
  VL_TRY_ASSIGN(const FileSlice positions, segment.open_read(SegmentComponent::kPositions));
  VL_TRY_ASSIGN(CompositeFile positions_file, CompositeFile::open(positions));
  VL_TRY_ASSIGN(const FileSlice fieldnorms, segment.open_read(SegmentComponent::kFieldNorms));
  VL_TRY_ASSIGN(FieldNormReaders fieldnorm_readers, FieldNormReaders::open(fieldnorms));
  VL_TRY_ASSIGN(const FileSlice fast, segment.open_read(SegmentComponent::kFastFields));
  VL_TRY_ASSIGN(FastFieldReaders fast_fields, FastFieldReaders::open(fast));
  VL_TRY_ASSIGN(const FileSlice store, segment.open_read(SegmentComponent::kStore));
  // No block cache: every block is read once, in order.
  VL_TRY_ASSIGN(StoreReader store_reader, StoreReader::open(store, 0));
  // Document ids are shifted by max_doc while stored documents are simply appended. If the two
  // counts differed, each stored document after this segment would sit under the wrong id.
  if (store_reader.num_docs() != segment.meta().max_doc()) {
    return Error::data_corrupted("segment " + segment.id().uuid_string() + " stores " +
                                 std::to_string(store_reader.num_docs()) +
                                 " documents, its meta says " +
                                 std::to_string(segment.meta().max_doc()));
  }
  // Aggregate initialization goes by position, so these values must follow the field order of
  // MergeInput. The segment is moved only here, after its last use above.
  return MergeInput{std::move(segment),           std::move(terms_file),
                    std::move(postings_file),     std::move(positions_file),
                    std::move(fieldnorm_readers), std::move(fast_fields),
                    std::move(store_reader),      0};
}

// One input's term stream in the k-way merge of a field's dictionaries.
struct TermCursor {
  // Not the same as the cursor's own index: an input with no terms for the field gets no cursor.
  // If input 0 is empty, cursor 0 has input 1.
  size_t input;  // index into the merge inputs
  TermStreamer stream;
};

}  // namespace

IndexMerger::IndexMerger(Schema schema, std::vector<detail::MergeInput> inputs, uint32_t num_docs)
    : schema_(std::move(schema)), inputs_(std::move(inputs)), num_docs_(num_docs) {}
// The move operations and the destructor are defined here because the header only declares
// MergeInput, and a vector needs the complete type to move or destroy its elements.
IndexMerger::IndexMerger(IndexMerger&&) noexcept = default;
IndexMerger& IndexMerger::operator=(IndexMerger&&) noexcept = default;
IndexMerger::~IndexMerger() = default;

// Checks all segments by their metas first, so that a refused merge opens no file. The total is
// kept in 64 bits and cannot wrap while it is summed.
Result<IndexMerger> IndexMerger::open(Schema schema, std::vector<Segment> segments) {
  int64_t total = 0;
  for (const Segment& segment : segments) {
    // The total adds up num_docs while the offsets add up max_doc. The merge depends on both
    // giving the same number, which deleted documents would upset.
    if (segment.meta().has_deletes()) {
      return Error::invalid_argument("cannot merge segment " + segment.id().uuid_string() +
                                     ": it has deleted documents");
    }
    total += segment.meta().num_docs();
  }
  if (total > kMaxDocs) {
    return Error::invalid_argument("The segment resulting from this merge would have " +
                                   std::to_string(total) +
                                   " docs,which exceeds the limit 2147483648.");
  }
  std::vector<MergeInput> inputs;
  inputs.reserve(segments.size());
  DocId offset = 0;
  for (Segment& segment : segments) {
    VL_TRY_ASSIGN(MergeInput input, open_input(std::move(segment)));
    // Segments of 3, 5 and 2 documents get the offsets 0, 3 and 8, so document 1 of the second one
    // becomes document 4 of 10.
    input.doc_offset = offset;
    offset += input.segment.meta().max_doc();
    inputs.push_back(std::move(input));
  }
  return IndexMerger(std::move(schema), std::move(inputs), uint32_t(total));
}

// Runs the steps one after the other and returns at the first error, in which case close() is not
// reached. The field norms writer lives across steps, since write_postings takes the ids that
// write_fieldnorms recorded.
Result<uint32_t> IndexMerger::write(SegmentSerializer serializer) {
  FieldNormsWriter fieldnorms = FieldNormsWriter::for_schema(schema_);
  {
    StepTimer timer("write-fieldnorms");
    VL_TRY(write_fieldnorms(serializer, fieldnorms));
  }
  {
    StepTimer timer("write-postings");
    VL_TRY(write_postings(serializer, fieldnorms));
  }
  {
    StepTimer timer("write-storagefields");
    VL_TRY(write_storable_fields(serializer.store_writer()));
  }
  {
    StepTimer timer("write-fastfields");
    VL_TRY(write_fast_fields(serializer));
  }
  {
    StepTimer timer("close-serializer");
    VL_TRY(serializer.close());
  }
  return num_docs_;
}

Result<void> IndexMerger::write_fieldnorms(SegmentSerializer& serializer,
                                           FieldNormsWriter& fieldnorms) {
  for (const auto& [field, entry] : schema_.fields()) {
    if (!entry->has_fieldnorms()) continue;
    for (const MergeInput& input : inputs_) {
      const std::optional<FieldNormReader> reader = input.fieldnorms.get_field(field);
      // A segment without the field's section recorded no tokens for it: ids stay 0.
      if (!reader) continue;
      const uint32_t max_doc = input.segment.meta().max_doc();
      // Inputs are visited in offset order and documents in ascending order, so the ids recorded
      // for one field only go up.
      for (DocId doc = 0; doc < max_doc; ++doc) {
        fieldnorms.record(input.doc_offset + doc, field, reader->fieldnorm(doc));
      }
    }
  }
  // When the last inputs lack a field's section, nothing was recorded for their documents. Passing
  // the merged count makes each field cover them too.
  fieldnorms.fill_up_to_max_doc(num_docs_);
  return serializer.write_fieldnorms(fieldnorms);
}

// Handles one field at a time: opens its reader in every input, merges the term streams through a
// heap, and for each distinct term appends the postings of the inputs that hold it, with shifted
// document ids. A term is checked against the merge's totals before it is started, and its
// postings are checked while they are copied.
Result<void> IndexMerger::write_postings(SegmentSerializer& serializer,
                                         const FieldNormsWriter& fieldnorms) {
  InvertedIndexSerializer& out = serializer.postings_serializer(num_docs_);
  // Both buffers are reused for every document to save allocations, so they must be cleared before
  // each use.
  std::vector<uint32_t> positions;
  std::vector<uint32_t> deltas;
  for (const auto& [field, entry] : schema_.fields()) {
    if (!entry->is_indexed()) {
      for (const MergeInput& input : inputs_) {
        // Postings for a field the schema does not index mean that schema and segments do not
        // belong together. This panics instead of returning an error.
        if (input.postings.sections().count(FileAddr{field, 0}) > 0) {
          VL_PANIC(
              "Encountered a field that is not supposed to be\n                         "
              "indexed. Have you modified the schema?");
        }
      }
      continue;
    }
    std::vector<InvertedIndexReader> readers;
    readers.reserve(inputs_.size());
    uint64_t total_num_tokens = 0;
    for (const MergeInput& input : inputs_) {
      VL_TRY_ASSIGN(
          InvertedIndexReader reader,
          InvertedIndexReader::open(input.terms, input.postings, input.positions, field, schema_));
      // new_field needs the sum over all inputs, so every reader is opened before the first term
      // is written.
      total_num_tokens += reader.total_num_tokens();
      readers.push_back(std::move(reader));
    }
    const IndexRecordOption option =
        entry->index_record_option().value_or(IndexRecordOption::kBasic);

    std::optional<FieldNormIds> norms;
    if (const std::optional<ByteSpan> ids = fieldnorms.ids(field)) {
      norms = FieldNormIds{*ids, fieldnorm_table()};
    }
    VL_TRY_ASSIGN(FieldSerializer field_out, out.new_field(field, total_num_tokens, norms));

    // k-way merge of the term streams; ties go to the earlier input so that a term's
    // segments come out in input order.
    std::vector<TermCursor> cursors;
    for (size_t i = 0; i < readers.size(); ++i) {
      TermStreamer stream = readers[i].terms().stream();
      // A cursor must stand on a term before it enters the heap, because the comparison reads its
      // key. A false result means either the end or a failure, and only the status tells which.
      if (stream.advance()) {
        cursors.push_back(TermCursor{i, std::move(stream)});
      } else if (!stream.status().ok()) {
        return stream.status().error();
      }
    }
    // priority_queue keeps its greatest element on top, so the order is reversed: answering true
    // when a's key is greater brings the smallest key up. The cursors are captured by reference.
    auto later = [&cursors](size_t a, size_t b) {
      const ByteSpan ka = cursors[a].stream.key();
      const ByteSpan kb = cursors[b].stream.key();
      if (std::lexicographical_compare(kb.begin(), kb.end(), ka.begin(), ka.end())) return true;
      if (std::lexicographical_compare(ka.begin(), ka.end(), kb.begin(), kb.end())) return false;
      return cursors[a].input > cursors[b].input;
    };
    // Holds indexes into cursors, not cursors. A stream may be advanced only while its index is
    // out of the heap, or the heap order would break.
    std::priority_queue<size_t, std::vector<size_t>, decltype(later)> heap(later);
    for (size_t c = 0; c < cursors.size(); ++c)
      heap.push(c);

    Bytes key;
    std::vector<std::pair<size_t, TermInfo>> holders;  // (input, term info) in input order
    std::vector<size_t> advanced;
    // An empty key would not compare greater than the initially empty `key`, so the order check
    // has to be skipped for the first term.
    bool first_term = true;
    while (!heap.empty()) {
      const size_t first = heap.top();
      heap.pop();
      const ByteSpan first_key = cursors[first].stream.key();
      // A damaged dictionary may stream its keys out of order; the new dictionary takes
      // them strictly increasing only.
      if (!first_term && !std::lexicographical_compare(key.begin(), key.end(), first_key.begin(),
                                                       first_key.end())) {
        return Error::data_corrupted("terms of a segment are out of order");
      }
      first_term = false;
      // Copied because the stream is advanced below, while the key is still needed for new_term
      // and for the next order check.
      key.assign(first_key.begin(), first_key.end());
      holders.clear();
      advanced.clear();
      holders.emplace_back(cursors[first].input, cursors[first].stream.value());
      advanced.push_back(first);
      // Collects the other inputs that hold the same term. If input 0 has "a", "c" and input 1 has
      // "a", "b", the first round takes "a" from both, and the next rounds take "b" and then "c"
      // from one each.
      while (!heap.empty()) {
        const ByteSpan k = cursors[heap.top()].stream.key();
        if (!std::equal(k.begin(), k.end(), key.begin(), key.end())) break;
        holders.emplace_back(cursors[heap.top()].input, cursors[heap.top()].stream.value());
        advanced.push_back(heap.top());
        heap.pop();
      }
      // Done before the term is written, so that skipping a term below still makes progress. An
      // exhausted stream is not pushed back, which is how the heap runs empty.
      for (size_t c : advanced) {
        if (cursors[c].stream.advance()) {
          heap.push(c);
        } else if (!cursors[c].stream.status().ok()) {
          return cursors[c].stream.status().error();
        }
      }

      // Summed in 64 bits so that damaged counts cannot wrap around; the check against num_docs_
      // below makes the later cast to 32 bits lossless.
      uint64_t doc_freq = 0;
      for (const auto& holder : holders)
        doc_freq += holder.second.doc_freq;
      // A term without documents is left out of the merged dictionary.
      if (doc_freq == 0) continue;
      // new_term takes a single flag for the whole term, so all inputs holding it must agree.
      // Inputs without this term are not compared.
      const bool record_term_freq = has_freq(readers[holders.front().first].record_option());
      for (const auto& holder : holders) {
        if (has_freq(readers[holder.first].record_option()) != record_term_freq) {
          return Error::data_corrupted("Term freqs are inconsistent across segments");
        }
      }
      if (doc_freq > num_docs_) {
        return Error::data_corrupted("term occurs in " + std::to_string(doc_freq) +
                                     " documents of a merge of " + std::to_string(num_docs_));
      }
      VL_TRY(field_out.new_term(key, uint32_t(doc_freq), record_term_freq));
      for (const auto& [input, info] : holders) {
        const MergeInput& in = inputs_[input];
        VL_TRY_ASSIGN(SegmentPostings postings,
                      readers[input].read_postings_from_terminfo(info, option));
        const uint32_t max_doc = in.segment.meta().max_doc();
        uint32_t written = 0;
        DocId previous_doc = 0;
        for (DocId doc = postings.doc(); doc != kEndOfDocs; doc = postings.advance()) {
          // Both tests come before the write. With offset 3 and max_doc 5, a document 5 would
          // become 8, the first id of the next segment. The second test stops a list longer than
          // the doc_freq already announced to the writer.
          if (doc >= max_doc || written == info.doc_freq) {
            return Error::data_corrupted("postings of segment " + in.segment.id().uuid_string() +
                                         " do not match the term's document frequency");
          }
          // Damaged postings may decode to any numbers: the writer asserts what sound ones
          // always hold, so they are checked here and reported instead.
          const uint32_t term_freq = postings.term_freq();
          // The order test is skipped for the first document because previous_doc starts at 0, and
          // 0 is a valid first id. Frequencies up to 33554431 pass: 128 of them add up to
          // 4294967168, which still fits in 32 bits.
          if ((written > 0 && doc <= previous_doc) ||
              (record_term_freq && (term_freq == 0 || term_freq > kMaxMergedTermFreq))) {
            return Error::data_corrupted("postings of segment " + in.segment.id().uuid_string() +
                                         " are out of order or have an impossible frequency");
          }
          previous_doc = doc;
          positions.clear();
          VL_TRY(postings.positions(positions));
          deltas.clear();
          uint32_t previous = 0;
          for (uint32_t position : positions) {
            // Each position is stored as its distance from the one before, the first as its
            // distance from 0: 3, 7, 12 becomes 3, 4, 5.
            deltas.push_back(position - previous);
            previous = position;
          }
          field_out.write_doc(in.doc_offset + doc, term_freq, deltas);
          ++written;
        }
        // The loop only sees kEndOfDocs, so a failure has to be asked for afterwards. It is tested
        // before the count so that the cause is reported and not just the mismatch.
        if (postings.error()) return *postings.error();
        // Catches lists that ended too early; those that are too long were stopped inside the
        // loop.
        if (written != info.doc_freq) {
          return Error::data_corrupted("postings of segment " + in.segment.id().uuid_string() +
                                       " do not match the term's document frequency");
        }
      }
      VL_TRY(field_out.close_term());
    }
    VL_TRY(field_out.close());
  }
  return {};
}

// Chooses for each input between copying compressed blocks and adding documents one by one. Either
// way the inputs are appended in order, which keeps stored documents in line with their shifted
// ids.
Result<void> IndexMerger::write_storable_fields(StoreWriter& store) {
  for (const MergeInput& input : inputs_) {
    // Blocks can be copied unchanged only if both stores use the same compressor. The checkpoints
    // are read only in that case: 5 blocks are then still re-added, 6 are stacked.
    bool stack = input.store.compressor() == store.compressor();
    if (stack) {
      VL_TRY_ASSIGN(const std::vector<Checkpoint> checkpoints, input.store.block_checkpoints());
      stack = checkpoints.size() >= kMinBlocksToStack;
    }
    if (stack) {
      VL_TRY(store.stack(input.store));
      continue;
    }
    StoreDocIterator it = input.store.iter();
    while (true) {
      VL_TRY_ASSIGN(const bool more, it.advance());
      if (!more) break;
      // Passes on each document's serialized bytes without rebuilding the document.
      VL_TRY(store.store_bytes(it.bytes().span()));
    }
  }
  // Compares the total over both paths, so a block or document lost or repeated on the way makes
  // the merge fail.
  if (store.num_docs() != num_docs_) {
    return Error::data_corrupted("merged store holds " + std::to_string(store.num_docs()) +
                                 " documents instead of " + std::to_string(num_docs_));
  }
  return {};
}

Result<void> IndexMerger::write_fast_fields(SegmentSerializer& serializer) {
  std::vector<FastFieldReaders> readers;
  readers.reserve(inputs_.size());
  for (const MergeInput& input : inputs_)
    readers.push_back(input.fast_fields);
  // The readers are listed in input order and their rows stacked, which gives the same ids as
  // doc_offset does in the other steps.
  return merge_fast_fields(readers, schema_, MergeRowOrder::stack(), serializer.fast_field_write());
}

Result<std::optional<SegmentMeta>> merge_segments(const Index& index,
                                                  std::vector<Segment> segments) {
  // Counted before the segments are moved into the merger, and before a new segment exists, so an
  // empty merge leaves nothing behind.
  uint64_t num_docs = 0;
  for (const Segment& segment : segments)
    num_docs += segment.meta().num_docs();
  if (num_docs == 0) return std::optional<SegmentMeta>();
  VL_TRY_ASSIGN(IndexMerger merger, IndexMerger::open(index.schema(), std::move(segments)));
  // Created only after all inputs have opened, so a merge refused by open() writes no files.
  const Segment segment = index.new_segment();
  VL_TRY_ASSIGN(SegmentSerializer serializer, SegmentSerializer::for_segment(segment));
  VL_TRY_ASSIGN(const uint32_t written, merger.write(std::move(serializer)));
  return std::optional<SegmentMeta>(segment.meta().with_max_doc(written));
}

}  // namespace vorlane
