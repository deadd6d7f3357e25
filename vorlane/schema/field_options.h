#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "vorlane/schema/date_time.h"

// The per-type options of a field: what is indexed, stored, normed and kept as a fast
// (columnar) field. Options combine with `|`: a flag set in either operand is set in the
// result, and optional parts (a text indexing, a fast-field tokenizer) are taken from the
// left operand when present there, else from the right one.
namespace vorlane {

// What the postings of an indexed field record. Ordered: each level includes the ones
// below it. JSON names: "basic", "freq", "position".
enum class IndexRecordOption : uint8_t {
  kBasic,     // document ids only
  kFreq,      // document ids and term frequencies
  kPosition,  // ... and token positions
};

std::string_view index_record_option_name(IndexRecordOption option);
// Parses the JSON name; nothing for an unknown one.
std::optional<IndexRecordOption> parse_index_record_option(std::string_view name);

inline bool has_freq(IndexRecordOption o) {
  return o >= IndexRecordOption::kFreq;
}
inline bool has_positions(IndexRecordOption o) {
  return o >= IndexRecordOption::kPosition;
}

// How a text field is indexed: the record level, whether per-document token counts
// (field norms) are kept, and the name of the registered analyzer that splits the text.
struct TextFieldIndexing {
  IndexRecordOption record = IndexRecordOption::kBasic;
  bool fieldnorms = true;
  std::string tokenizer = "default";

  friend bool operator==(const TextFieldIndexing&, const TextFieldIndexing&) = default;
};

// Whether a text field is also a fast field, optionally normalised by a named analyzer
// first. JSON: false, true, or {"with_tokenizer": name}.
struct FastFieldTextOptions {
  bool enabled = false;
  std::optional<std::string> with_tokenizer;  // set only when enabled

  friend bool operator==(const FastFieldTextOptions&, const FastFieldTextOptions&) = default;
};

struct TextOptions {
  std::optional<TextFieldIndexing> indexing;  // absent: not indexed
  bool stored = false;
  FastFieldTextOptions fast;
  bool coerce = false;  // non-string input values are turned into strings

  TextOptions set_stored() const;
  TextOptions set_indexing(TextFieldIndexing i) const;
  TextOptions set_fast(std::optional<std::string> tokenizer = std::nullopt) const;

  friend bool operator==(const TextOptions&, const TextOptions&) = default;
};
TextOptions operator|(const TextOptions& a, const TextOptions& b);

// Options of u64, i64, f64 and bool fields.
struct NumericOptions {
  bool indexed = false;
  bool fieldnorms = false;
  bool fast = false;
  bool stored = false;
  bool coerce = false;

  friend bool operator==(const NumericOptions&, const NumericOptions&) = default;
};
NumericOptions operator|(const NumericOptions& a, const NumericOptions& b);

struct DateOptions {
  bool indexed = false;
  bool fieldnorms = false;
  bool fast = false;
  bool stored = false;
  DateTimePrecision precision = DateTimePrecision::kSeconds;  // of the fast-field values

  friend bool operator==(const DateOptions&, const DateOptions&) = default;
};
// The precision is the left operand's unless that is the default (seconds).
DateOptions operator|(const DateOptions& a, const DateOptions& b);

// Facet fields are always indexed (basic record, no field norms).
struct FacetOptions {
  bool stored = false;

  friend bool operator==(const FacetOptions&, const FacetOptions&) = default;
};

struct BytesOptions {
  bool indexed = false;
  bool fieldnorms = false;
  bool fast = false;
  bool stored = false;

  friend bool operator==(const BytesOptions&, const BytesOptions&) = default;
};

struct JsonObjectOptions {
  bool stored = false;
  std::optional<TextFieldIndexing> indexing;
  FastFieldTextOptions fast;
  bool expand_dots_enabled = false;

  friend bool operator==(const JsonObjectOptions&, const JsonObjectOptions&) = default;
};

struct IpAddrOptions {
  bool indexed = false;
  bool fieldnorms = false;
  bool fast = false;
  bool stored = false;

  friend bool operator==(const IpAddrOptions&, const IpAddrOptions&) = default;
};

// Presets.
// Keyword text: the whole value is one token ("raw"), basic record, field norms.
TextOptions keyword_text();
// Full text: analyzed by "default", positions recorded, field norms.
TextOptions full_text();
// Stored only; combine with a preset: full_text() | stored_text().
TextOptions stored_text();

}  // namespace vorlane
