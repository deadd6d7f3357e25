// Fuzzer for the small per-document files of a segment: the field norms (one id byte per
// document and field, in a composite file) and the alive bit set of a segment with
// deletions. Every input must open or fail with an error, and an opened one answers for
// every document without a crash or an over-read.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "vorlane/fieldnorm/fieldnorm_reader.h"
#include "vorlane/segment/alive_bitset.h"

#include "fuzz_support.h"

namespace {

using namespace vorlane;

constexpr uint32_t kMaxDocs = 1 << 16;

using fuzz::check;

void fuzz_fieldnorms(const OwnedBytes& data) {
  const Result<FieldNormReaders> readers = FieldNormReaders::open(data);
  if (!readers.ok()) return;
  for (uint32_t id = 0; id < 12; ++id) {
    const std::optional<FieldNormReader> reader = readers->get_field(Field(id));
    if (!reader) continue;
    const uint32_t n = std::min(reader->num_docs(), kMaxDocs);
    for (DocId doc = 0; doc < n + 2; ++doc)
      (void)reader->fieldnorm(doc);
  }
}

void fuzz_alive_bitset(ByteSpan data) {
  const Result<AliveBitSet> alive = AliveBitSet::open(data);
  if (!alive.ok()) return;
  const uint32_t n = std::min(alive->max_doc(), kMaxDocs);
  uint32_t counted = 0;
  for (DocId doc = 0; doc < n; ++doc)
    counted += alive->is_alive(doc) ? 1 : 0;
  check(alive->max_doc() > kMaxDocs || counted == alive->num_alive_docs(),
        "the alive count differs from the bits");
  check(!alive->is_alive(alive->max_doc()), "a document past the segment is alive");
  const Result<AliveBitSet> again = AliveBitSet::open(alive->serialize());
  check(again.ok() && again->num_alive_docs() == alive->num_alive_docs(),
        "a bit set does not survive a round trip");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet_logs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::optional<fuzz::ModeInput> input =
      fuzz::split_mode(data, size, fuzz::fieldnorm_mode::kCount);
  if (!input) return 0;
  const OwnedBytes& bytes = input->bytes;
  switch (input->mode) {
    case fuzz::fieldnorm_mode::kFieldNorms:
      fuzz_fieldnorms(bytes);
      break;
    case fuzz::fieldnorm_mode::kAliveBitSet:
      fuzz_alive_bitset(bytes.span());
      break;
  }
  return 0;
}
