// Fuzzer for a whole segment as the program uses it: one file of a small committed index
// (its term dictionaries, postings, positions, document store, fast fields, field norms
// or deletions) is replaced by the input, with a sound footer so that the input reaches
// the file's own reader. The index is then opened, searched with the queries the program
// sends (counts, pages by a fast field, relevance, phrases, ranges), its documents and
// fast fields are read, and, when the mode asks, its segment is merged. Everything must
// end with a value or an error: no crash, no over-read, no hang, no huge allocation, no
// broken invariant.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "vorlane/collector/count.h"
#include "vorlane/collector/top_by_fast_field.h"
#include "vorlane/collector/top_docs.h"
#include "vorlane/core/crc32.h"
#include "vorlane/directory/footer_format.h"
#include "vorlane/directory/ram_directory.h"
#include "vorlane/index/segment.h"
#include "vorlane/indexer/index_merger.h"
#include "vorlane/query/query_parser.h"
#include "vorlane/reader/index_reader.h"
#include "vorlane/schema/document_format.h"
#include "vorlane/segment/segment_reader.h"

#include "fuzz_support.h"

namespace {

using namespace vorlane;

// The seed index's files as bytes (footers included), and the names of the replaceable
// ones, in kSegmentFiles order.
struct Seed {
  std::map<std::string, Bytes> files;
  std::vector<std::string> replaceable;
};

const Seed& seed() {
  static const Seed* const kSeed = [] {
    auto* s = new Seed;
    Result<Index> index = fuzz::build_seed_index();
    if (!index.ok()) {
      std::fprintf(stderr, "seed index: %s\n", index.error().to_string().c_str());
      std::abort();
    }
    std::vector<std::string> names = {std::string(kMetaFileName), std::string(kManagedFileName)};
    for (const std::string& name : index->directory().list_managed_files())
      names.push_back(name);
    for (const std::string& name : names) {
      Result<Bytes> bytes = index->directory().inner().atomic_read(name);
      if (bytes.ok()) s->files[name] = std::move(bytes).value();
    }
    const std::vector<SegmentMeta> metas = index->searchable_segment_metas().value();
    for (const fuzz::SegmentFile& file : fuzz::kSegmentFiles) {
      const SegmentMeta& meta = file.of_deleting_segment ? metas[1] : metas[0];
      s->replaceable.push_back(meta.relative_path(file.component));
    }
    return s;
  }();
  return *kSeed;
}

const char* const kQueries[] = {
    "common",
    "hello world",
    "\"hello world\"",
    "\"world number 7\"",
    "word3 OR word7 OR w250",
    "common -word3",
    "id:[1000 TO 1500]",
    "timeu:>20170714000100000",
    "attachment_count:>0",
    "url:\"https://example.social/@me/12\"",
    "summary:warning",
    "flags:reply",
    "time:[\"2017-07-14T02:40:00Z\" TO \"2017-07-20T00:00:00Z\"]",
    "*",
};

void search(const Searcher& searcher, const Query& query) {
  (void)searcher.search(query, Count());
  const auto page = searcher.search(
      query,
      TopDocs::with_limit(10).order_by_u64_field(FastFieldOrder{.field = "timeu"}).with_count());
  if (page.ok()) {
    for (const auto& [value, address] : page->top)
      (void)searcher.doc(address);
  }
  (void)searcher.search(query,
                        TopDocs::with_limit(5).and_offset(3).order_by_u64_field(
                            FastFieldOrder{.field = "attachment_count", .order = Order::kAsc}));
  const auto scored = searcher.search(query, TopDocs::with_limit(5));
  if (scored.ok()) {
    for (const auto& [score, address] : *scored)
      (void)searcher.doc(address);
  }
}

// What the export and the id listing read: every document and every fast value.
void read_segment(const SegmentReader& reader) {
  const Result<StoreReader> store = reader.get_store_reader(1);
  if (store.ok()) {
    StoreDocIterator it = store->iter();
    for (DocId n = 0; n < 4096; ++n) {
      const Result<bool> more = it.advance();
      if (!more.ok() || !*more) break;
      (void)deserialize_document(it.bytes().span());
    }
  }
  for (const char* name : {"id", "timeu", "attachment_count"}) {
    const Result<Column<uint64_t>> column = reader.fast_fields().u64(name);
    if (!column.ok()) continue;
    for (DocId doc = 0; doc < reader.max_doc(); ++doc) {
      if (!reader.is_deleted(doc)) (void)column->first(doc);
    }
  }
  (void)reader.fast_fields().f64("timef");
}

void fuzz_segment(uint8_t mode, ByteSpan body) {
  const Seed& s = seed();
  const std::string& replaced =
      s.replaceable[(mode & ~fuzz::kSegmentMergeBit) % s.replaceable.size()];
  auto dir = RamDirectory::create();
  for (const auto& [name, bytes] : s.files) {
    if (name == replaced) continue;
    if (!dir->atomic_write(name, bytes).ok()) std::abort();
  }
  Bytes file(body.begin(), body.end());
  put_bytes(file, encode_footer(Footer{kEngineVersion, crc32(body)}));
  if (!dir->atomic_write(replaced, file).ok()) std::abort();

  const Result<Index> index = Index::open(dir);
  if (!index.ok()) return;
  const Result<IndexReader> reader =
      IndexReaderBuilder(*index).reload_policy(ReloadPolicy::kManual).try_into();
  if (!reader.ok()) return;
  const Searcher searcher = reader->searcher();
  QueryParser parser = QueryParser::for_index(
      *index, {fuzz::post_fields().url, fuzz::post_fields().body, fuzz::post_fields().summary});
  parser.set_conjunction_by_default();
  for (const char* text : kQueries) {
    const auto query = parser.parse_query(text);
    if (query.ok()) search(searcher, **query);
  }
  for (const SegmentReader& segment : searcher.segment_readers())
    read_segment(segment);

  if ((mode & fuzz::kSegmentMergeBit) == 0) return;
  const std::vector<Segment> segments = index->searchable_segments().value();
  const Result<std::optional<SegmentMeta>> merged = merge_segments(*index, {segments[0]});
  if (!merged.ok() || !merged->has_value()) return;
  const Result<SegmentReader> merged_reader = SegmentReader::open(index->segment(**merged));
  if (merged_reader.ok()) read_segment(*merged_reader);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet_logs();
  (void)seed();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  fuzz_segment(data[0], ByteSpan(data + 1, size - 1));
  return 0;
}
