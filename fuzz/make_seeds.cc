// Writes the seed corpus of the index-file fuzzers: real files of a small index written by
// the engine's own writers (fuzz_support.h), cut into each fuzzer's input layout, plus a
// few inputs made by the format writers directly (sorted string tables of several blocks,
// each column codec, sparse and dense optional indexes).
//
//   make_seeds OUTPUT_DIR     writes OUTPUT_DIR/<fuzzer>/seed-<name>
//
// scripts/fuzz.sh --seeds runs it over fuzz/corpus; the files are committed, so a run
// only needs it after a format changes.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "vorlane/columnar/column_values_writer.h"
#include "vorlane/columnar/optional_index.h"
#include "vorlane/directory/composite_file.h"
#include "vorlane/index/index_meta.h"
#include "vorlane/index/segment.h"
#include "vorlane/sstable/sstable_writer.h"
#include "vorlane/store/store_reader.h"
#include "vorlane/termdict/term_dictionary.h"
#include "vorlane/termdict/term_dictionary_format.h"

#include "fuzz_support.h"

namespace {

using namespace vorlane;

// Turns each write call into one file below the root, grouped by fuzzer. Writing the same fuzzer
// and name again replaces the file but still raises the count, so names have to be unique for the
// final total to match the files.
class SeedWriter {
 public:
  explicit SeedWriter(std::filesystem::path root) : root_(std::move(root)) {}

  void write(const std::string& fuzzer, const std::string& name, std::optional<uint8_t> mode,
             ByteSpan bytes) {
    const std::filesystem::path dir = root_ / fuzzer;
    std::filesystem::create_directories(dir);
    std::ofstream out(dir / ("seed-" + name), std::ios::binary | std::ios::trunc);
    // Fuzzers without a mode byte pass nullopt, and their file then starts directly with the
    // payload.
    if (mode) out.put(char(*mode));
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    ++count_;
  }
  int count() const { return count_; }

