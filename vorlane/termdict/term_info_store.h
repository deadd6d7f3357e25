#pragma once

#include <cstdint>
#include <vector>

#include "vorlane/core/bytes.h"
#include "vorlane/core/write.h"
#include "vorlane/termdict/term_info.h"

namespace vorlane {

// Collects the term infos of one field in ordinal order and lays them out in blocks of
// 256 (term_info_store_format.h). Everything stays in memory until serialize(): a block
// costs a few bits per term. Not thread-safe.
class TermInfoStoreWriter {
 public:
  // Adds the info of the next ordinal. REQUIRES: within a block, every span starts at or
  // after the block's first span (infos of one field come in increasing offset order);
  // a violation stops the program.
  void write_term_info(const TermInfo& info);

  uint64_t num_terms() const { return num_terms_; }

  // Appends the whole store to `out`, flushing the pending block first.
  void serialize(Bytes& out);
  // Same, into a writer; returns the number of bytes written. Errors are the writer's.
  Result<uint64_t> serialize(Write& out);

 private:
  void flush_block();

  std::vector<TermInfo> block_;  // pending entries of the current block
  Bytes meta_;
  Bytes data_;
  uint64_t num_terms_ = 0;
};

// Read side of the store. Cheap to copy (shares the bytes). Thread-safe.
class TermInfoStore {
 public:
  TermInfoStore() = default;

  // Checks the header and every block's meta (offsets inside the data, widths at most
  // 56). Fails with kDataCorrupted when the bytes cannot be a store.
  static Result<TermInfoStore> open(const OwnedBytes& bytes);

  uint64_t num_terms() const { return num_terms_; }

  // The info of `ord`. An ordinal at or past num_terms() yields a zeroed TermInfo.
  TermInfo get(TermOrdinal ord) const;

 private:
  OwnedBytes meta_;  // block_meta area
  OwnedBytes data_;  // block_data area
  uint64_t num_terms_ = 0;
};

}  // namespace vorlane
