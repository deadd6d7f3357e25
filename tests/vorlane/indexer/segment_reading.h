/*
 * Turns a finished segment back into something tests can inspect. `open_segment_files` opens six
 * components at once, from which an inverted index is then opened field by field; the two read
 * functions need the store alone and return decoded documents, the one for a whole index calling
 * the other for each segment. An error from any step is passed to the caller instead of being
 * reported to the test framework.
 */
#pragma once

// Reads finished segments back through the component readers (postings, term
// dictionaries, field norms, fast fields, store), for round-trip checks.

#include <optional>
#include <vector>

#include "vorlane/columnar/columnar_reader.h"
#include "vorlane/directory/composite_file.h"
#include "vorlane/fieldnorm/fieldnorm_reader.h"
#include "vorlane/index/index.h"
#include "vorlane/index/segment.h"
#include "vorlane/postings/inverted_index_reader.h"
#include "vorlane/schema/document_format.h"
#include "vorlane/store/store_reader.h"

namespace vorlane::testing {

struct SegmentFiles {
  CompositeFile terms;
  CompositeFile postings;
  CompositeFile positions;
  FieldNormReaders fieldnorms;
  // This and `store` are empty until `open_segment_files` fills them; after it succeeds both hold
  // a reader, so callers may dereference without a check.
  std::optional<ColumnarReader> fast;
  std::optional<StoreReader> store;

  // Opens a new reader on every call, combining the field's parts of the three files.
  Result<InvertedIndexReader> inverted_index(Field field, const Schema& schema) const {
    return InvertedIndexReader::open(terms, postings, positions, field, schema);
  }
};

// The first component that cannot be opened ends the call, so a partly filled SegmentFiles is not
// returned.
inline Result<SegmentFiles> open_segment_files(const Segment& segment) {
  SegmentFiles files;
  VL_TRY_ASSIGN(const FileSlice terms, segment.open_read(SegmentComponent::kTerms));
  VL_TRY_ASSIGN(files.terms, CompositeFile::open(terms));
  VL_TRY_ASSIGN(const FileSlice postings, segment.open_read(SegmentComponent::kPostings));
  VL_TRY_ASSIGN(files.postings, CompositeFile::open(postings));
  VL_TRY_ASSIGN(const FileSlice positions, segment.open_read(SegmentComponent::kPositions));
  VL_TRY_ASSIGN(files.positions, CompositeFile::open(positions));
  VL_TRY_ASSIGN(const FileSlice fieldnorms, segment.open_read(SegmentComponent::kFieldNorms));
  VL_TRY_ASSIGN(files.fieldnorms, FieldNormReaders::open(fieldnorms));
  VL_TRY_ASSIGN(const FileSlice fast, segment.open_read(SegmentComponent::kFastFields));
  VL_TRY_ASSIGN(ColumnarReader columnar, ColumnarReader::open(fast));
  files.fast.emplace(std::move(columnar));
  VL_TRY_ASSIGN(const FileSlice store, segment.open_read(SegmentComponent::kStore));
  VL_TRY_ASSIGN(StoreReader store_reader, StoreReader::open(store, 4));
  files.store.emplace(std::move(store_reader));
  return files;
}

// Every stored document of the segment, in id order.
inline Result<std::vector<VorlaneDocument>> read_stored_documents(const Segment& segment) {
  VL_TRY_ASSIGN(const FileSlice store, segment.open_read(SegmentComponent::kStore));
  VL_TRY_ASSIGN(const StoreReader reader, StoreReader::open(store, 0));
  std::vector<VorlaneDocument> docs;
  StoreDocIterator it = reader.iter();
  while (true) {
    // An error and the end of the store are different results: the error leaves the function,
    // while false ends the loop.
    VL_TRY_ASSIGN(const bool more, it.advance());
    if (!more) break;
    VL_TRY_ASSIGN(VorlaneDocument doc, deserialize_document(it.bytes().span()));
    docs.push_back(std::move(doc));
  }
  return docs;
}

// Every stored document of the last commit of `index`, segment after segment.
inline Result<std::vector<VorlaneDocument>> read_committed_documents(const Index& index) {
  VL_TRY_ASSIGN(const std::vector<Segment> segments, index.searchable_segments());
  std::vector<VorlaneDocument> all;
  for (const Segment& segment : segments) {
    VL_TRY_ASSIGN(std::vector<VorlaneDocument> docs, read_stored_documents(segment));
    // Compared with max_doc and not with the alive count: deleted documents that no merge has
    // removed yet are still in the store and in the result.
    if (docs.size() != segment.meta().max_doc()) {
      return Error::data_corrupted("segment store holds " + std::to_string(docs.size()) +
                                   " documents, meta.json says " +
                                   std::to_string(segment.meta().max_doc()));
    }
    for (VorlaneDocument& doc : docs)
      all.push_back(std::move(doc));
  }
  return all;
}

}  // namespace vorlane::testing
