// Fast-field reads: values per second through a typed column, one document at a time
// and in blocks, for time-like (blockwise-linear friendly) and small-count columns.
#include <optional>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "vorlane/core/write.h"
#include "vorlane/fastfield/fast_field_readers.h"
#include "vorlane/fastfield/fast_fields_writer.h"
#include "vorlane/schema/schema.h"

namespace vorlane {
namespace {

constexpr uint32_t kNumDocs = 1'000'000;

struct Fixture {
  FastFieldReaders readers;
};

const Fixture& fixture() {
  // Built once and shared by the benchmarks in this file. No benchmark state is at hand here to
  // report an error to, so a failure aborts the process.
  static const Fixture* f = [] {
    SchemaBuilder builder;
    NumericOptions fast;
    fast.indexed = true;
    fast.fast = true;
    fast.stored = true;
    const Field timeu = builder.add_u64_field("timeu", fast);
    const Field count = builder.add_u64_field("attachment_count", fast);
    const Schema schema = std::move(builder).build();
    FastFieldsWriter writer = FastFieldsWriter::from_schema(schema);
    std::mt19937_64 rng(1);
    uint64_t t = 20100101000000000ULL;
    for (uint32_t i = 0; i < kNumDocs; ++i) {
      // Each step adds 0 to 99,999, so the values never decrease and stay close to a straight
      // line. They are plain integers and need not spell valid dates.
      t += rng() % 100000;
      VorlaneDocument doc;
      doc.add_u64(timeu, t);
      // Four in five documents get 0 outright. The rest draw 0 to 3, so about 15% end up nonzero.
      doc.add_u64(count, rng() % 5 == 0 ? rng() % 4 : 0);
      writer.add_document(doc);
    }
    VecWriter out;
    if (!writer.serialize(out).ok()) std::abort();
    auto readers = FastFieldReaders::open(OwnedBytes::from_vector(out.take()));
    if (!readers.ok()) std::abort();
    return new Fixture{std::move(readers).value()};
  }();
  return *f;
}

void BM_FirstValueOneByOne(benchmark::State& state, const char* column) {
  // The column is looked up before the loop, so only the reads are timed.
  const auto col = fixture().readers.u64(column);
  if (!col.ok()) {
    state.SkipWithError("column missing");
    return;
  }
  uint64_t sum = 0;
  for (auto _ : state) {
    for (DocId doc = 0; doc < kNumDocs; ++doc)
      sum += col->first_or_default(doc, 0);
  }
  // Using the sum keeps the compiler from removing the reads. It may wrap around over many
  // iterations, which is well defined for unsigned values.
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(int64_t(state.iterations()) * kNumDocs);
}
BENCHMARK_CAPTURE(BM_FirstValueOneByOne, timeu, "timeu")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FirstValueOneByOne, attachment_count, "attachment_count")
    ->Unit(benchmark::kMillisecond);

void BM_FirstValuesInBlocksOf64(benchmark::State& state) {
  const auto col = fixture().readers.u64("timeu");
  std::vector<DocId> docs(64);
  std::vector<std::optional<uint64_t>> out(64);
  uint64_t sum = 0;
  for (auto _ : state) {
    // Only full blocks are read. 1,000,000 is 15,625 blocks of 64, so no document is left out now;
    // with another count the tail would be skipped, and the item count below rounds down in the
    // same way.
    for (DocId start = 0; start + 64 <= kNumDocs; start += 64) {
      // Filling in the ids is part of the measured time.
      for (DocId i = 0; i < 64; ++i)
        docs[i] = start + i;
      col->first_vals(docs, out);
      for (const auto& v : out)
        sum += v.value_or(0);
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(int64_t(state.iterations()) * (kNumDocs / 64 * 64));
}
BENCHMARK(BM_FirstValuesInBlocksOf64)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vorlane
