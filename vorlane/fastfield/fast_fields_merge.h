#pragma once

#include <span>

#include "vorlane/columnar/columnar_merge.h"
#include "vorlane/core/write.h"
#include "vorlane/fastfield/fast_field_readers.h"
#include "vorlane/schema/schema.h"

namespace vorlane {

// Writes the ".fast" body of a merged segment from the fast fields of its input
// segments, in the order `order` gives (stacked in input order for a plain merge).
// The merged segment has a column for every fast numeric or date field of `schema`
// and for every other numeric column an input holds.
Result<void> merge_fast_fields(std::span<const FastFieldReaders> inputs, const Schema& schema,
                               const MergeRowOrder& order, Write& out);

}  // namespace vorlane
