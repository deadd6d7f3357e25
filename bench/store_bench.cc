// Stored-document reads: documents per second through a reader whose block cache is
// empty (every read decompresses its block), one whose cache holds every block, the
// sequential iterator, and typed reads that also deserialize. 100000 post-like documents
// of a few hundred bytes, LZ4 blocks of 16 KiB as the index settings default to.

#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "vorlane/schema/document.h"
#include "vorlane/schema/schema.h"
#include "vorlane/store/store_reader.h"
#include "vorlane/store/store_writer.h"

namespace vorlane {
namespace {

// Also the bound for random_ids() and for the warm-up loops, so an id drawn there exists in the
// store.
constexpr size_t kNumDocs = 100000;

// Collects the store's output in memory, keeping disk speed out of the figures. Flushing and
// terminating have nothing to do because write() appends straight to the buffer.
class SinkWriter : public TerminatingWrite {
 public:
  explicit SinkWriter(Bytes* out) : out_(out) {}
  Result<void> write(ByteSpan data) override {
    put_bytes(*out_, data);
    return {};
  }
  Result<void> flush() override { return {}; }
  Result<void> terminate() override { return {}; }

 private:
  // Not owned: the buffer has to outlive the writer.
  Bytes* out_;
};

// Produces 10 to 49 words. About one word in five gets a number glued on, which makes the text
// less repetitive for the compressor.
std::string make_text(std::mt19937& rng) {
  static const char* const kWords[] = {
      "the",     "archive", "search",  "posts", "mastodon", "timeline", "coffee",
      "weekend", "release", "version", "2024",  "#tags",    "@friend",  "https://example.org/p/",
      "really",  "today",   "boost",   "reply", "poll",     "media"};
  std::string text;
  const size_t words = 10 + rng() % 40;
  for (size_t i = 0; i < words; ++i) {
    if (i > 0) text += ' ';
    text += kWords[rng() % std::size(kWords)];
    if (rng() % 5 == 0) text += std::to_string(rng() % 100000);
  }
  return text;
}

// One store shared by all benchmarks, built once.
const FileSlice& store_file() {
  static const FileSlice file = [] {
    SchemaBuilder builder;
    const Field text = builder.add_text_field("text", full_text() | stored_text());
    const Field id = builder.add_u64_field("id", NumericOptions{.indexed = true, .stored = true});
    const Field url = builder.add_text_field("url", stored_text());
    const Schema schema = std::move(builder).build();
    // Shared because the finished file goes on holding the buffer after this function returns,
    // while the sink has only a raw pointer to it.
    auto bytes = std::make_shared<Bytes>();
    Result<StoreWriter> writer =
        StoreWriter::create(std::make_unique<SinkWriter>(bytes.get()), Compressor::kLz4,
                            kDefaultDocStoreBlockSize, true);
    std::mt19937 rng(1);
    for (size_t i = 0; i < kNumDocs; ++i) {
      VorlaneDocument doc;
      doc.add_text(text, make_text(rng));
      doc.add_u64(id, 1000000000000 + i);
      doc.add_text(url, "https://example.social/@someone/" + std::to_string(i));
      // A store that is missing documents would distort every figure, so a failure ends the
      // program.
      if (!writer->store(doc, schema).ok()) std::abort();
    }
    if (!writer->close().ok()) std::abort();
    // The span is taken only after close(), because the buffer may move while it still grows and
    // the last data may not be written before then.
    return OwnedBytes(bytes, ByteSpan(*bytes));
  }();
  return file;
}

// The fixed seed gives every benchmark the same sequence of ids, so their figures can be compared.
// Ids may repeat.
std::vector<DocId> random_ids(size_t n) {
  std::mt19937 rng(2);
  std::vector<DocId> ids(n);
  for (DocId& id : ids)
    id = DocId(rng() % kNumDocs);
  return ids;
}

void BM_StoreReadCold(benchmark::State& state) {
  Result<StoreReader> reader = StoreReader::open(store_file(), 0);
  const std::vector<DocId> ids = random_ids(4096);
  size_t i = 0;
  for (auto _ : state) {
    // The ids are drawn before timing starts and reused in a cycle of 4096, which keeps the
    // generator's cost out of the loop.
    Result<OwnedBytes> doc = reader->get_document_bytes(ids[i++ % ids.size()]);
    benchmark::DoNotOptimize(doc);
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
  state.counters["store_bytes"] = double(store_file().size());
}
BENCHMARK(BM_StoreReadCold);

void BM_StoreReadCached(benchmark::State& state) {
  Result<StoreReader> reader = StoreReader::open(store_file(), 1 << 20);
  // Reads every document once before timing, so the blocks are already decompressed when the loop
  // starts.
  for (DocId id = 0; id < kNumDocs; ++id)
    (void)reader->get_document_bytes(id);
  const std::vector<DocId> ids = random_ids(4096);
  size_t i = 0;
  for (auto _ : state) {
    Result<OwnedBytes> doc = reader->get_document_bytes(ids[i++ % ids.size()]);
    benchmark::DoNotOptimize(doc);
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
  // Shows how many blocks the cache really held.
  state.counters["blocks"] = double(reader->cache_stats().num_entries);
}
BENCHMARK(BM_StoreReadCached);

// Same reads and warm-up as BM_StoreReadCached, but through get(), so the difference between the
// two is the price of building a typed document.
void BM_StoreGetTypedCached(benchmark::State& state) {
  Result<StoreReader> reader = StoreReader::open(store_file(), 1 << 20);
  for (DocId id = 0; id < kNumDocs; ++id)
    (void)reader->get_document_bytes(id);
  const std::vector<DocId> ids = random_ids(4096);
  size_t i = 0;
  for (auto _ : state) {
    Result<VorlaneDocument> doc = reader->get(ids[i++ % ids.size()]);
    benchmark::DoNotOptimize(doc);
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_StoreGetTypedCached);

void BM_StoreIterateAll(benchmark::State& state) {
  Result<StoreReader> reader = StoreReader::open(store_file(), 0);
  for (auto _ : state) {
    StoreDocIterator it = reader->iter();
    size_t bytes = 0;
    // The iterator goes forward only, so each iteration makes a new one and walks until advance()
    // yields false.
    while (it.advance().value())
      bytes += it.bytes().size();
    benchmark::DoNotOptimize(bytes);
  }
  // One iteration reads the whole store, hence the factor, which makes the rate comparable with
  // the single-read benchmarks.
  state.SetItemsProcessed(int64_t(state.iterations() * kNumDocs));
}
BENCHMARK(BM_StoreIterateAll)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vorlane
