/*
 * Opens the committed segments of an index into searchers and swaps in a newer one when meta.json
 * changes. open_searcher does the opening, for the builder's first searcher and for later reloads
 * alike. Two mutexes split the work: reload_mu serialises reloads and guards the remembered
 * meta.json, while mu covers just the swap and the copy of the current searcher. A reload reads
 * meta.json first, then opens the segments, then publishes, and last of all remembers the
 * meta.json it read.
 */
#include "vorlane/reader/index_reader.h"

#include "vorlane/core/log.h"

namespace vorlane {

Result<Searcher> open_searcher(const Index& index, uint64_t generation_id,
                               const DocStoreCacheSetting& doc_store_cache) {
  // Taken before the segments are listed, since a listed file could otherwise be deleted before it
  // is opened.
  VL_TRY_ASSIGN(DirectoryLock meta_lock, index.directory().acquire_lock(kMetaLock));
  VL_TRY_ASSIGN(const std::vector<Segment> segments, index.searchable_segments());
  std::vector<SegmentReader> readers;
  readers.reserve(segments.size());
  SearcherGeneration generation;
  generation.generation_id = generation_id;
  for (const Segment& segment : segments) {
    VL_TRY_ASSIGN(SegmentReader reader, SegmentReader::open(segment));
    generation.segments.emplace(reader.segment_id(), reader.delete_opstamp());
    readers.push_back(std::move(reader));
  }
  meta_lock.release();
  return Searcher::create(index, std::move(readers), std::move(generation), doc_store_cache);
}

Result<Searcher> IndexReader::Inner::make_searcher() {
  // Ids start at 1 because try_into gives its first searcher 0. A failed opening still uses up its
  // id, so ids can skip.
  return open_searcher(index, next_generation.fetch_add(1), doc_store_cache);
}

// The stamp is taken before the contents and both before the segments are opened, so each
// shows the searcher's commit or an older one: a commit in between makes the next check
// reload once more, never keeps a stale searcher.
IndexReader::MetaVersion IndexReader::MetaVersion::read(Directory& directory) {
  MetaVersion version;
  version.stamp = directory.stamp(kMetaFileName);
  if (Result<Bytes> content = directory.atomic_read(kMetaFileName); content.ok()) {
    version.content = std::move(content).value();
  }
  return version;
}

Result<void> IndexReader::Inner::reload_after(MetaVersion seen) {
  VL_TRY_ASSIGN(Searcher searcher, make_searcher());
  {
    std::scoped_lock lock(mu);
    current = std::move(searcher);
  }
  // Stored only after the opening succeeded: set earlier, it would make a failed reload look up to
  // date, and reload_if_changed would not retry.
  meta = std::move(seen);
  return ok_result();
}

Result<void> IndexReader::Inner::reload() {
  std::scoped_lock reload_lock(reload_mu);
  return reload_after(MetaVersion::read(index.directory()));
}

Result<bool> IndexReader::Inner::reload_if_changed() {
  std::scoped_lock reload_lock(reload_mu);
  const std::optional<FileStamp> stamp = index.directory().stamp(kMetaFileName);
  // A missing stamp must not count as equal to another missing one; the contents decide then.
  if (stamp && meta.stamp == stamp) return false;
  MetaVersion seen{stamp, std::nullopt};
  if (Result<Bytes> content = index.directory().atomic_read(kMetaFileName); content.ok()) {
    seen.content = std::move(content).value();
  }
  if (seen.content && meta.content == seen.content) {
    // Rewritten with the same commit: nothing to reopen.
    meta.stamp = stamp;
    return false;
  }
  VL_TRY(reload_after(std::move(seen)));
  return true;
}

Result<IndexReader> IndexReaderBuilder::try_into() const {
  IndexReader::MetaVersion meta = IndexReader::MetaVersion::read(index_.directory());
  VL_TRY_ASSIGN(Searcher first, open_searcher(index_, 0, doc_store_cache_));
  auto inner = std::make_shared<IndexReader::Inner>(index_, doc_store_cache_, std::move(first));
  inner->meta = std::move(meta);
  WatchHandle watch;
  if (reload_policy_ == ReloadPolicy::kOnCommitWithDelay) {
    // A shared pointer in the callback would keep the Inner alive as long as the callback exists,
    // even with every reader gone.
    const std::weak_ptr<IndexReader::Inner> weak = inner;
    VL_TRY_ASSIGN(watch, index_.directory().watch([weak] {
      const std::shared_ptr<IndexReader::Inner> alive = weak.lock();
      if (!alive) return;
      Result<void> reloaded = alive->reload();
      if (!reloaded.ok()) {
        logger("vorlane::reader")
            ->error("Error while loading searcher after commit was detected. {}",
                    reloaded.error().to_string());
      }
    }));
  }
  return IndexReader(std::move(inner), std::move(watch));
}

Searcher IndexReader::searcher() const {
  std::scoped_lock lock(inner_->mu);
  return inner_->current;
}

Result<void> IndexReader::reload() const {
  return inner_->reload();
}

Result<bool> IndexReader::reload_if_changed() const {
  return inner_->reload_if_changed();
}

}  // namespace vorlane