 private:
  std::filesystem::path root_;
  int count_ = 0;
};

// Unwraps a result or ends the program with exit code 1 after printing the error. Seeds written
// before the failure stay on disk.
template <typename T>
T must(Result<T> result, const char* what) {
  if (!result.ok()) {
    std::fprintf(stderr, "%s: %s\n", what, result.error().to_string().c_str());
    std::exit(1);
  }
  return std::move(result).value();
}

// The dictionary key of a u64 term: its 8 big-endian bytes.
Bytes u64_key(uint64_t value) {
  // Big-endian bytes sort in the same order as the numbers. For example, 1007 becomes six zero
  // bytes followed by 03 EF.
  Bytes key;
  put_u64_be(key, value);
  return key;
}

// A term dictionary section split into its FST and its term info store.
std::pair<ByteSpan, ByteSpan> split_dictionary(ByteSpan section) {
  // Reads the section from its end: the trailer starts with the store's length, the store lies
  // right before the trailer, and the FST fills the rest. With 100 bytes before the trailer and a
  // store length of 30, the FST is bytes 0 to 69 and the store 70 to 99. The section must come
  // from the engine's writer, as the length is used as read.
  const size_t body_len = section.size() - term_dictionary::kTrailerSize;
  const uint64_t store_len = decode_u64_le(section.data() + body_len);
  return {section.first(body_len - store_len), section.subspan(body_len - store_len, store_len)};
}

void write_term_seeds(SeedWriter& w, const Segment& segment) {
  const fuzz::PostFields& f = fuzz::post_fields();
  const CompositeFile terms = must(
      CompositeFile::open(must(segment.open_read(SegmentComponent::kTerms), "terms")), "terms");
  const CompositeFile postings =
      must(CompositeFile::open(must(segment.open_read(SegmentComponent::kPostings), "idx")), "idx");
  const CompositeFile positions = must(
      CompositeFile::open(must(segment.open_read(SegmentComponent::kPositions), "pos")), "pos");

  for (const auto& [field, name] : {std::pair{f.body, "body"}, {f.id, "id"}, {f.url, "url"}}) {
    const FileSlice section = terms.open_read(field);
    w.write("termdict_fuzz", std::string("dict-") + name, fuzz::termdict_mode::kDictionary,
            section.span());
    const auto [fst, store] = split_dictionary(section.span());
    w.write("termdict_fuzz", std::string("fst-") + name, fuzz::termdict_mode::kFst, fst);
    w.write("termdict_fuzz", std::string("store-") + name, fuzz::termdict_mode::kTermInfoStore,
            store);
  }

  // Postings of terms of every shape: in all documents (full blocks, skip data, positions),
  // in some, in one; with positions, frequencies or ids only.
  struct PostingsSeed {
    Field field;
    Bytes key;
    uint8_t option;  // 0 basic, 1 freq, 2 position
    const char* name;
  };
  // The keys must match what post() writes: "common" is in all 300 posts of the large segment,
  // "word3" in the 23 whose number leaves 3 modulo 13, "w17" in one, and 1007 is the id of
  // post(1).
  const std::vector<PostingsSeed> seeds = {
      {f.body, Bytes{'c', 'o', 'm', 'm', 'o', 'n'}, 2, "common"},
      {f.body, Bytes{'w', 'o', 'r', 'd', '3'}, 2, "word3"},
      {f.body, Bytes{'w', '1', '7'}, 2, "w17"},
      {f.flags, Bytes{'r', 'e', 'p', 'l', 'y'}, 2, "reply"},
      {f.id, u64_key(1007), 0, "id"},
      {f.url, Bytes{}, 0, "url"},
  };
  for (const PostingsSeed& s : seeds) {
    const TermDictionary dict = must(TermDictionary::open(terms.open_read(s.field)), "dict");
    std::optional<TermInfo> info = dict.get_term_info(s.key);
    // A key that is not in the dictionary falls back to the field's first term, so the empty url
    // key needs no real address spelled out here.
    if (!info && dict.num_terms() > 0) info = dict.term_info_from_ord(0);
    if (!info) continue;
    const FileSlice idx = postings.open_read(s.field);
    const FileSlice pos = positions.open_read(s.field);
    fuzz::PostingsInput input;
    // Puts the same record code in bits 0-1 and 2-3, so the reader asks for what was recorded, and
    // seek pattern 3 in the high bits. Option 2 gives 2 + 8 + 48 = 58.
    input.options = uint8_t(s.option | (s.option << 2) | (3 << 4));
    input.doc_freq = info->doc_freq;
    // The postings offsets count from byte 8 of the field's section, while the positions offsets
    // below count from the start of theirs.
    input.postings = idx.span().subspan(8 + info->postings_span.start, info->postings_span.len());
    // A term without positions leaves the span empty, and encode then ends right after the
    // postings.
    if (!info->positions_span.empty()) {
      input.positions = pos.span().subspan(info->positions_span.start, info->positions_span.len());
    }
    w.write("postings_fuzz", s.name, std::nullopt, input.encode());
  }
}

void write_columnar_seeds(SeedWriter& w) {
  // A dictionary of several blocks, with a block index.
  sstable::SSTableWriter table;
  uint64_t at = 0;
  for (int i = 0; i < 600; ++i) {
    // Starting at 100000 keeps every number six digits long, so the keys are inserted in sorted
    // order. The zero byte is added as a char because a "\0" literal would append nothing.
    const std::string key = "column-number-" + std::to_string(100000 + i) + '\0' + "\x01";
    // The ranges adjoin each other, with lengths cycling from 1 to 7: [0,1), [1,3), [3,6) and so
    // on. The step below must use the same length.
    table.insert(as_bytes(key), sstable::ByteRange{at, at + 1 + uint64_t(i % 7)});
    at += 1 + uint64_t(i % 7);
  }
  w.write("columnar_fuzz", "sstable-blocks", fuzz::columnar_mode::kSSTable, table.finish());

  std::vector<uint64_t> rising;
  // Steps of 1000 plus a ripple of 0 to 12 give values that always rise but do not lie on an exact
  // line.
  for (uint64_t i = 0; i < 1300; ++i)
    rising.push_back(20170714000000000ull + i * 1000 + (i * 7919) % 13);
  const std::vector<uint64_t> small = {10, 20, 30, 30, 70};
  // Forty equal values make minimum and maximum the same, the edge case of a column with no
  // spread.
  const std::vector<uint64_t> equal(40, 5);
  const std::pair<const char*, column_values::CodecType> codecs[] = {
      {"bitpacked", column_values::CodecType::kBitpacked},
      {"linear", column_values::CodecType::kLinear},
      {"blockwise", column_values::CodecType::kBlockwiseLinear},
  };
  // Naming the codec explicitly gives each of the three a seed for each value list, nine files in
  // all, such as values-linear-equal.
  for (const auto& [name, codec] : codecs) {
    const std::pair<const std::vector<uint64_t>*, const char*> inputs[] = {
        {&rising, "-rising"}, {&small, "-small"}, {&equal, "-equal"}};
    for (const auto& [values, suffix] : inputs) {
      Bytes out;
      serialize_column_values_with(*values, compute_column_stats(*values), codec, out);
      w.write("columnar_fuzz", std::string("values-") + name + suffix,
              fuzz::columnar_mode::kColumnValues, out);
    }
  }

  // The ids fall into three different ranges of 65536, with neighbours such as 5 and 6 as well as
  // wide gaps.
  std::vector<DocId> sparse = {1, 5, 6, 70000, 70001, 140000};
  Bytes out;
  OptionalIndex::serialize(sparse, 150000, out);
  w.write("columnar_fuzz", "optional-sparse", fuzz::columnar_mode::kOptionalIndex, out);
  std::vector<DocId> dense;
  for (DocId d = 0; d < 6000; ++d)
    dense.push_back(d * 3 % 65536);
  // Keeps the ids ascending and distinct should the step or count above change; as it stands they
  // already run 0, 3, 6 up to 17997.
  std::sort(dense.begin(), dense.end());
  dense.erase(std::unique(dense.begin(), dense.end()), dense.end());
  // Appended after the sort because 65545 is larger than all the others; it puts a single member
  // into the second range of 65536, still below the 70000 rows.
  dense.push_back(65536 + 9);
  out.clear();
  OptionalIndex::serialize(dense, 70000, out);
  w.write("columnar_fuzz", "optional-dense", fuzz::columnar_mode::kOptionalIndex, out);
}

}  // namespace

