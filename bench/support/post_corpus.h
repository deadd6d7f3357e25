#pragma once

// Generated posts for the benchmarks, and a database of them kept on disk between runs.
//
// The posts look like an archive's: HTML bodies of Zipf-distributed words from a vocabulary
// of 50000 (so there are very frequent and very rare terms), mentions, hashtags and links,
// ten years of publication times in archive order, mostly Mastodon and some Twitter posts,
// boosts, attachments, privacy, flags and the record's JSON as source. Post i depends on i
// and the number of posts only, never on the machine or the order of generation.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "common/error.h"
#include "db/insert.h"

namespace bench_support {

// Posts in the benchmark database: FENNRAKE_BENCH_POSTS, else 1000000.
size_t post_count();
// Where databases are kept between runs: FENNRAKE_BENCH_DIR, else "/tmp/fennrake-bench".
std::filesystem::path bench_dir();

// Words of the vocabulary chosen for queries, with the share of a million posts that hold
// them in their body (bodies have 35 words on average).
struct ProbeWords {
  std::string frequent;       // "with": 39%
  std::string medium_a;       // about 6%; with medium_b, 0.24%
  std::string medium_b;       // about 4%
  std::string rare;           // about 80 posts per million
  std::string phrase_first;   // "good"; the phrase "good morning": 1.8%
  std::string phrase_second;  // "morning"
  std::string selective;      // about 1% (in body, url, attachments or summary), for
                              // counts over a narrow query
};
const ProbeWords& probe_words();

// One generated post and the bytes of text it carries (all text fields together).
struct GeneratedPost {
  app::NewDocument document;
  size_t text_bytes = 0;
};

// Makes the posts of a corpus of `num_posts`. Thread-safe: post() does not change the
// generator.
class PostGenerator {
 public:
  explicit PostGenerator(uint64_t num_posts);

  // Post `index` (0 <= index < num_posts): times grow with the index and span the ten
  // years 2014 to 2023.
  GeneratedPost post(uint64_t index) const;

  uint64_t num_posts() const { return num_posts_; }

 private:
  uint64_t num_posts_;
};

// The folder of a database of `num_posts` generated posts under bench_dir(), built on
// first use through an index writer with the program's budget (one commit, background
// merges let finish) and reused afterwards while the corpus and engine versions match.
// app::Database::open(path, true) opens it. Building a million posts takes minutes;
// progress goes to standard error. Not safe to call from two processes at once.
app::Result<std::filesystem::path> post_database(uint64_t num_posts);

// A folder under bench_dir() holding an index of `num_segments` committed segments of
// `posts_per_segment` generated posts each (never merged), for merge benchmarks; built on
// first use and reused like post_database().
app::Result<std::filesystem::path> segmented_index(uint32_t num_segments,
                                                   uint64_t posts_per_segment);

}  // namespace bench_support
