#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "vorlane/core/error.h"
#include "vorlane/core/types.h"

namespace vorlane {

class AliveBitSet;

// Documents handed to a collector at once by unscored iteration.
inline constexpr size_t kDocBufferLen = 64;
using DocBuffer = std::array<DocId, kDocBufferLen>;

// An iterator over the ascending document ids of one segment. A new docset is positioned
// on its first document; kEndOfDocs marks the end. Not thread-safe.
//
// A docset that meets corrupt index data stops as if exhausted; error() then tells why,
// and every search that ran it reports that error instead of a result.
class DocSet {
 public:
  virtual ~DocSet() = default;

  // Moves to the next document and returns it (kEndOfDocs at the end, and again on
  // every later call).
  virtual DocId advance() = 0;
  // Moves to the first document >= target and returns it. A target at or before the
  // current document leaves the docset where it is. The default advances one by one.
  virtual DocId seek(DocId target);
  // Copies the current and following documents into `buffer`, up to its size, leaving the
  // docset on the first document not copied. Returns how many were copied: fewer than
  // kDocBufferLen only at the end.
  virtual size_t fill_buffer(DocBuffer& buffer);
  // Sets bit (d - base) of `words` for every document d from the current one below
  // `horizon`, leaving the docset on its first document at or past it, which it returns.
  // REQUIRES: base <= doc(), and the words cover [base, horizon).
  virtual DocId mark_until(DocId base, uint64_t horizon, uint64_t* words);
  // The current document; kEndOfDocs when exhausted.
  virtual DocId doc() const = 0;
  // An upper estimate of the number of documents; orders intersections.
  virtual uint32_t size_hint() const = 0;
  // Consumes the docset and returns how many of its remaining documents are alive
  // (all of them when `alive` is null).
  virtual uint32_t count(const AliveBitSet* alive);
  // The corruption that ended the iteration early, or null.
  virtual const Error* error() const { return nullptr; }

  // count() without deletions.
  uint32_t count_including_deleted() { return count(nullptr); }
};

}  // namespace vorlane
