// Postings decoding speed: block unpacking per bit width (integers per second) for each
// codec and block order, then document-at-a-time iteration and seeking over a long
// postings list (documents per second).

#include <cstdint>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "vorlane/core/write.h"
#include "vorlane/postings/block_codec.h"
#include "vorlane/postings/postings_serializer.h"
#include "vorlane/postings/segment_postings.h"

namespace {

using vorlane::BlockCodec;
using vorlane::BlockOrder;
using vorlane::kBlockLen;

// 64 KiB worth of packed blocks, so the data stays in the L2 cache.
constexpr size_t kBlocks = 256;

// Falls back to the scalar codec when the SSE2 one is unavailable, so a run with sse2 set to 1 may
// measure scalar code. The label set from codec.name() shows which one ran.
const BlockCodec& codec_for(int64_t index) {
  return index == 1 && BlockCodec::sse2() != nullptr ? *BlockCodec::sse2() : BlockCodec::scalar();
}

void bm_unpack(benchmark::State& state, BlockOrder order) {
  const BlockCodec& codec = codec_for(state.range(0));
  const uint32_t width = uint32_t(state.range(1));
  std::mt19937 rng(width);
  // Shifting a 32-bit one by 32 is undefined, so full width gets its mask written out. Narrower
  // widths use the shift: 3 gives 7, and 0 gives 0, so those blocks hold only zeros.
  const uint32_t mask = width == 32 ? 0xFFFFFFFFu : (uint32_t(1) << width) - 1;
  // The blocks lie end to end, so block b starts at b times the packed size for this width.
  // Packing and unpacking must both use that same stride.
  std::vector<uint8_t> packed(kBlocks * vorlane::packed_block_bytes(width));
  std::vector<uint32_t> values(kBlockLen);
  for (size_t b = 0; b < kBlocks; ++b) {
    for (uint32_t& v : values)
      v = rng() & mask;
    // Packing happens once, before the timed loop, and in unsorted order whichever order is
    // measured. Only decoding speed matters here: the output is not compared with the input, so
    // the two orders run over the same bits.
    codec.pack(BlockOrder::kUnsorted, 0, values.data(), width,
               packed.data() + b * vorlane::packed_block_bytes(width));
  }
  std::vector<uint32_t> out(kBlockLen);
  for (auto _ : state) {
    for (size_t b = 0; b < kBlocks; ++b) {
      codec.unpack(order, 7, packed.data() + b * vorlane::packed_block_bytes(width), width,
                   out.data());
      // Without this the compiler could drop the decoding, since nothing reads the output.
      benchmark::DoNotOptimize(out.data());
    }
    benchmark::ClobberMemory();
  }
  state.SetLabel(std::string(codec.name()));
  // Each iteration handles all 256 blocks, so the count is iterations times 256 times the block
  // length, which the library divides by elapsed time.
  state.counters["ints"] = benchmark::Counter(double(state.iterations() * kBlocks * kBlockLen),
                                              benchmark::Counter::kIsRate);
}

// Mirrors bm_unpack with the roles swapped. The input is a separate run of random values for each
// block, and the timed loop overwrites the same output buffer on every pass.
void bm_pack(benchmark::State& state) {
  const BlockCodec& codec = codec_for(state.range(0));
  const uint32_t width = uint32_t(state.range(1));
  std::mt19937 rng(width);
  const uint32_t mask = width == 32 ? 0xFFFFFFFFu : (uint32_t(1) << width) - 1;
  std::vector<uint32_t> values(kBlocks * kBlockLen);
  for (uint32_t& v : values)
    v = rng() & mask;
  std::vector<uint8_t> packed(kBlocks * vorlane::packed_block_bytes(width));
  for (auto _ : state) {
    for (size_t b = 0; b < kBlocks; ++b) {
      codec.pack(BlockOrder::kUnsorted, 0, values.data() + b * kBlockLen, width,
                 packed.data() + b * vorlane::packed_block_bytes(width));
    }
    benchmark::DoNotOptimize(packed.data());
    benchmark::ClobberMemory();
  }
  state.SetLabel(std::string(codec.name()));
  state.counters["ints"] = benchmark::Counter(double(state.iterations() * kBlocks * kBlockLen),
                                              benchmark::Counter::kIsRate);
}

// Registers 66 runs, 33 widths for each of two codec choices. The argument order must match what
// the benchmarks read: range(0) is the codec, range(1) the width.
void width_args(benchmark::internal::Benchmark* b) {
  for (int64_t codec = 0; codec < 2; ++codec) {
    for (int64_t width = 0; width <= 32; ++width)
      b->Args({codec, width});
  }
  b->ArgNames({"sse2", "width"});
}

BENCHMARK_CAPTURE(bm_unpack, unsorted, BlockOrder::kUnsorted)->Apply(width_args);
BENCHMARK_CAPTURE(bm_unpack, strictly_sorted, BlockOrder::kStrictlySorted)->Apply(width_args);
BENCHMARK(bm_pack)->Apply(width_args);

// One term of 1,000,000 documents with gaps of 1 to 16 and small frequencies.
const std::vector<uint8_t>& long_postings() {
  // Built on first use and kept until exit, which lets postings borrow the bytes without owning
  // them.
  static const std::vector<uint8_t> bytes = [] {
    vorlane::PostingsSerializer serializer(vorlane::IndexRecordOption::kFreq,
                                           vorlane::BlockMaxSelector(std::nullopt, 0, 0));
    std::mt19937 rng(1);
    serializer.new_term(1000000, true);
    vorlane::DocId doc = 0;
    for (size_t i = 0; i < 1000000; ++i) {
      // A gap of at least 1 keeps the ids strictly increasing. The average gap is 8.5, so the last
      // id lies near 8.5 million.
      doc += 1 + rng() % 16;
      serializer.write_doc(doc, 1 + rng() % 3);
    }
    vorlane::VecWriter out;
    (void)serializer.close_term(out);
    return out.take();
  }();
  return bytes;
}

// The count passed here must equal the number of documents long_postings() writes. The requested
// option may ask for less than the list stores, as when bm_seek reads without frequencies.
vorlane::SegmentPostings open_long_postings(vorlane::IndexRecordOption requested) {
  auto block =
      vorlane::BlockSegmentPostings::open(1000000, vorlane::OwnedBytes::borrowed(long_postings()),
                                          vorlane::IndexRecordOption::kFreq, requested);
  return vorlane::SegmentPostings(std::move(block).value());
}

void bm_iterate(benchmark::State& state) {
  const auto requested =
      state.range(0) == 1 ? vorlane::IndexRecordOption::kFreq : vorlane::IndexRecordOption::kBasic;
  for (auto _ : state) {
    // A list is consumed by walking it, so each iteration opens a fresh one and the opening is
    // part of the measured time.
    vorlane::SegmentPostings postings = open_long_postings(requested);
    uint64_t sum = 0;
    for (; postings.doc() != vorlane::kEndOfDocs; postings.advance())
      sum += postings.term_freq();
    benchmark::DoNotOptimize(sum);
  }
  // The 1e6 is the length of the list, all of which is walked in each iteration.
  state.counters["docs"] =
      benchmark::Counter(double(state.iterations()) * 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(bm_iterate)->Arg(0)->Arg(1)->ArgName("freqs");

// Seeks forward by a fixed stride in documents; reports seeks per second.
void bm_seek(benchmark::State& state) {
  const vorlane::DocId stride = vorlane::DocId(state.range(0));
  uint64_t seeks = 0;
  for (auto _ : state) {
    vorlane::SegmentPostings postings = open_long_postings(vorlane::IndexRecordOption::kBasic);
    // The target advances by the stride from its own last value, not from the document found. With
    // a stride of 10000 a pass makes about 850 seeks; the final seek, which hits the end, is not
    // counted.
    for (vorlane::DocId target = 0; postings.seek(target) != vorlane::kEndOfDocs;
         target += stride) {
      ++seeks;
    }
  }
  state.counters["seeks"] = benchmark::Counter(double(seeks), benchmark::Counter::kIsRate);
}
BENCHMARK(bm_seek)->Arg(8)->Arg(100)->Arg(10000)->ArgName("stride");

}  // namespace
