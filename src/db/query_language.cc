/*
 * Turns the text a user typed into the engine's resolved query tree. Bare web addresses are quoted
 * in the text first, since the grammar has to see them as single terms; then the grammar parses
 * it, and a walk over the tree replaces network names, item names and dates. That second step
 * works on the tree because field and value are already separated there and quoted words cannot be
 * mistaken for fields. The result is then resolved against the index, and a failure at any stage
 * is reported through the same error prefix.
 */
#include "db/query_language.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <variant>

#include "vorlane/query/query_parser.h"
#include "vorlane/query/query_parser_error.h"
#include "vorlane/query_grammar/query_grammar.h"

#include "common/text.h"
#include "db/date_words.h"
#include "db/schema.h"

namespace app {
namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool is_scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// The code that a network or item name of `field` stands for.
std::optional<uint64_t> code_of(std::string_view field, std::string_view value) {
  // Text without a known name, such as a code already typed as digits, gives nothing, and the
  // callers then leave the value as it was written.
  if (field == "source_type") {
    if (equals_ignoring_case(value, kSourceTwitter)) return kSourceTypeTwitter;
    if (equals_ignoring_case(value, kSourceMastodon)) return kSourceTypeMastodon;
  } else if (field == "item_type") {
    if (equals_ignoring_case(value, "post")) return kItemTypePost;
    if (equals_ignoring_case(value, "boost")) return kItemTypeBoost;
  }
  return std::nullopt;
}

Error query_error(std::string message) {
  return Error("failed to parse query: " + std::move(message));
}

class TreeRewriter {
 public:
  explicit TreeRewriter(date::sys_days today) : today_(today) {}

  // Rewrites `ast` in place; the first error ends the walk.
  Result<void> rewrite(vorlane::UserInputAst& ast) {
    if (auto* clause = std::get_if<vorlane::UserInputAst::Clause>(&ast.node)) {
      for (vorlane::UserInputAst::Member& member : clause->members)
        APP_TRY(rewrite(member.ast));
      return {};
    }
    if (auto* boost = std::get_if<vorlane::UserInputAst::Boost>(&ast.node)) {
      return rewrite(*boost->child);
    }
    // A node that is neither clause nor boost must be a leaf; std::get would throw for any other
    // alternative.
    return rewrite_leaf(std::get<vorlane::UserInputLeaf>(ast.node));
  }

 private:
  Result<void> rewrite_leaf(vorlane::UserInputLeaf& leaf) {
    if (auto* literal = std::get_if<vorlane::UserInputLiteral>(&leaf.node)) {
      // Without a field the word is ordinary search text, so a bare "twitter" is not turned into a
      // code.
      if (!literal->field_name) return {};
      if (*literal->field_name == "date") {
        // The literal is about to be replaced by a range, which has no slot for slop or prefix, so
        // they are refused rather than silently dropped.
        if (literal->slop != 0 || literal->prefix) {
          return query_error("invalid date " + debug_quoted(literal->text) +
                             ": a date takes no \"~\" or \"*\"");
        }
        auto span = parse_date_words(literal->text, today_);
        if (!span.ok()) return query_error(span.error().message());
        // This assignment destroys the literal that `literal` points to, so nothing may read it
        // afterwards.
        leaf = timeu_range(*span);
        return {};
      }
      // The code goes back as decimal text, because a literal holds text: source_type:Twitter
      // becomes source_type:32782392107492722.
      if (const std::optional<uint64_t> code = code_of(*literal->field_name, literal->text)) {
        literal->text = std::to_string(*code);
      }
      return {};
    }
    if (auto* set = std::get_if<vorlane::UserInputLeaf::Set>(&leaf.node)) {
      // An absent field name compares unequal to "date", so this test can come before the check
      // for a missing one.
      if (set->field_name == "date") return date_form_error();
      if (!set->field_name) return {};
      for (std::string& element : set->elements) {
        if (const std::optional<uint64_t> code = code_of(*set->field_name, element)) {
          element = std::to_string(*code);
        }
      }
      return {};
    }
    if (auto* range = std::get_if<vorlane::UserInputLeaf::Range>(&leaf.node)) {
      if (range->field_name == "date") return date_form_error();
    }
    return {};
  }

  static Error date_form_error() {
    return query_error("dates are written date:YYYY-MM-DD, date:A..B or date:30d (see the help)");
  }

