/*
 * Finds a field's ids in the composite file under sub-index 0, or makes a reader that needs no
 * stored bytes.
 */
#include "vorlane/fieldnorm/fieldnorm_reader.h"

namespace vorlane {

FieldNormReader FieldNormReader::constant(uint32_t num_docs, uint32_t fieldnorm) {
  FieldNormReader reader;
  reader.num_docs_ = num_docs;
  reader.constant_ = true;
  // The length is rounded down as for stored norms: 43 becomes id 41, which reads back as 42.
  reader.constant_id_ = fieldnorm_to_id(fieldnorm);
  return reader;
}

Result<FieldNormReaders> FieldNormReaders::open(const FileSlice& file) {
  FieldNormReaders readers;
  VL_TRY_ASSIGN(readers.file_, CompositeFile::open(file));
  return readers;
}

std::optional<FieldNormReader> FieldNormReaders::get_field(Field field) const {
  const auto it = file_.sections().find(FileAddr{field, 0});
  if (it == file_.sections().end()) return std::nullopt;
  return FieldNormReader(it->second);
}

}  // namespace vorlane
