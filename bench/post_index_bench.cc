// Indexing and merging throughput on generated posts in the program's post schema.
//
// BM_PostWriter/threads:N: the index writer with N indexing threads sharing the program's
// budget (DatabaseInserter::kWriterBudget) adds up to 100000 posts (fewer when FENNRAKE_BENCH_POSTS
// is smaller) to an index in RAM and commits; background merges are off, so the figure is the
// writer's own. Documents/s and bytes/s of post text (all text fields).
//
// BM_MergeSegments: merges the 8 committed segments of 50000 posts each (FENNRAKE_BENCH_POSTS
// / 8 when smaller) of an index kept on disk under FENNRAKE_BENCH_DIR into one new segment,
// as a background merge does. Documents merged per second.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "vorlane/core/log.h"
#include "vorlane/index/index.h"
#include "vorlane/index/segment.h"
#include "vorlane/indexer/index_merger.h"
#include "vorlane/indexer/index_writer.h"
#include "vorlane/indexer/merge_policy.h"

#include "bench/support/post_corpus.h"
#include "db/insert.h"
#include "db/schema.h"

namespace app {
namespace {

constexpr uint64_t kWriterPosts = 100'000;
constexpr uint32_t kMergeSegments = 8;
constexpr uint64_t kMergeSegmentPosts = 50'000;

struct WriterCorpus {
  std::vector<vorlane::VorlaneDocument> docs;
  size_t text_bytes = 0;
};

const WriterCorpus& writer_corpus() {
  static const WriterCorpus* const kCorpus = [] {
    auto* c = new WriterCorpus;
    const uint64_t n = std::min<uint64_t>(kWriterPosts, bench_support::post_count());
    const bench_support::PostGenerator generator(n);
    c->docs.reserve(n);
    for (uint64_t i = 0; i < n; ++i) {
      bench_support::GeneratedPost post = generator.post(i);
      c->text_bytes += post.text_bytes;
      c->docs.push_back(std::move(post.document).take_doc());
    }
    return c;
  }();
  return *kCorpus;
}

void BM_PostWriter(benchmark::State& state) {
  vorlane::set_log_filter("warn");
  const WriterCorpus& corpus = writer_corpus();
  const size_t threads = size_t(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    const vorlane::Index index = vorlane::Index::create_in_ram(schema().schema);
    std::vector<vorlane::VorlaneDocument> docs = corpus.docs;
    auto writer = vorlane::IndexWriter::open(index, threads, DatabaseInserter::kWriterBudget);
    if (!writer.ok()) {
      state.SkipWithError(writer.error().to_string().c_str());
      return;
    }
    writer->set_merge_policy(std::make_shared<vorlane::NoMergePolicy>());
    state.ResumeTiming();
    for (vorlane::VorlaneDocument& doc : docs) {
      if (auto added = writer->add_document(std::move(doc)); !added.ok()) {
        state.SkipWithError(added.error().to_string().c_str());
        return;
      }
    }
    if (auto committed = writer->commit(); !committed.ok()) {
      state.SkipWithError(committed.error().to_string().c_str());
      return;
    }
    state.PauseTiming();
    auto metas = index.searchable_segment_metas();
    state.counters["segments"] = metas.ok() ? double(metas->size()) : 0;
    state.ResumeTiming();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(corpus.docs.size()));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(corpus.text_bytes));
}
BENCHMARK(BM_PostWriter)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(2)
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_MergeSegments(benchmark::State& state) {
  const uint64_t per_segment =
      std::max<uint64_t>(1, std::min(kMergeSegmentPosts, bench_support::post_count() / 8));
  auto dir = bench_support::segmented_index(kMergeSegments, per_segment);
  if (!dir.ok()) {
    state.SkipWithError(dir.error().to_string().c_str());
    return;
  }
  auto index = vorlane::Index::open_in_dir(*dir);
  if (!index.ok()) {
    state.SkipWithError(index.error().to_string().c_str());
    return;
  }
  uint64_t merged_docs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto segments = index->searchable_segments();
    if (!segments.ok()) {
      state.SkipWithError(segments.error().to_string().c_str());
      return;
    }
    state.ResumeTiming();
    auto merged = vorlane::merge_segments(*index, std::move(segments).value());
    state.PauseTiming();
    if (!merged.ok() || !merged->has_value()) {
      state.SkipWithError(merged.ok() ? "the merge wrote no segment"
                                      : merged.error().to_string().c_str());
      return;
    }
    merged_docs += (*merged)->num_docs();
    // The merged segment is not committed: dropping its meta lets the files go.
    merged = std::optional<vorlane::SegmentMeta>();
    if (auto collected = index->garbage_collect_files(); !collected.ok()) {
      state.SkipWithError(collected.error().to_string().c_str());
      return;
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(int64_t(merged_docs));
  state.counters["segments"] = kMergeSegments;
  state.counters["docs_per_segment"] = double(per_segment);
}
BENCHMARK(BM_MergeSegments)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace app
