#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "common/error.h"
#include "db/post_sink.h"

namespace app {

// Receives an import's progress as a fraction from 0 to 1; it may be called often and
// need not reach 1.
using ProgressFn = std::function<void(float)>;
// Calls `progress` with `fraction` unless it is empty.
inline void report(const ProgressFn& progress, float fraction) {
  if (progress) progress(fraction);
}

// What an extractor met besides the posts it handed over.
struct ExtractCounts {
  uint64_t skipped = 0;        // records skipped with a warning
  uint64_t missing_media = 0;  // media files of the owner's posts that the archive lacks
};

// An extractor: reads all posts and attachments of one archive into a sink. Created by a
// format reader's open function and used once.
class DocIterator {
 public:
  virtual ~DocIterator() = default;
  // "twitter" or "mastodon": the source type of everything this extractor produces.
  virtual std::string_view source_type() const = 0;
  // Hands every post and attachment to `sink` and reports progress. Problems with one
  // record are logged and the record skipped; an error means the archive as a whole
  // could not be read, and whatever reached the sink must not be committed.
  virtual Result<void> process(PostSink& sink, const ProgressFn& progress) = 0;
  // What process() met so far.
  const ExtractCounts& counts() const { return counts_; }

 protected:
  ExtractCounts counts_;
};

}  // namespace app
