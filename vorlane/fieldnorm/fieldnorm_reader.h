#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "vorlane/core/bytes.h"
#include "vorlane/core/types.h"
#include "vorlane/directory/composite_file.h"
#include "vorlane/fieldnorm/fieldnorm_format.h"
#include "vorlane/schema/field.h"

namespace vorlane {

// The field norms of one field of one segment: the id byte of every document, or, for
// a field without field norms, the same id for every document (scorers use length 1).
// Cheap to copy (shares the file); immutable; thread-safe.
class FieldNormReader {
 public:
  // Reads the ids of a section; document d's id is byte d.
  explicit FieldNormReader(OwnedBytes ids)
      : ids_(std::move(ids)), num_docs_(uint32_t(ids_.size())) {}
  // Every one of `num_docs` documents has the id of `fieldnorm`.
  static FieldNormReader constant(uint32_t num_docs, uint32_t fieldnorm);

  uint32_t num_docs() const { return num_docs_; }
  // The id of `doc`; 0 (length 0) for a document past the stored ids.
  uint8_t fieldnorm_id(DocId doc) const {
    if (constant_) return constant_id_;
    return doc < ids_.size() ? ids_.data()[doc] : 0;
  }
  // The length the document's id stands for.
  uint32_t fieldnorm(DocId doc) const { return id_to_fieldnorm(fieldnorm_id(doc)); }
  // out[i] = fieldnorm_id(docs[i]). REQUIRES: out.size() >= docs.size().
  void fieldnorm_ids(std::span<const DocId> docs, std::span<uint8_t> out) const {
    for (size_t i = 0; i < docs.size(); ++i) {
      out[i] = fieldnorm_id(docs[i]);
    }
  }

 private:
  FieldNormReader() = default;

  OwnedBytes ids_;
  uint32_t num_docs_ = 0;
  bool constant_ = false;
  uint8_t constant_id_ = 0;
};

// The field-norm readers of a segment, from its ".fieldnorm" file. Cheap to copy;
// immutable; thread-safe.
class FieldNormReaders {
 public:
  FieldNormReaders() = default;
  // Fails with kDataCorrupted when the section index of `file` (its body) is damaged.
  static Result<FieldNormReaders> open(const FileSlice& file);
  // The reader of `field`, or nothing when the file has no section for it.
  std::optional<FieldNormReader> get_field(Field field) const;

 private:
  CompositeFile file_;
};

}  // namespace vorlane
