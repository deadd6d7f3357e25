// Indexing throughput on generated post-like documents: one segment writer on the calling
// thread (documents and megabytes of post text per second, files written to RAM), and the
// whole index writer with one and two indexing threads up to a commit.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "vorlane/core/log.h"
#include "vorlane/index/index.h"
#include "vorlane/index/segment.h"
#include "vorlane/indexer/index_writer.h"
#include "vorlane/indexer/segment_writer.h"

namespace vorlane {
namespace {

constexpr size_t kNumDocs = 20'000;

// The fields are handles given out by the builder that made `schema`, so they are meant for
// documents of that schema.
struct PostSchema {
  Schema schema;
  Field text;
  Field user;
  Field id;
  Field time;
  Field media;
};

// Shaped like the program's posts: analyzed text, a keyword, numeric and date fields that
// are indexed, fast and stored.
const PostSchema& post_schema() {
  static const PostSchema schema = [] {
    PostSchema p;
    SchemaBuilder builder;
    p.text = builder.add_text_field("text", full_text() | stored_text());
    p.user = builder.add_text_field("user", keyword_text() | stored_text());
    p.id =
        builder.add_u64_field("id", NumericOptions{.indexed = true, .fast = true, .stored = true});
    p.time =
        builder.add_date_field("time", DateOptions{.indexed = true, .fast = true, .stored = true});
    // Unlike the id, this field is not indexed: it adds a column and a stored value.
    p.media = builder.add_u64_field("media", NumericOptions{.fast = true, .stored = true});
    p.schema = std::move(builder).build();
    return p;
  }();
  return schema;
}

struct Corpus {
  std::vector<VorlaneDocument> docs;
  // Counts the post text alone, without user names, numbers or dates. The reported bytes per
  // second rest on it.
  size_t text_bytes = 0;
};

// Posts of 5 to 50 words drawn with a Zipf-like skew from a vocabulary of common words,
// mentions, hashtags, links and generated rare words.
const Corpus& corpus() {
  static const Corpus c = [] {
    const PostSchema& p = post_schema();
    // The fixed seed makes the corpus repeatable with the same standard library. Another library
    // may turn the same random bits into different real numbers, and so into other posts.
    std::mt19937 rng(42);
    // Position sets frequency: the draw below favours low indexes, so the words listed first turn
    // up most often.
    std::vector<std::string> vocabulary = {"the",
                                           "a",
                                           "and",
                                           "of",
                                           "to",
                                           "is",
                                           "in",
                                           "that",
                                           "it",
                                           "for",
                                           "on",
                                           "with",
                                           "this",
                                           "I",
                                           "you",
                                           "just",
                                           "really",
                                           "today",
                                           "archive",
                                           "search",
                                           "posts",
                                           "coffee",
                                           "weekend",
                                           "release",
                                           "#opensource",
                                           "@alice",
                                           "@bob@example.social",
                                           "https://example.com/some/path?id=12345",
                                           "2024",
                                           "42",
                                           "don't",
                                           "well-known"};
    // Fills the list up to 20,000 entries with random words of 3 to 10 letters. Duplicates are not
    // filtered out.
    while (vocabulary.size() < 20'000) {
      std::string word;
      const int len = 3 + int(rng() % 8);
      for (int i = 0; i < len; ++i)
        word.push_back(char('a' + rng() % 26));
      vocabulary.push_back(word);
    }
    Corpus out;
    for (size_t n = 0; n < kNumDocs; ++n) {
      std::string text;
      const int words = 5 + int(rng() % 46);
      for (int w = 0; w < words; ++w) {
        const double u = std::uniform_real_distribution<double>(0, 1)(rng);
        // Raising the vocabulary size to a uniform power skews the draw to the front. With 20,000
        // words, u = 0 gives index 0 and u = 0.5 gives 141 - 1 = 140. Index 0 comes up in about 7%
        // of draws and the 32 listed words together in about 35%. The power is at least 1, so the
        // subtraction cannot go below zero.
        const size_t index = size_t(std::pow(double(vocabulary.size()), u)) - 1;
        if (w > 0) text += ' ';
        text += vocabulary[std::min(index, vocabulary.size() - 1)];
      }
      out.text_bytes += text.size();
      VorlaneDocument doc;
      doc.add_text(p.text, text);
      doc.add_text(p.user, "user" + std::to_string(rng() % 50));
      // Ids rise by 17 and times by 600 seconds per post, so both columns are sorted and the
      // 20,000 posts span about 139 days.
      doc.add_u64(p.id, 1'000'000'000'000 + n * 17);
      doc.add_date(p.time, DateTime::from_timestamp_secs(1'500'000'000 + int64_t(n) * 600));
      doc.add_u64(p.media, rng() % 4);
      out.docs.push_back(std::move(doc));
    }
    return out;
  }();
  return c;
}

void BM_SegmentWriter(benchmark::State& state) {
  set_log_filter("off");
  // The first call generates the posts, so it has to come before the timed loop.
  const Corpus& c = corpus();
  for (auto _ : state) {
    state.PauseTiming();
    const Index index = Index::create_in_ram(post_schema().schema);
    // Adding a document moves from it, so each iteration needs its own copy of the corpus. The
    // copy and the new, empty index are made while the clock is stopped.
    std::vector<VorlaneDocument> docs = c.docs;
    state.ResumeTiming();
    // Opening the segment writer is timed here, whereas BM_IndexWriter opens its writer with the
    // clock stopped.
    auto writer = SegmentWriter::for_segment(256'000'000, index.new_segment());
    if (!writer.ok()) {
      state.SkipWithError(writer.error().to_string().c_str());
      return;
    }
    // Restarts at 0 for each new index and gives each document its own rising number.
    Opstamp opstamp = 0;
    for (VorlaneDocument& doc : docs) {
      if (!writer->add_document(AddOperation{opstamp++, std::move(doc)}).ok()) {
        state.SkipWithError("add_document failed");
        return;
      }
    }
    // Finalizing consumes the writer, so it comes last. It is timed as part of the cost of a
    // segment.
    if (!std::move(*writer).finalize().ok()) {
      state.SkipWithError("finalize failed");
      return;
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations() * c.docs.size()));
  state.SetBytesProcessed(int64_t(state.iterations() * c.text_bytes));
}
BENCHMARK(BM_SegmentWriter)->Unit(benchmark::kMillisecond)->UseRealTime();

// The index writer with state.range(0) indexing threads and 32 MB each, adding the corpus
// and committing.
void BM_IndexWriter(benchmark::State& state) {
  set_log_filter("off");
  const Corpus& c = corpus();
  const size_t threads = size_t(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    const Index index = Index::create_in_ram(post_schema().schema);
    std::vector<VorlaneDocument> docs = c.docs;
    // The last argument is the total for all threads: one thread gets 32,000,000 bytes and two get
    // 64,000,000, so the share of each stays the same.
    auto writer = IndexWriter::open(index, threads, threads * 32'000'000);
    if (!writer.ok()) {
      state.SkipWithError(writer.error().to_string().c_str());
      return;
    }
    state.ResumeTiming();
    for (VorlaneDocument& doc : docs) {
      if (!writer->add_document(std::move(doc)).ok()) {
        state.SkipWithError("add_document failed");
        return;
      }
    }
    // The commit is timed, so the rate covers documents carried through to a commit and not just
    // handed to the writer. The writer, the emptied documents and the index are destroyed at the
    // end of the loop body, with the clock still running.
    if (!writer->commit().ok()) {
      state.SkipWithError("commit failed");
      return;
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations() * c.docs.size()));
  state.SetBytesProcessed(int64_t(state.iterations() * c.text_bytes));
}
// Wall time matters here because the indexing threads do work that the calling thread's CPU time
// does not include. Rates based on that CPU time would come out too high.
BENCHMARK(BM_IndexWriter)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vorlane