  // Builds a half-open range: a span from 5 March until 6 March takes in all of 5 March and
  // nothing of 6 March. A side the span lacks stays unbounded.
  static vorlane::UserInputLeaf timeu_range(const DaySpan& span) {
    vorlane::UserInputLeaf::Range range{std::string("timeu"), vorlane::UserInputBound::unbounded(),
                                        vorlane::UserInputBound::unbounded()};
    if (span.from) {
      range.lower =
          vorlane::UserInputBound::inclusive(std::to_string(timeu_at_start_of(*span.from)));
    }
    if (span.until) {
      range.upper =
          vorlane::UserInputBound::exclusive(std::to_string(timeu_at_start_of(*span.until)));
    }
    return vorlane::UserInputLeaf{std::move(range)};
  }

  date::sys_days today_;
};

}  // namespace

std::string quote_addresses(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  const size_t n = text.size();
  // Whether a term may start at i: at the start, after a blank, "(", a field's ":" or a
  // leading "+" or "-".
  bool term_start = true;
  size_t i = 0;
  while (i < n) {
    const char c = text[i];
    // A double quote opens a quoted text anywhere, a single quote only where a term may start and
    // another one follows, so the apostrophe in "don't" stays part of the word.
    if (c == '"' || (c == '\'' && term_start && text.find('\'', i + 1) != std::string_view::npos)) {
      // A quoted text is copied whole; inside it only the quote and "\" are escaped.
      size_t end = i + 1;
      while (end < n && text[end] != c) {
        if (text[end] == '\\' && end + 1 < n) ++end;
        ++end;
      }
      // An unclosed quote runs to the end of the text; the clamp keeps the cut and the next
      // position within it.
      end = std::min(end + 1, n);
      out.append(text.substr(i, end - i));
      i = end;
      term_start = false;
      continue;
    }
    if (!term_start || !is_scheme_char(c)) {
      out.push_back(c);
      ++i;
      term_start = is_blank(c) || c == '(' || c == ':' || (term_start && (c == '+' || c == '-'));
      continue;
    }
    size_t run_end = i;
    while (run_end < n && is_scheme_char(text[run_end]))
      ++run_end;
    const bool address = text.substr(run_end, 3) == "://" && run_end + 3 < n &&
                         !is_blank(text[run_end + 3]) && text[run_end + 3] != '"';
    if (!address) {
      // No term starts inside the run.
      out.append(text.substr(i, run_end - i));
      i = run_end;
      term_start = false;
      continue;
    }
    size_t end = run_end + 3;
    long open = 0;
    while (end < n && !is_blank(text[end]) && text[end] != '"') {
      open += text[end] == '(' ? 1 : text[end] == ')' ? -1 : 0;
      ++end;
    }
    // "(see https://a/b)": the parenthesis closes the group, not the address.
    while (open < 0 && text[end - 1] == ')') {
      --end;
      ++open;
    }
    out.push_back('"');
    for (size_t k = i; k < end; ++k) {
      // A backslash escapes inside quotes, so it is doubled to stand for itself. Double quotes
      // need no such care, as the address ends before one.
      if (text[k] == '\\') out.push_back('\\');
      out.push_back(text[k]);
    }
    out.push_back('"');
    i = end;
    term_start = false;
  }
  return out;
}

Result<vorlane::UserInputAst> parse_user_query(std::string_view text, date::sys_days today) {
  std::string prepared = quote_addresses(text);
  if (prepared.starts_with("-") || prepared.starts_with("NOT ")) prepared.insert(0, "* AND ");
  std::optional<vorlane::UserInputAst> ast = vorlane::parse_query(prepared);
  if (!ast)
    return query_error(vorlane::QueryParserError::syntax_error(std::string(text)).to_string());
  APP_TRY(TreeRewriter(today).rewrite(*ast));
  return std::move(*ast);
}

Result<vorlane::LogicalAst> resolve_user_query(const vorlane::Index& index, std::string_view text,
                                               date::sys_days today) {
  APP_TRY_ASSIGN(const vorlane::UserInputAst user_query, parse_user_query(text, today));
  const FrSchema& s = schema();
  vorlane::QueryParser parser =
      vorlane::QueryParser::for_index(index, {s.url, s.body, s.attachments, s.summary});
  parser.set_conjunction_by_default();
  std::vector<vorlane::QueryParserError> errors;
  vorlane::LogicalAst logical = parser.resolve(user_query, errors);
  // Resolving collects its errors in the list instead of failing, so the tree may be used only
  // once the list is known to be empty. The first error alone is reported.
  if (!errors.empty()) return query_error(errors.front().to_string());
  // A blank query matches nothing; one that only excludes would have to list every other
  // post to mean anything.
  if (!logical.is_empty_clause() && vorlane::is_all_negative(logical)) {
    return query_error(vorlane::QueryParserError::all_but_query_forbidden().to_string());
  }
  return logical;
}

}  // namespace app