// Builds the seed index once and cuts every file-based seed from it. Exit code 2 means wrong
// usage, 1 a step that failed inside must.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
    return 2;
  }
  fuzz::quiet_logs();
  SeedWriter w{std::filesystem::path(argv[1])};
  const Index index = must(fuzz::build_seed_index(), "seed index");
  const std::vector<Segment> segments = must(index.searchable_segments(), "segments");
  // Relies on the order in which build_seed_index lists its segments: 300 posts first, then the 40
  // with deletions.
  const Segment& large = segments[0];
  const Segment& small = segments[1];
  // Reading through the inner directory gives managed files whole, with their footer, while the
  // body helper below goes through the segment and gives what its readers see.
  Directory& raw = index.directory().inner();
  auto body = [](const Segment& s, SegmentComponent c) {
    return must(s.open_read(c), "segment file");
  };

  // Footers, composite files, the managed list, meta.json.
  w.write("directory_fuzz", "managed-term", fuzz::directory_mode::kManagedFile,
          must(raw.atomic_read(large.relative_path(SegmentComponent::kTerms)), "raw"));
  w.write("directory_fuzz", "managed-fieldnorm", fuzz::directory_mode::kManagedFile,
          must(raw.atomic_read(large.relative_path(SegmentComponent::kFieldNorms)), "raw"));
  w.write("directory_fuzz", "composite-pos", fuzz::directory_mode::kCompositeBody,
          body(large, SegmentComponent::kPositions).span());
  w.write("directory_fuzz", "composite-idx", fuzz::directory_mode::kCompositeBody,
          body(small, SegmentComponent::kPostings).span());
  w.write("directory_fuzz", "managed-list", fuzz::directory_mode::kManagedList,
          must(raw.atomic_read(kManagedFileName), "managed list"));
  w.write("index_meta_fuzz", "meta", std::nullopt, must(raw.atomic_read(kMetaFileName), "meta"));
  {
    // An index that has just been created adds a meta.json without any segments.
    const Index fresh = Index::create_in_ram(fuzz::post_fields().schema);
    w.write("index_meta_fuzz", "meta-new", std::nullopt,
            must(fresh.directory().atomic_read(kMetaFileName), "meta"));
  }

  write_term_seeds(w, large);

  // Document stores, and one document alone.
  for (const auto& [segment, name] : {std::pair{&large, "store"}, {&small, "store-small"}}) {
    w.write("store_fuzz", name, fuzz::store_mode::kStore,
            body(*segment, SegmentComponent::kStore).span());
  }
  {
    const StoreReader store =
        must(StoreReader::open(body(large, SegmentComponent::kStore), 0), "store");
    w.write("store_fuzz", "document", fuzz::store_mode::kDocument,
            must(store.get_document_bytes(5), "document").span());
  }

  // Fast fields: whole files, the dictionary of one, and the codecs alone.
  for (const auto& [segment, name] : {std::pair{&large, "fast"}, {&small, "fast-small"}}) {
    w.write("columnar_fuzz", name, fuzz::columnar_mode::kColumnar,
            body(*segment, SegmentComponent::kFastFields).span());
  }
  {
    const FileSlice fast = body(large, SegmentComponent::kFastFields);
    // The dictionary's length is stored at the start of the file's last 20 bytes, and the
    // dictionary ends right before them. In a 1020-byte file with a length of 300 it covers bytes
    // 700 to 999.
    const uint64_t dict_len = decode_u64_le(fast.data() + fast.size() - 20);
    w.write("columnar_fuzz", "sstable", fuzz::columnar_mode::kSSTable,
            fast.span().subspan(fast.size() - 20 - dict_len, dict_len));
  }
  write_columnar_seeds(w);

  // Field norms and deletions.
  w.write("fieldnorm_fuzz", "fieldnorm", fuzz::fieldnorm_mode::kFieldNorms,
          body(large, SegmentComponent::kFieldNorms).span());
  w.write("fieldnorm_fuzz", "alive", fuzz::fieldnorm_mode::kAliveBitSet,
          body(small, SegmentComponent::kDelete).span());

  // Whole segments: each replaceable file as it is, and merged afterwards.
  for (size_t i = 0; i < std::size(fuzz::kSegmentFiles); ++i) {
    // The position in kSegmentFiles is the mode byte, so reordering that table changes which file
    // an existing seed replaces.
    const fuzz::SegmentFile& file = fuzz::kSegmentFiles[i];
    const FileSlice bytes = body(file.of_deleting_segment ? small : large, file.component);
    // Drops the extension's leading dot to get a plain seed name.
    const std::string name(segment_component_extension(file.component).substr(1));
    w.write("segment_fuzz", name, uint8_t(i), bytes.span());
    if (!file.of_deleting_segment) {
      // The same file with the merge bit set, so index 1 becomes 0x81. The deletion file gets no
      // such twin, which makes 13 segment seeds in total.
      w.write("segment_fuzz", name + "-merged", uint8_t(i | fuzz::kSegmentMergeBit), bytes.span());
    }
  }
  std::printf("%d seeds written under %s\n", w.count(), argv[1]);
  return 0;
}
