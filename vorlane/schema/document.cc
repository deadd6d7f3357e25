/*
 * Holds a document as one flat vector of pairs. The typed adders wrap their argument in an
 * OwnedValue and append it through add_field_value, so insertion order comes from that one
 * push_back. Lookups scan the vector and hand out pointers into it, which a later append can leave
 * dangling by reallocating the storage.
 */
#include "vorlane/schema/document.h"

#include <algorithm>

namespace vorlane {

void VorlaneDocument::add_field_value(Field field, OwnedValue value) {
  pairs_.push_back(FieldValue{field, std::move(value)});
}

void VorlaneDocument::add_text(Field field, std::string_view text) {
  add_field_value(field, OwnedValue(text));
}

void VorlaneDocument::add_pre_tokenized_text(Field field, PreTokenizedString text) {
  add_field_value(field, OwnedValue(std::move(text)));
}

void VorlaneDocument::add_u64(Field field, uint64_t v) {
  add_field_value(field, OwnedValue(v));
}

void VorlaneDocument::add_i64(Field field, int64_t v) {
  add_field_value(field, OwnedValue(v));
}

void VorlaneDocument::add_f64(Field field, double v) {
  add_field_value(field, OwnedValue(v));
}

void VorlaneDocument::add_bool(Field field, bool v) {
  add_field_value(field, OwnedValue(v));
}

void VorlaneDocument::add_date(Field field, DateTime v) {
  add_field_value(field, OwnedValue(v));
}

void VorlaneDocument::add_facet(Field field, Facet v) {
  add_field_value(field, OwnedValue(std::move(v)));
}

void VorlaneDocument::add_bytes(Field field, Bytes v) {
  add_field_value(field, OwnedValue(std::move(v)));
}

void VorlaneDocument::add_ip_addr(Field field, IpAddr v) {
  add_field_value(field, OwnedValue(v));
}

void VorlaneDocument::add_object(Field field, ValueObject v) {
  add_field_value(field, OwnedValue(std::move(v)));
}

// Linear in the number of pairs; the scan stops at the first match.
const OwnedValue* VorlaneDocument::get_first(Field field) const {
  for (const FieldValue& p : pairs_) {
    if (p.field == field) return &p.value;
  }
  return nullptr;
}

std::vector<const OwnedValue*> VorlaneDocument::get_all(Field field) const {
  std::vector<const OwnedValue*> out;
  for (const FieldValue& p : pairs_) {
    if (p.field == field) out.push_back(&p.value);
  }
  return out;
}

// Sorts pointers instead of pairs, so no value is copied and the document keeps its own order. The
// sort must be stable, or values of one field could swap places.
std::vector<VorlaneDocument::FieldGroup> VorlaneDocument::sorted_field_values() const {
  std::vector<const FieldValue*> sorted;
  sorted.reserve(pairs_.size());
  for (const FieldValue& p : pairs_)
    sorted.push_back(&p);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const FieldValue* a, const FieldValue* b) { return a->field < b->field; });
  std::vector<FieldGroup> out;
  for (const FieldValue* p : sorted) {
    // Equal fields are adjacent after the sort, so comparing with the last group is enough. Fields
    // 2, 0, 2 give group 0 with one value, then group 2 with two.
    if (out.empty() || out.back().field != p->field) out.push_back(FieldGroup{p->field, {}});
    out.back().values.push_back(&p->value);
  }
  return out;
}

}  // namespace vorlane
