#pragma once

#include <vector>

#include "vorlane/core/types.h"
#include "vorlane/schema/document.h"

namespace vorlane {

// A document to add, stamped with its operation number.
struct AddOperation {
  Opstamp opstamp = 0;
  VorlaneDocument document;
};

// The operations that travel through the index writer's channel together (one for
// add_document).
using AddBatch = std::vector<AddOperation>;

}  // namespace vorlane
