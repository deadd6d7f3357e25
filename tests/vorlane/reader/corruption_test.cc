// Every file of a committed index damaged, one case at a time: bytes flipped, the file cut
// short, a page of it zeroed. Opening the index, searching it, reading its documents and
// fast fields and merging its segment must then end in answers or an error, never in a
// crash or a read outside the files (these tests run under AddressSanitizer), and damage
// that the formats can see (a cut file, a zeroed footer) must be reported as an error.
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "vorlane/collector/count.h"
#include "vorlane/collector/top_by_fast_field.h"
#include "vorlane/collector/top_docs.h"
#include "vorlane/core/log.h"
#include "vorlane/directory/ram_directory.h"
#include "vorlane/index/index_meta.h"
#include "vorlane/index/segment.h"
#include "vorlane/indexer/index_merger.h"
#include "vorlane/indexer/segment_writer.h"
#include "vorlane/query/query_parser.h"
#include "vorlane/reader/index_reader.h"
#include "vorlane/schema/date_time.h"
#include "vorlane/schema/document_format.h"
#include "vorlane/segment/alive_bitset.h"
#include "vorlane/segment/segment_reader.h"

#include "support/test_support.h"

namespace vorlane {
namespace {

struct Fields {
  Schema schema;
  Field id, body, summary, timeu, count;
};

const Fields& fields() {
  static const Fields* const kFields = [] {
    auto* f = new Fields;
    const NumericOptions fast{.indexed = true, .fieldnorms = true, .fast = true, .stored = true};
    SchemaBuilder b;
    f->id = b.add_u64_field("id", fast);
    f->body = b.add_text_field("body", full_text() | stored_text());
    f->summary = b.add_text_field("summary", keyword_text() | stored_text());
    f->timeu = b.add_u64_field("timeu", fast);
    f->count = b.add_u64_field("attachment_count", fast);
    f->schema = std::move(b).build();
    return f;
  }();
  return *kFields;
}

VorlaneDocument post(uint64_t i) {
  const Fields& f = fields();
  VorlaneDocument doc;
  doc.add_u64(f.id, 1000 + i);
  doc.add_text(f.body,
               "common word" + std::to_string(i % 7) + " w" + std::to_string(i) + " hello world");
  if (i % 4 == 0) doc.add_text(f.summary, "cw" + std::to_string(i % 3));
  doc.add_u64(f.timeu, 20200101000000000ull + i * 60000);
  if (i % 3 == 0) doc.add_u64(f.count, i % 5);
  return doc;
}

// The files of an index of two segments (200 posts, and 30 posts of which three are
// deleted), written by the engine's segment writer into memory, footers included.
std::map<std::string, Bytes> committed_files() {
  IndexSettings settings;
  settings.docstore_blocksize = 2048;  // several store blocks and two skip-index layers
  auto index = Index::create(RamDirectory::create(), fields().schema, settings);
  EXPECT_OK(index);
  Opstamp opstamp = 0;
  std::vector<SegmentMeta> metas;
  for (const auto& [first, count] : {std::pair{0u, 200u}, {200u, 30u}}) {
    const Segment segment = index->new_segment();
    auto writer = SegmentWriter::for_segment(16'000'000, segment);
    EXPECT_OK(writer);
    for (uint64_t i = first; i < first + count; ++i)
      EXPECT_OK(writer->add_document(AddOperation{++opstamp, post(i)}));
    EXPECT_OK(std::move(writer).value().finalize());
    metas.push_back(segment.meta().with_max_doc(count));
  }
  const AliveBitSet alive = AliveBitSet::from_deleted_docs(std::vector<DocId>{2, 9, 17}, 30);
  const Segment deleting = index->segment(metas[1]).with_delete_meta(3, ++opstamp);
  auto out = deleting.open_write(SegmentComponent::kDelete);
  EXPECT_OK(out);
  EXPECT_OK((*out)->write(alive.serialize()));
  EXPECT_OK((*out)->terminate());
  metas[1] = deleting.meta();
  IndexMeta meta{index->settings(), metas, index->schema(), opstamp, std::nullopt};
  EXPECT_OK(save_metas(meta, index->directory()));

  std::map<std::string, Bytes> files;
  std::vector<std::string> names = {"meta.json", ".managed.json"};
  for (const std::string& name : index->directory().list_managed_files())
    names.push_back(name);
  for (const std::string& name : names) {
    auto bytes = index->directory().inner().atomic_read(name);
    EXPECT_OK(bytes);
    files[name] = std::move(bytes).value();
  }
  return files;
}

const char* const kQueries[] = {
    "common",
    "hello world",
    "\"hello world\"",
    "word3 OR w150",
    "common -word2",
    "id:[1010 TO 1100]",
    "timeu:>20200101000500000",
    "attachment_count:>0",
    "summary:cw1",
    "*",
};

// Everything a search of the program reads from the index, written out as text, or the
// first error met.
Result<std::string> read_everything(const std::map<std::string, Bytes>& files) {
  auto dir = RamDirectory::create();
  for (const auto& [name, bytes] : files)
    VL_TRY(dir->atomic_write(name, bytes));
  VL_TRY_ASSIGN(const Index index, Index::open(dir));
  VL_TRY_ASSIGN(const IndexReader reader,
                IndexReaderBuilder(index).reload_policy(ReloadPolicy::kManual).try_into());
  const Searcher searcher = reader.searcher();
  QueryParser parser = QueryParser::for_index(index, {fields().body, fields().summary});
  parser.set_conjunction_by_default();
  std::string out;
  for (const char* text : kQueries) {
    auto query = parser.parse_query(text);
    if (!query.ok()) return Error::internal(std::string("query does not parse: ") + text);
    VL_TRY_ASSIGN(const uint64_t count, searcher.search(**query, Count()));
    out += std::string(text) + ": " + std::to_string(count) + " [";
    VL_TRY_ASSIGN(const auto page,
                  searcher.search(**query, TopDocs::with_limit(5).order_by_u64_field(
                                               FastFieldOrder{.field = "timeu"})));
    for (const auto& [value, address] : page) {
      VL_TRY_ASSIGN(const VorlaneDocument doc, searcher.doc(address));
      out += std::to_string(value) + " " + std::to_string(doc.field_values().size()) + ",";
    }
    VL_TRY_ASSIGN(const auto scored, searcher.search(**query, TopDocs::with_limit(3)));
    out += "] " + std::to_string(scored.size()) + "\n";
  }
  for (const SegmentReader& segment : searcher.segment_readers()) {
    VL_TRY_ASSIGN(const StoreReader store, segment.get_store_reader(1));
    StoreDocIterator it = store.iter();
    while (true) {
      VL_TRY_ASSIGN(const bool more, it.advance());
      if (!more) break;
      VL_TRY_ASSIGN(const VorlaneDocument doc, deserialize_document(it.bytes().span()));
      out += std::to_string(doc.field_values().size()) + " ";
    }
    for (const char* name : {"id", "timeu", "attachment_count"}) {
      VL_TRY_ASSIGN(const Column<uint64_t> column, segment.fast_fields().u64(name));
      for (DocId doc = 0; doc < segment.max_doc(); ++doc)
        out += std::to_string(column.first_or_default(doc, 7)) + " ";
    }
  }
  // A merge reads every structure of the first segment once more, and writes a new one.
  VL_TRY_ASSIGN(const std::vector<Segment> segments, index.searchable_segments());
  VL_TRY_ASSIGN(const std::optional<SegmentMeta> merged, merge_segments(index, {segments[0]}));
  if (merged) {
    VL_TRY_ASSIGN(const SegmentReader merged_reader, SegmentReader::open(index.segment(*merged)));
    out += "merged " + std::to_string(merged_reader.num_docs());
  }
  return out;
}

struct Mutation {
  std::string what;
  Bytes bytes;
  bool must_fail;  // the damage is one the formats can always see
};

// The damaged versions of one file: single bytes flipped at spread positions (and in its
// last 24 bytes, where the footer lies), cuts at spread lengths, and each 4 KiB page
// zeroed in turn.
std::vector<Mutation> mutations(const std::string& name, const Bytes& file) {
  std::vector<Mutation> out;
  const size_t n = file.size();
  const bool json = name == "meta.json" || name == ".managed.json";
  std::vector<size_t> spots;
  for (size_t i = 0; i < 24; ++i)
    spots.push_back(i * n / 24);
  for (size_t i = 1; i <= 24 && i <= n; ++i)
    spots.push_back(n - i);
  for (const size_t at : spots) {
    Bytes b = file;
    b[at] ^= uint8_t(1u << (at % 8));
    out.push_back({"bit flipped at " + std::to_string(at), std::move(b), false});
  }
  for (const size_t len : {size_t(0), size_t(1), n / 4, n / 2, n - n / 8, n - 1, n - 4, n - 9}) {
    if (len >= n) continue;
    // A JSON file cut only in its final newline is still whole.
    const bool whole = json && len == n - 1 && file.back() == '\n';
    out.push_back(
        {"cut to " + std::to_string(len), Bytes(file.begin(), file.begin() + long(len)), !whole});
  }
  for (size_t page = 0; page * 4096 < n; ++page) {
    Bytes b = file;
    const size_t end = std::min(n, (page + 1) * 4096);
    std::fill(b.begin() + long(page * 4096), b.begin() + long(end), 0);
    // Zeroes over a segment file's footer, or over the text of a JSON file.
    const bool visible = json || end == n;
    out.push_back({"page " + std::to_string(page) + " zeroed", std::move(b), visible});
  }
  return out;
}

TEST(CorruptionTest, DamagedFilesGiveErrorsNeverCrashes) {
  set_log_filter("off");
  const std::map<std::string, Bytes> files = committed_files();
  ASSERT_EQ(files.size(), 2u + 6u + 6u + 1u) << "two segments, one with deletions";
  ASSERT_OK_AND_ASSIGN(const std::string intact, read_everything(files));

  std::map<std::string, int> outcomes;  // for the README's figures
  int cases = 0;
  for (const auto& [name, bytes] : files) {
    for (const Mutation& m : mutations(name, bytes)) {
      SCOPED_TRACE(name + ": " + m.what);
      std::map<std::string, Bytes> damaged = files;
      damaged[name] = m.bytes;
      const Result<std::string> read = read_everything(damaged);
      ++cases;
      if (m.must_fail) {
        EXPECT_FALSE(read.ok()) << "damage went unnoticed";
      }
      ++outcomes[!read.ok() ? "error" : *read == intact ? "same answers" : "other answers"];
    }
  }
  std::printf("%d damaged files:", cases);
  for (const auto& [outcome, count] : outcomes)
    std::printf(" %d %s,", count, outcome.c_str());
  std::printf(" none crashed\n");
}

}  // namespace
}  // namespace vorlane
