// Fuzzer for the document store of a segment (LZ4 or plain blocks of serialized
// documents, a layered skip index, the store footer) and for the binary form of one
// document. Every input must open or fail with an error; an opened store is read in
// every way the program reads it (by id through the cache, in order, its checkpoints)
// without a crash, an over-read, a hang or a huge allocation.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "vorlane/core/vint.h"
#include "vorlane/schema/document_format.h"
#include "vorlane/store/store_reader.h"

#include "fuzz_support.h"

namespace {

using namespace vorlane;

// Documents read per store: its count comes from the input.
constexpr uint32_t kMaxDocs = 4096;

using fuzz::check;

void fuzz_store(const OwnedBytes& data) {
  const Result<StoreReader> store = StoreReader::open(data, 2);
  if (!store.ok()) return;
  (void)store->block_checkpoints();
  const DocId n = store->num_docs();

  StoreDocIterator it = store->iter();
  DocId seen = 0;
  while (seen < kMaxDocs) {
    const Result<bool> more = it.advance();
    if (!more.ok() || !*more) break;
    check(it.doc() == seen, "the iterator skipped a document");
    (void)deserialize_document(it.bytes().span());
    ++seen;
  }
  // By id, through the cache: forwards, backwards, and past the end.
  for (DocId doc = 0; doc < std::min(n, kMaxDocs); ++doc) {
    const Result<OwnedBytes> bytes = store->get_document_bytes(doc);
    if (bytes.ok()) (void)deserialize_document(bytes->span());
  }
  for (DocId doc = std::min(n, kMaxDocs); doc-- > 0;) {
    (void)store->get(doc);
  }
  (void)store->get(n);
  (void)store->get(kEndOfDocs);
  (void)store->cache_stats();
}

// Every pair of `doc`, stored or not, in the store's document form.
Bytes serialize_all(const VorlaneDocument& doc) {
  Bytes out;
  write_vint(doc.field_values().size(), out);
  for (const auto& [field, value] : doc.field_values()) {
    put_u32_le(out, field.field_id());
    serialize_value(value, out);
  }
  return out;
}

void fuzz_document(ByteSpan data) {
  const Result<VorlaneDocument> doc = deserialize_document(data);
  if (!doc.ok()) return;
  // What was read writes back to bytes that read as the same document.
  const Bytes written = serialize_all(*doc);
  const Result<VorlaneDocument> again = deserialize_document(written);
  check(again.ok(), "a read document writes bytes that do not read");
  check(serialize_all(*again) == written, "a document does not survive a round trip");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet_logs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::optional<fuzz::ModeInput> input =
      fuzz::split_mode(data, size, fuzz::store_mode::kCount);
  if (!input) return 0;
  const OwnedBytes& bytes = input->bytes;
  switch (input->mode) {
    case fuzz::store_mode::kStore:
      fuzz_store(bytes);
      break;
    case fuzz::store_mode::kDocument:
      fuzz_document(bytes.span());
      break;
  }
  return 0;
}
