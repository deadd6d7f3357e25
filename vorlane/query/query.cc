/*
 * Renders a term as one line of debug text with its field id, its type name and a value form
 * chosen by the accessor that yields one. It also supplies the term listing that query kinds
 * inherit unless they override it.
 */
#include "vorlane/query/query.h"

#include <fmt/format.h>

#include "vorlane/core/log.h"

namespace vorlane {

void Query::query_terms(const TermVisitor&) const {}

std::string term_debug_string(const Term& term) {
  std::string out = "Term(field=" + std::to_string(term.field().field_id()) + ", type=";
  const Type type = term.value_type();
  out += type_name(type);
  out += ", ";
  // Tests whether a value is present, not the value itself, so 0 and false still print.
  if (const auto text = term.as_str()) {
    out += vorlane::quoted(*text);
  } else if (const auto u = term.as_u64()) {
    out += std::to_string(*u);
  } else if (const auto i = term.as_i64()) {
    out += std::to_string(*i);
  } else if (const auto f = term.as_f64()) {
    out += fmt::format("{}", *f);
  } else if (const auto b = term.as_bool()) {
    out += *b ? "true" : "false";
  } else if (const auto date = term.as_date()) {
    out += std::to_string(date->into_timestamp_nanos()) + "ns";
  } else {
    for (const uint8_t byte : term.serialized_value_bytes()) {
      // Two digits per byte, zero-padded: the byte 10 prints as 0a.
      out += fmt::format("{:02x}", byte);
    }
  }
  out += ")";
  return out;
}

}  // namespace vorlane
