#include "vorlane/query/query_parser.h"

#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "vorlane/query/all_query.h"
#include "vorlane/query/boolean_query.h"
#include "vorlane/query/boost_query.h"
#include "vorlane/query/detail/query_parser_values.h"
#include "vorlane/query/phrase_prefix_query.h"
#include "vorlane/query/phrase_query.h"
#include "vorlane/query/range_query.h"
#include "vorlane/query/term_query.h"
#include "vorlane/query/term_set_query.h"
#include "vorlane/query_grammar/query_grammar.h"

namespace vorlane {
namespace {

// Moves the value of a typed parse into a term, or passes its error on.
template <typename T, typename MakeTerm>
QueryParserResult<Term> to_term(QueryParserResult<T> parsed, MakeTerm make_term) {
  // An error has the same type in every QueryParserResult, so it passes unchanged from a result of
  // T to a result of Term.
  if (!parsed.ok()) return std::move(parsed).error();
  return make_term(std::move(parsed).value());
}

// The term of a value of a field that is not text.
QueryParserResult<Term> typed_term(Field field, const FieldEntry& entry, std::string_view text) {
  // Each case pairs the parser of a value type with the Term factory of the same type. The whole
  // text is one value here; nothing is split into tokens.
  switch (entry.field_type().value_type()) {
    case Type::kU64:
      return to_term(detail::parse_u64_value(text),
                     [&](uint64_t v) { return Term::from_field_u64(field, v); });
    case Type::kI64:
      return to_term(detail::parse_i64_value(text),
                     [&](int64_t v) { return Term::from_field_i64(field, v); });
    case Type::kF64:
      return to_term(detail::parse_f64_value(text),
                     [&](double v) { return Term::from_field_f64(field, v); });
    case Type::kBool:
      return to_term(detail::parse_bool_value(text),
                     [&](bool v) { return Term::from_field_bool(field, v); });
    case Type::kDate:
      return to_term(detail::parse_rfc3339(text),
                     [&](DateTime v) { return Term::from_field_date(field, v); });
    case Type::kBytes:
      return to_term(detail::parse_base64(text),
                     [&](const Bytes& v) { return Term::from_field_bytes(field, v); });
    case Type::kFacet:
      return to_term(detail::parse_facet(text),
                     [&](const Facet& v) { return Term::from_field_facet(field, v); });
    case Type::kIpAddr:
      return to_term(detail::parse_ip_addr(text),
                     [&](const IpAddr& v) { return Term::from_field_ip_addr(field, v); });
    // Both callers send text fields to analyze() before they get here, so the error below is
    // worded for JSON alone.
    case Type::kStr:
    case Type::kJson:
      break;
  }
  // Values inside JSON objects would need a path after the field name, which the
  // grammar's field names cannot carry apart from the name itself.
  return QueryParserError::unsupported_query("JSON field '" + entry.name() +
                                             "' cannot be searched by the query parser.");
}

// The tokens of `text` under the analyzer of a text field, as terms with their positions.
QueryParserResult<std::vector<std::pair<uint32_t, Term>>> analyze(
    Field field, const FieldEntry& entry, const TokenizerManager& tokenizers,
    std::string_view text) {
  // Dereferences the text options and their indexing part unchecked. The field must therefore be
  // an indexed text field, which both callers establish first through is_indexed() and the kStr
  // test.
  const std::string& tokenizer_name = entry.field_type().text_options()->indexing->tokenizer;
  std::optional<TextAnalyzer> analyzer = tokenizers.get(tokenizer_name);
  if (!analyzer) return QueryParserError::unknown_tokenizer(entry.name(), tokenizer_name);
  std::vector<std::pair<uint32_t, Term>> terms;
  TokenStream& stream = analyzer->token_stream(text);
  while (stream.advance()) {
    const Token& token = stream.token();
    // Keeps the position the token reports instead of counting tokens, so a gap left by the
    // analyzer survives into the phrase. Tokens at positions 0 and 2 stay two apart.
    terms.emplace_back(static_cast<uint32_t>(token.position),
                       Term::from_field_text(field, token.text));
  }
  return terms;
}

// An open end. Term has no empty value of its own, so the field's empty term stands in;
// it is never read.
Bound<Term> unbounded_term(Field field, Type type) {
  return Bound<Term>{BoundKind::kUnbounded, Term::with_type_and_field(type, field)};
}

// Every kind other than kInclusive becomes an excluded bound, so an unbounded end has to be
// handled before the call, as resolve_range does.
Bound<Term> with_kind(UserInputBound::Kind kind, Term term) {
  return kind == UserInputBound::Kind::kInclusive ? Bound<Term>::included(std::move(term))
                                                  : Bound<Term>::excluded(std::move(term));
}

QueryPtr build_literal(const LogicalLiteral& literal) {
  // Tries the literal kinds one by one, and what matches none of them becomes AllQuery. A new kind
  // needs its own branch above that last return, or it would match every document.
  if (const auto* term = std::get_if<Term>(&literal.node)) {
    return std::make_unique<TermQuery>(*term, IndexRecordOption::kFreq);
  }
  // Phrases made by literal_for_field hold at least two terms, since shorter values become a plain
  // term, nothing at all or an error.
  if (const auto* phrase = std::get_if<LogicalLiteral::Phrase>(&literal.node)) {
    if (phrase->prefix) return std::make_unique<PhrasePrefixQuery>(phrase->terms);
    return std::make_unique<PhraseQuery>(phrase->terms, phrase->slop);
  }
  if (const auto* range = std::get_if<LogicalLiteral::Range>(&literal.node)) {
    return std::make_unique<RangeQuery>(
        RangeQuery::from_terms(range->field_name, range->value_type, range->lower, range->upper));
  }
  if (const auto* set = std::get_if<LogicalLiteral::Set>(&literal.node)) {
    return std::make_unique<TermSetQuery>(set->terms);
  }
  return std::make_unique<AllQuery>();
}

// The query of a subtree, or nullptr when nothing of it remains once empty clauses and
// members left without a tree are removed.
QueryPtr build_node(const LogicalAst& ast) {
  if (const LogicalAst::Clause* clause = ast.as_clause()) {
    std::vector<BooleanQuery::Clause> clauses;
    for (const LogicalAst::Member& member : clause->members) {
      // A member that builds to nothing is skipped together with its occur. A required member that
      // came out empty therefore does not stop the clause from matching: with "cat" and an empty
      // clause both Must, only "cat" is still required.
      if (QueryPtr built = build_node(member.ast)) {
        clauses.emplace_back(member.occur, std::move(built));
      }
    }
    // Returning nullptr instead of an empty BooleanQuery lets the enclosing clause or boost drop
    // this subtree too, all the way up to build_query.
    if (clauses.empty()) return nullptr;
    // A clause left with one member is still wrapped, because the member's occur would be lost
    // without it.
    return std::make_unique<BooleanQuery>(std::move(clauses));
  }
  if (const LogicalAst::Boost* boost = ast.as_boost()) {
    QueryPtr child = build_node(*boost->child);
    if (!child) return nullptr;
    return std::make_unique<BoostQuery>(std::move(child), boost->factor);
  }
  // The node is neither a clause nor a boost at this point, so the leaf pointer can be
  // dereferenced.
  return build_literal(*ast.as_leaf());
}

}  // namespace

QueryParser::QueryParser(Schema schema, std::vector<Field> default_fields,
                         TokenizerManager tokenizers)
    : schema_(std::move(schema)),
      default_fields_(std::move(default_fields)),
      tokenizers_(std::move(tokenizers)) {
  // Reads the schema_ member, as the `schema` parameter has already been moved from. Checking the
  // ids once here lets literal_for_field look up default fields later without testing them again.
  for (const Field field : default_fields_) {
    VL_CHECK(field.field_id() < schema_.num_fields(), "default field outside the schema");
  }
}

QueryParser QueryParser::for_index(const Index& index, std::vector<Field> default_fields) {
  return QueryParser(index.schema(), std::move(default_fields), index.tokenizers());
}

QueryParserResult<QueryPtr> QueryParser::parse_query(std::string_view text) const {
  QueryParserResult<LogicalAst> logical = parse_logical_ast(text);
  if (!logical.ok()) return std::move(logical).error();
  // Reached only with a tree that resolved without errors and passed the all-negative check.
  return build_query(*logical);
}

QueryParserResult<LogicalAst> QueryParser::parse_logical_ast(std::string_view text) const {
  // The qualification is needed: inside the class a plain parse_query would find the member
  // function, which calls this one.
  const std::optional<UserInputAst> user_ast = vorlane::parse_query(text);
  if (!user_ast) return QueryParserError::syntax_error(std::string(text));
  std::vector<QueryParserError> errors;
  LogicalAst logical = resolve(*user_ast, errors);
  // The list is filled in tree order, so its front is the leftmost problem in the query. The later
  // ones are dropped here; callers that want them all use resolve() directly.
  if (!errors.empty()) return std::move(errors.front());
  // A blank query is allowed (it matches nothing); a query that only excludes would
  // have to list every other document to mean anything.
  if (!logical.is_empty_clause() && is_all_negative(logical)) {
    return QueryParserError::all_but_query_forbidden();
  }
  return logical;
}

LogicalAst QueryParser::resolve(const UserInputAst& ast,
                                std::vector<QueryParserError>& errors) const {
  if (const UserInputAst::Clause* clause = ast.as_clause()) {
    std::vector<LogicalAst::Member> members;
    members.reserve(clause->members.size());
    for (const UserInputAst::Member& member : clause->members) {
      // An occur written in the text wins over the default. For "cat -dog" this gives Should and
      // MustNot, or Must and MustNot once conjunction by default is set. Resolving the members in
      // sequence also keeps the errors in tree order.
      members.push_back(
          LogicalAst::Member{member.occur.value_or(default_occur()), resolve(member.ast, errors)});
    }
    return LogicalAst::clause(std::move(members));
  }
  if (const UserInputAst::Boost* boost = ast.as_boost()) {
    LogicalAst child = resolve(*boost->child, errors);
    // The grammar's factors are never negative; one beyond the float range is infinite
    // (a plain conversion of it would be undefined).
    const float factor = boost->factor > std::numeric_limits<float>::max()
                             ? std::numeric_limits<float>::infinity()
                             : static_cast<float>(boost->factor);
    // Epsilon is about 1.19e-7, so "cat^1" gives the child itself, without a Boost node around it.
    // The next float above 1 differs by exactly epsilon and keeps its node, as does an infinite
    // factor.
    if (std::abs(factor - 1.0f) < std::numeric_limits<float>::epsilon()) return child;
    return LogicalAst::boost(std::move(child), factor);
  }
  const UserInputLeaf& leaf = *ast.as_leaf();
  if (const auto* literal = std::get_if<UserInputLiteral>(&leaf.node)) {
    return resolve_literal(*literal, errors);
  }
  if (const auto* range = std::get_if<UserInputLeaf::Range>(&leaf.node)) {
    return resolve_range(*range, errors);
  }
  if (const auto* set = std::get_if<UserInputLeaf::Set>(&leaf.node)) {
    return resolve_set(*set, errors);
  }
  if (std::holds_alternative<UserInputLeaf::Exists>(leaf.node)) {
    errors.push_back(QueryParserError::unsupported_query("Exists query is not supported."));
    return LogicalAst::empty_clause();
  }
  // Any leaf kind not handled above ends up here as a match on all documents, so a new kind needs
  // its branch before this line.
  return LogicalAst::leaf(LogicalLiteral{LogicalLiteral::All{}});
}

LogicalAst QueryParser::resolve_literal(const UserInputLiteral& literal,
                                        std::vector<QueryParserError>& errors) const {
  // Either the one field the text names or all default fields. A named field never falls back to
  // the defaults, even when it is unknown.
  std::vector<Field> fields;
  if (literal.field_name) {
    const std::optional<Field> field = schema_.find_field(*literal.field_name);
    if (!field) {
      errors.push_back(QueryParserError::field_does_not_exist(*literal.field_name));
      return LogicalAst::empty_clause();
    }
    fields.push_back(*field);
  } else if (default_fields_.empty()) {
    errors.push_back(QueryParserError::no_default_field_declared());
    return LogicalAst::empty_clause();
  } else {
    fields = default_fields_;
  }

  std::vector<LogicalAst::Member> members;
  for (const Field field : fields) {
    QueryParserResult<std::optional<LogicalLiteral>> resolved = literal_for_field(field, literal);
    if (!resolved.ok()) {
      // An error in one default field goes into the shared list and so fails the whole query, even
      // if the value fits the other fields. The loop still visits those, so that resolve() reports
      // their errors as well.
      errors.push_back(std::move(resolved).error());
    } else if (resolved->has_value()) {
      // Should makes the fields alternatives: "cat" over body and title becomes a clause of two
      // optional leaves, and a match in either is enough.
      members.push_back(
          LogicalAst::Member{Occur::kShould, LogicalAst::leaf(std::move(**resolved))});
    }
  }
  // A single leaf is returned bare, and its Should is dropped because the enclosing clause assigns
  // its own occur. With no members the result is an empty clause, which build_node later removes.
  if (members.size() == 1) return std::move(members.front().ast);
  return LogicalAst::clause(std::move(members));
}

QueryParserResult<std::optional<LogicalLiteral>> QueryParser::literal_for_field(
    Field field, const UserInputLiteral& literal) const {
  const FieldEntry& entry = schema_.get_field_entry(field);
  // Has to come before analyze(), which relies on the field's indexing options being there.
  if (!entry.is_indexed()) return QueryParserError::field_not_indexed(entry.name());
  if (entry.field_type().value_type() != Type::kStr) {
    QueryParserResult<Term> term = typed_term(field, entry, literal.text);
    if (!term.ok()) return std::move(term).error();
    return std::optional<LogicalLiteral>(LogicalLiteral{std::move(term).value()});
  }

  auto analyzed = analyze(field, entry, tokenizers_, literal.text);
  if (!analyzed.ok()) return std::move(analyzed).error();
  std::vector<std::pair<uint32_t, Term>> terms = std::move(analyzed).value();
  // Has to precede the two cases below. Otherwise a prefix phrase with a single token would
  // silently become an exact search for that token, and one with no token would vanish.
  if (terms.size() <= 1 && literal.prefix) {
    return QueryParserError::phrase_prefix_requires_at_least_two_terms(
        literal.text, entry.field_type().text_options()->indexing->tokenizer);
  }
  // An empty optional is not an error: the value has no tokens in this field, and the caller
  // leaves the field out.
  if (terms.empty()) return std::optional<LogicalLiteral>();
  if (terms.size() == 1) {
    return std::optional<LogicalLiteral>(LogicalLiteral{std::move(terms.front().second)});
  }
  // Only values of two or more tokens get this far, so single words remain searchable in a field
  // indexed without positions, while "hot tin" is rejected there.
  const std::optional<IndexRecordOption> record = entry.index_record_option();
  if (!record || !has_positions(*record)) {
    return QueryParserError::field_does_not_have_positions_indexed(entry.name());
  }
  return std::optional<LogicalLiteral>(
      LogicalLiteral{LogicalLiteral::Phrase{std::move(terms), literal.slop, literal.prefix}});
}

QueryParserResult<Term> QueryParser::boundary_term(Field field, std::string_view text) const {
  const FieldEntry& entry = schema_.get_field_entry(field);
  if (!entry.is_indexed()) return QueryParserError::field_not_indexed(entry.name());
  if (entry.field_type().value_type() != Type::kStr) return typed_term(field, entry, text);
  auto analyzed = analyze(field, entry, tokenizers_, text);
  if (!analyzed.ok()) return std::move(analyzed).error();
  // Exactly one token is needed, because a bound or set element is compared as a single term. A
  // text with no token fails just as one with two does.
  if (analyzed->size() != 1) {
    return QueryParserError::unsupported_query(
        "Range query boundary cannot have multiple tokens: " + debug_quoted(text) + ".");
  }
  return std::move(analyzed->front().second);
}

LogicalAst QueryParser::resolve_range(const UserInputLeaf::Range& range,
                                      std::vector<QueryParserError>& errors) const {
  if (!range.field_name) {
    errors.push_back(
        QueryParserError::unsupported_query("Range query need to target a specific field."));
    return LogicalAst::empty_clause();
  }
  const std::optional<Field> field = schema_.find_field(*range.field_name);
  if (!field) {
    errors.push_back(QueryParserError::field_does_not_exist(*range.field_name));
    return LogicalAst::empty_clause();
  }
  const FieldEntry& entry = schema_.get_field_entry(*field);
  const Type type = entry.field_type().value_type();
  // A bound that fails reports its error and leaves that end open.
  auto resolve_bound = [&](const UserInputBound& bound) {
    // A bound written as "*" is an open end too, whatever its kind, and this is tested before the
    // field's value parser or analyzer sees the text.
    if (bound.kind == UserInputBound::Kind::kUnbounded || bound.text == "*") {
      return unbounded_term(*field, type);
    }
    QueryParserResult<Term> term = boundary_term(*field, bound.text);
    if (!term.ok()) {
      errors.push_back(std::move(term).error());
      return unbounded_term(*field, type);
    }
    return with_kind(bound.kind, std::move(term).value());
  };
  // The lower bound is resolved first, so that its error precedes the upper bound's in the list.
  Bound<Term> lower = resolve_bound(range.lower);
  Bound<Term> upper = resolve_bound(range.upper);
  // A range open at both ends restricts nothing and becomes an empty clause, not a match on all
  // documents. Next to other members it simply disappears when the query is built.
  if (lower.kind == BoundKind::kUnbounded && upper.kind == BoundKind::kUnbounded) {
    return LogicalAst::empty_clause();
  }
  return LogicalAst::leaf(LogicalLiteral{
      LogicalLiteral::Range{entry.name(), type, std::move(lower), std::move(upper)}});
}

LogicalAst QueryParser::resolve_set(const UserInputLeaf::Set& set,
                                    std::vector<QueryParserError>& errors) const {
  if (!set.field_name) {
    errors.push_back(
        QueryParserError::unsupported_query("Set query need to target a specific field."));
    return LogicalAst::empty_clause();
  }
  const std::optional<Field> field = schema_.find_field(*set.field_name);
  if (!field) {
    errors.push_back(QueryParserError::field_does_not_exist(*set.field_name));
    return LogicalAst::empty_clause();
  }
  std::vector<Term> terms;
  // Elements follow the same one-term rule as range bounds. The loop goes on after a failed
  // element, so each bad element adds its own error.
  for (const std::string& element : set.elements) {
    QueryParserResult<Term> term = boundary_term(*field, element);
    if (!term.ok()) {
      errors.push_back(std::move(term).error());
    } else {
      terms.push_back(std::move(term).value());
    }
  }
  const Type type = schema_.get_field_entry(*field).field_type().value_type();
  // A set without elements still makes a leaf, not an empty clause, so build_node keeps it and
  // is_all_negative() does not count it as an exclusion.
  return LogicalAst::leaf(LogicalLiteral{LogicalLiteral::Set{*field, type, std::move(terms)}});
}

QueryPtr QueryParser::build_query(const LogicalAst& ast) {
  QueryPtr query = build_node(ast);
  // The nullptr that build_node uses for pruning ends here, so callers get a query object for any
  // tree.
  if (!query) return std::make_unique<EmptyQuery>();
  return query;
}

bool is_all_negative(const LogicalAst& ast) {
  if (const LogicalAst::Clause* clause = ast.as_clause()) {
    for (const LogicalAst::Member& member : clause->members) {
      // A MustNot member counts as negative without a look inside it, while the others are
      // searched recursively. So "-a -b" is all negative, "-a b" is not because of the leaf b, and
      // a clause without members is, since the loop finds nothing to object to.
      if (member.occur != Occur::kMustNot && !is_all_negative(member.ast)) return false;
    }
    return true;
  }
  if (const LogicalAst::Boost* boost = ast.as_boost()) return is_all_negative(*boost->child);
  return false;
}

}  // namespace vorlane
