/*
 * Builds and merges field options and maps record levels to their JSON names. The set_ methods
 * change a copy and return it, so they chain and a discarded result has no effect. The presets are
 * starting points to extend with those methods or with the | operators.
 */
#include "vorlane/schema/field_options.h"

namespace vorlane {

std::string_view index_record_option_name(IndexRecordOption option) {
  switch (option) {
    case IndexRecordOption::kBasic:
      return "basic";
    case IndexRecordOption::kFreq:
      return "freq";
    case IndexRecordOption::kPosition:
      return "position";
  }
  // Reached only by a value outside the enumerators.
  return "basic";
}

// The match is exact and case-sensitive: "Freq" gives nothing.
std::optional<IndexRecordOption> parse_index_record_option(std::string_view name) {
  if (name == "basic") return IndexRecordOption::kBasic;
  if (name == "freq") return IndexRecordOption::kFreq;
  if (name == "position") return IndexRecordOption::kPosition;
  return std::nullopt;
}

TextOptions TextOptions::set_stored() const {
  TextOptions out = *this;
  out.stored = true;
  return out;
}

TextOptions TextOptions::set_indexing(TextFieldIndexing i) const {
  TextOptions out = *this;
  out.indexing = std::move(i);
  return out;
}

// Replaces the whole fast part, so a call without a name also drops a tokenizer set earlier.
TextOptions TextOptions::set_fast(std::optional<std::string> tokenizer) const {
  TextOptions out = *this;
  out.fast = FastFieldTextOptions{true, std::move(tokenizer)};
  return out;
}

namespace {

FastFieldTextOptions fast_union(const FastFieldTextOptions& a, const FastFieldTextOptions& b) {
  FastFieldTextOptions out;
  out.enabled = a.enabled || b.enabled;
  // Chosen apart from the flag: fast without a tokenizer on the left still takes "raw" from the
  // right.
  out.with_tokenizer = a.with_tokenizer ? a.with_tokenizer : b.with_tokenizer;
  return out;
}

}  // namespace

TextOptions operator|(const TextOptions& a, const TextOptions& b) {
  TextOptions out;
  // Taken whole from one side, never mixed: keyword_text() | full_text() stays "raw" without
  // positions.
  out.indexing = a.indexing ? a.indexing : b.indexing;
  out.stored = a.stored || b.stored;
  out.fast = fast_union(a.fast, b.fast);
  out.coerce = a.coerce || b.coerce;
  return out;
}

NumericOptions operator|(const NumericOptions& a, const NumericOptions& b) {
  // The values follow the member order of NumericOptions; as all are bools, a swap would still
  // compile.
  return NumericOptions{a.indexed || b.indexed, a.fieldnorms || b.fieldnorms, a.fast || b.fast,
                        a.stored || b.stored, a.coerce || b.coerce};
}

DateOptions operator|(const DateOptions& a, const DateOptions& b) {
  return DateOptions{a.indexed || b.indexed, a.fieldnorms || b.fieldnorms, a.fast || b.fast,
                     a.stored || b.stored,
                     a.precision != DateTimePrecision::kSeconds ? a.precision : b.precision};
}

TextOptions keyword_text() {
  TextOptions out;
  out.indexing = TextFieldIndexing{IndexRecordOption::kBasic, true, "raw"};
  return out;
}

TextOptions full_text() {
  TextOptions out;
  out.indexing = TextFieldIndexing{IndexRecordOption::kPosition, true, "default"};
  return out;
}

TextOptions stored_text() {
  TextOptions out;
  out.stored = true;
  return out;
}

}  // namespace vorlane
