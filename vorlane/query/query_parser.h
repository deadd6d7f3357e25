#pragma once

#include <string_view>
#include <vector>

#include "vorlane/index/index.h"
#include "vorlane/query/logical_ast.h"
#include "vorlane/query/query.h"
#include "vorlane/query/query_parser_error.h"
#include "vorlane/query_grammar/occur.h"
#include "vorlane/query_grammar/user_input_ast.h"
#include "vorlane/schema/field.h"
#include "vorlane/schema/schema.h"
#include "vorlane/tokenizer/tokenizer_manager.h"

namespace vorlane {

// Turns query texts into query objects for one index: the strict query grammar makes a
// user-input tree, which the parser resolves against the schema (field names to fields,
// values through the fields' analyzers or into typed terms), checks and builds.
//
//   QueryParser parser = QueryParser::for_index(index, {body, title});
//   parser.set_conjunction_by_default();
//   QueryParserResult<QueryPtr> query = parser.parse_query("cat -\"hot tin roof\"");
//
// Values that name no field are searched in each default field (any of them may match).
// Cheap to build; holds no state between calls. Thread-safe once configured.
class QueryParser {
 public:
  // `default_fields`: searched, in this order, by values that name no field.
  // REQUIRES: every default field belongs to `schema`.
  QueryParser(Schema schema, std::vector<Field> default_fields, TokenizerManager tokenizers);

  // A parser over the index's schema and text analyzers, with conjunction by default off.
  static QueryParser for_index(const Index& index, std::vector<Field> default_fields);

  // Makes members written without "+", "-" or an operator required (Must) instead of
  // optional (Should).
  void set_conjunction_by_default() { conjunction_by_default_ = true; }

  // Parses, resolves, checks and builds the query of `text`. The query is the caller's;
  // a blank text, or one whose values all analyze to nothing, gives EmptyQuery.
  // Errors: kSyntaxError with the whole text when the grammar rejects it; otherwise the
  // first error that resolution met in tree order (unknown fields, values that do not fit
  // their field's type, ...); kAllButQueryForbidden when the query only excludes.
  QueryParserResult<QueryPtr> parse_query(std::string_view text) const;

  // The resolved tree of `text`, before empty clauses are removed: the steps of
  // parse_query up to and including its checks, without building the query.
  QueryParserResult<LogicalAst> parse_logical_ast(std::string_view text) const;

  // Resolution of a user-input tree alone: the logical tree and every error met, in tree
  // order. The tree is meaningful only when the error list is empty.
  LogicalAst resolve(const UserInputAst& ast, std::vector<QueryParserError>& errors) const;

  // The query of a resolved tree: removes empty clauses and builds the query objects;
  // EmptyQuery when nothing remains.
  static QueryPtr build_query(const LogicalAst& ast);

  const Schema& schema() const { return schema_; }
  const std::vector<Field>& default_fields() const { return default_fields_; }
  Occur default_occur() const { return conjunction_by_default_ ? Occur::kMust : Occur::kShould; }

 private:
  LogicalAst resolve_literal(const UserInputLiteral& literal,
                             std::vector<QueryParserError>& errors) const;
  LogicalAst resolve_range(const UserInputLeaf::Range& range,
                           std::vector<QueryParserError>& errors) const;
  LogicalAst resolve_set(const UserInputLeaf::Set& set,
                         std::vector<QueryParserError>& errors) const;
  // The literal of one value in one field: nothing when the value analyzes to no token.
  QueryParserResult<std::optional<LogicalLiteral>> literal_for_field(
      Field field, const UserInputLiteral& literal) const;
  // A range bound or set element of `field` as one term.
  QueryParserResult<Term> boundary_term(Field field, std::string_view text) const;

  // Constant after construction.
  Schema schema_;
  std::vector<Field> default_fields_;
  TokenizerManager tokenizers_;
  bool conjunction_by_default_ = false;
};

// Whether a resolved tree excludes documents only: a Clause whose every member is MustNot
// or itself all-negative (through Boost nodes). A Leaf never is; an empty Clause always is.
bool is_all_negative(const LogicalAst& ast);

}  // namespace vorlane
