#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "vorlane/core/bytes.h"
#include "vorlane/core/result.h"
#include "vorlane/directory/directory.h"
#include "vorlane/index/index.h"
#include "vorlane/reader/searcher.h"

namespace vorlane {

// When a reader renews its searcher.
enum class ReloadPolicy : uint8_t {
  kManual,             // only on reload()
  kOnCommitWithDelay,  // whenever the directory reports a new meta.json (and on reload())
};

class IndexReader;

// The settings of a new IndexReader: by default it reloads on commit and caches 100
// decompressed store blocks per segment. Not thread-safe.
class IndexReaderBuilder {
 public:
  static constexpr size_t kDefaultDocStoreCacheNumBlocks = DocStoreCacheSetting::kDefaultNumBlocks;

  explicit IndexReaderBuilder(Index index) : index_(std::move(index)) {}

  IndexReaderBuilder& reload_policy(ReloadPolicy policy) {
    reload_policy_ = policy;
    return *this;
  }
  IndexReaderBuilder& doc_store_cache_num_blocks(size_t num_blocks) {
    doc_store_cache_.num_blocks = num_blocks;
    doc_store_cache_.shared.reset();
    return *this;
  }
  // Keeps one cache of up to `max_bytes` of decompressed blocks for the stores of every
  // segment, in place of a count per segment: the memory stays bounded however many
  // segments there are, a segment with many hits may use more of it, and the blocks of
  // segments a commit leaves in place stay cached when the reader moves on to it.
  IndexReaderBuilder& doc_store_cache_bytes(size_t max_bytes) {
    doc_store_cache_.shared = std::make_shared<const SharedBlockCache>(max_bytes);
    return *this;
  }

  // Opens the first searcher and, on commit reloads, subscribes to the directory's watch.
  // Fails with the errors of opening the segments of the last commit (no reader is made).
  Result<IndexReader> try_into() const;

 private:
  Index index_;
  ReloadPolicy reload_policy_ = ReloadPolicy::kOnCommitWithDelay;
  DocStoreCacheSetting doc_store_cache_;
};

// Hands out the current searcher of an index and renews it after commits. Copies share the
// same current searcher; the last copy dropped unsubscribes from the directory's watch.
// Thread-safe: searcher() never waits for a reload and always returns a whole searcher.
class IndexReader {
 public:
  // The current searcher.
  Searcher searcher() const;
  // Makes a new searcher over the last commit and makes it current. On failure the
  // previous searcher stays current.
  Result<void> reload() const;
  // Reloads only when meta.json differs from the one the current searcher was opened
  // after, so that searcher() then shows the last commit, also one of another process or
  // writer. When nothing changed it costs a stat of meta.json (on a directory that keeps
  // no stamps, a read). Returns whether a new searcher was made; on failure the previous
  // searcher stays current and the next call tries again.
  Result<bool> reload_if_changed() const;

 private:
  friend class IndexReaderBuilder;
  // One sight of meta.json: its stamp, then its contents (each none when unavailable).
  struct MetaVersion {
    std::optional<FileStamp> stamp;
    std::optional<Bytes> content;

    static MetaVersion read(Directory& directory);
  };
  struct Inner {
    Inner(Index index_in, DocStoreCacheSetting cache, Searcher first)
        : index(std::move(index_in)),
          doc_store_cache(std::move(cache)),
          current(std::move(first)) {}

    // Opens the segments of the last commit into a new searcher.
    Result<Searcher> make_searcher();
    Result<void> reload();
    Result<bool> reload_if_changed();
    // Makes a new searcher current, opened after meta.json was seen as `seen`.
    // REQUIRES: reload_mu held.
    Result<void> reload_after(MetaVersion seen);

    // Constant after construction
    Index index;
    DocStoreCacheSetting doc_store_cache;

    std::atomic<uint64_t> next_generation{1};
    std::mutex reload_mu;  // one reload at a time, so a slower one never overwrites a newer
    // meta.json as seen before the current searcher was opened: the searcher shows that
    // commit or a later one. Guarded by reload_mu.
    MetaVersion meta;
    mutable std::mutex mu;
    Searcher current;  // guarded by mu
  };

  IndexReader(std::shared_ptr<Inner> inner, WatchHandle watch)
      : inner_(std::move(inner)), watch_(std::move(watch)) {}

  std::shared_ptr<Inner> inner_;
  WatchHandle watch_;  // empty with the manual policy
};

// Opens the segments of the last commit of `index` into a searcher with generation id
// `generation_id`. Holds the meta lock meanwhile, so garbage collection cannot delete the
// files being opened.
Result<Searcher> open_searcher(const Index& index, uint64_t generation_id,
                               const DocStoreCacheSetting& doc_store_cache);

}  // namespace vorlane
