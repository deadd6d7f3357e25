/*
 * Builds the nodes of a resolved query tree, compares range literals and renders trees as one line
 * of text. The rendering of a tree recurses through clauses and boosts down to a leaf, which the
 * literal overload writes, and single values go through term_value_debug_string. Field names are
 * looked up in the schema passed along, except for a range, which carries its own name. Nothing
 * here keeps state between calls.
 */
#include "vorlane/query/logical_ast.h"

#include <fmt/format.h>

#include "vorlane/query/query_parser_error.h"

namespace vorlane {
namespace {

// The last two decimal digits, zero-padded: 7 gives "07", and 123 gives "23" because the hundreds
// are dropped.
std::string two_digits(uint32_t v) {
  return std::string(1, static_cast<char>('0' + v / 10 % 10)) + static_cast<char>('0' + v % 10);
}

std::string date_debug_string(DateTime date) {
  const OffsetDateTime t = date.into_utc();
  std::string year = std::to_string(t.year);
  // The year 33 becomes "0033". A negative year is left as it is, since zeros inserted at the
  // front would land before its minus sign.
  if (t.year >= 0 && year.size() < 4) year.insert(0, 4 - year.size(), '0');
  std::string out = year + "-" + two_digits(t.month) + "-" + two_digits(t.day) + "T" +
                    two_digits(t.hour) + ":" + two_digits(t.minute) + ":" + two_digits(t.second);
  if (t.nanosecond != 0) {
    std::string fraction = std::to_string(t.nanosecond);
    // Padding to nine digits first keeps the leading zeros of the fraction: 5000000 becomes
    // "005000000", and trimming then leaves "005". The subtraction needs a nanosecond count below
    // one billion, and the trimming loop ends because the count is not zero.
    fraction.insert(0, 9 - fraction.size(), '0');
    while (fraction.back() == '0')
      fraction.pop_back();
    out += "." + fraction;
  }
  return out + "Z";
}

std::string field_debug_string(Field field, const Schema& schema) {
  // An id outside the schema is written as a number, so a tree can still be printed with a schema
  // that lacks its field.
  if (field.field_id() < schema.num_fields()) return schema.get_field_name(field);
  return "Field(" + std::to_string(field.field_id()) + ")";
}

std::string lower_debug_string(const Bound<Term>& bound) {
  switch (bound.kind) {
    case BoundKind::kIncluded:
      return "[" + term_value_debug_string(bound.value);
    case BoundKind::kExcluded:
      return "{" + term_value_debug_string(bound.value);
    case BoundKind::kUnbounded:
      break;
  }
  return "{*";
}

std::string upper_debug_string(const Bound<Term>& bound) {
  switch (bound.kind) {
    case BoundKind::kIncluded:
      return term_value_debug_string(bound.value) + "]";
    case BoundKind::kExcluded:
      return term_value_debug_string(bound.value) + "}";
    case BoundKind::kUnbounded:
      break;
  }
  return "*}";
}

char occur_symbol(Occur occur) {
  switch (occur) {
    case Occur::kMust:
      return '+';
    case Occur::kMustNot:
      return '-';
    case Occur::kShould:
      break;
  }
  return '?';
}

bool same_bound(const Bound<Term>& a, const Bound<Term>& b) {
  // Two unbounded ends are equal whatever their values hold; for the other kinds both kind and
  // value must agree.
  return a.kind == b.kind && (a.kind == BoundKind::kUnbounded || a.value == b.value);
}

}  // namespace

bool operator==(const LogicalLiteral::Range& a, const LogicalLiteral::Range& b) {
  return a.field_name == b.field_name && a.value_type == b.value_type &&
         same_bound(a.lower, b.lower) && same_bound(a.upper, b.upper);
}

LogicalAst LogicalAst::clause(std::vector<Member> members) {
  return LogicalAst{Clause{std::move(members)}};
}

LogicalAst LogicalAst::empty_clause() {
  return clause({});
}

LogicalAst LogicalAst::leaf(LogicalLiteral literal) {
  return LogicalAst{std::move(literal)};
}

LogicalAst LogicalAst::boost(LogicalAst child, float factor) {
  // The child moves to the heap because a node cannot contain itself by value. Going through this
  // function keeps the child pointer non-null.
  return LogicalAst{Boost{std::make_unique<LogicalAst>(std::move(child)), factor}};
}

// The accessors are tried in turn and the first that yields a value picks the format. A term that
// fits none of them is written as hex, two digits a byte, so the bytes 0A FF give "0x0aff".
std::string term_value_debug_string(const Term& term) {
  if (const auto text = term.as_str()) return debug_quoted(*text);
  if (const auto u = term.as_u64()) return std::to_string(*u);
  if (const auto i = term.as_i64()) return std::to_string(*i);
  if (const auto f = term.as_f64()) return fmt::format("{}", *f);
  // The condition asks whether the term is a bool at all; a false value therefore still renders as
  // "false".
  if (const auto b = term.as_bool()) return *b ? "true" : "false";
  if (const auto date = term.as_date()) return date_debug_string(*date);
  std::string out = "0x";
  for (const uint8_t byte : term.serialized_value_bytes()) {
    out += fmt::format("{:02x}", byte);
  }
  return out;
}

std::string to_debug_string(const LogicalLiteral& literal, const Schema& schema) {
  if (const auto* term = std::get_if<Term>(&literal.node)) {
    return field_debug_string(term->field(), schema) + ":" + term_value_debug_string(*term);
  }
  if (const auto* phrase = std::get_if<LogicalLiteral::Phrase>(&literal.node)) {
    std::string out;
    // The first term names the field for the whole phrase. With no terms, front() must not be
    // called, and the result is ":<>".
    if (!phrase->terms.empty())
      out = field_debug_string(phrase->terms.front().second.field(), schema);
    out += ":<";
    for (size_t i = 0; i < phrase->terms.size(); ++i) {
      if (i > 0) out += " ";
      out += term_value_debug_string(phrase->terms[i].second) + "@" +
             std::to_string(phrase->terms[i].first);
    }
    out += ">";
    if (phrase->slop != 0) out += "~" + std::to_string(phrase->slop);
    if (phrase->prefix) out += "*";
    return out;
  }
  if (const auto* range = std::get_if<LogicalLiteral::Range>(&literal.node)) {
    return range->field_name + ":" + lower_debug_string(range->lower) + " TO " +
           upper_debug_string(range->upper);
  }
  if (const auto* set = std::get_if<LogicalLiteral::Set>(&literal.node)) {
    std::string out = field_debug_string(set->field, schema) + ":IN [";
    for (size_t i = 0; i < set->terms.size(); ++i) {
      if (i > 0) out += " ";
      out += term_value_debug_string(set->terms[i]);
    }
    return out + "]";
  }
  return "*";
}

std::string to_debug_string(const LogicalAst& ast, const Schema& schema) {
  if (const LogicalAst::Clause* clause = ast.as_clause()) {
    std::string out = "(";
    for (size_t i = 0; i < clause->members.size(); ++i) {
      if (i > 0) out += " ";
      out += occur_symbol(clause->members[i].occur);
      out += to_debug_string(clause->members[i].ast, schema);
    }
    return out + ")";
  }
  if (const LogicalAst::Boost* boost = ast.as_boost()) {
    // The factor follows the child's text, so nested boosts read from the inside out: a leaf
    // boosted by 1.5 and then by 2.5 ends in "^1.5^2.5".
    return to_debug_string(*boost->child, schema) + "^" + fmt::format("{}", boost->factor);
  }
  // Clause and Boost are handled above, so the node holds a literal here and as_leaf() is not
  // null.
  return to_debug_string(*ast.as_leaf(), schema);
}

}  // namespace vorlane
