#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "vorlane/schema/field.h"
#include "vorlane/schema/value.h"

namespace vorlane {

// One (field, value) pair of a document.
struct FieldValue {
  Field field;
  OwnedValue value;

  friend bool operator==(const FieldValue&, const FieldValue&) = default;
};

// A document: an ordered list of (field, value) pairs. A field may occur any number of
// times; insertion order is kept and is the order in which values are indexed and
// stored. Not thread-safe.
class VorlaneDocument {
 public:
  VorlaneDocument() = default;

  void add_field_value(Field field, OwnedValue value);
  // Room for `n` field values without reallocating.
  void reserve(size_t n) { pairs_.reserve(n); }
  void add_text(Field field, std::string_view text);
  void add_pre_tokenized_text(Field field, PreTokenizedString text);
  void add_u64(Field field, uint64_t v);
  void add_i64(Field field, int64_t v);
  void add_f64(Field field, double v);
  void add_bool(Field field, bool v);
  void add_date(Field field, DateTime v);
  void add_facet(Field field, Facet v);
  void add_bytes(Field field, Bytes v);
  void add_ip_addr(Field field, IpAddr v);
  void add_object(Field field, ValueObject v);

  size_t len() const { return pairs_.size(); }
  bool empty() const { return pairs_.empty(); }

  // The value of the first pair with `field`, or nullptr. Valid until the next add.
  const OwnedValue* get_first(Field field) const;
  // The values of all pairs with `field`, in insertion order. Valid until the next add.
  std::vector<const OwnedValue*> get_all(Field field) const;

  // All pairs in insertion order.
  const std::vector<FieldValue>& field_values() const { return pairs_; }
  std::vector<FieldValue>::const_iterator begin() const { return pairs_.begin(); }
  std::vector<FieldValue>::const_iterator end() const { return pairs_.end(); }

  // The pairs grouped by field in ascending field order; within one field the values
  // keep their insertion order. Valid until the next add.
  struct FieldGroup {
    Field field;
    std::vector<const OwnedValue*> values;
  };
  std::vector<FieldGroup> sorted_field_values() const;

  friend bool operator==(const VorlaneDocument&, const VorlaneDocument&) = default;

 private:
  std::vector<FieldValue> pairs_;
};

}  // namespace vorlane
