// Fuzzer for the road of a query text into the engine. Every text must come back with an
// answer: no crash, no hang, no sanitizer report, and the checks below must hold.
//
// Each stage takes the raw text: the grammar's alone, then the query parser's over an
// index shaped like the program's, both called from LLVMFuzzerTestOneInput.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "vorlane/query/query_parser.h"
#include "vorlane/query_grammar/query_grammar.h"
#include "vorlane/query_grammar/user_input_ast.h"
#include "vorlane/schema/schema.h"
#include "vorlane/tokenizer/tokenizer_manager.h"

namespace {

void fail(const char* what, std::string_view text) {
  std::fprintf(stderr, "%s for the query text \"%.*s\"\n", what, static_cast<int>(text.size()),
               text.data());
  std::abort();
}

// Parentheses and NOTs in the text: at most this many nesting levels.
size_t nesting_bound(std::string_view text) {
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '(' || text.substr(i, 3) == "NOT") ++count;
  }
  return count;
}

bool same_tree(const std::optional<vorlane::UserInputAst>& a,
               const std::optional<vorlane::UserInputAst>& b) {
  return a.has_value() == b.has_value() && (!a || *a == *b);
}

void fuzz_query_grammar(std::string_view text) {
  const std::optional<vorlane::UserInputAst> ast = vorlane::parse_query(text);
  if (!same_tree(ast, vorlane::parse_query(text))) fail("two parses differ", text);
  if (!ast) return;
  if (vorlane::to_debug_string(*ast).empty()) fail("empty rendering", text);

  // Blanks around a query change nothing.
  const std::string padded = " \t" + std::string(text) + "\n ";
  if (!same_tree(ast, vorlane::parse_query(padded))) fail("blanks changed the tree", text);

  // Neither do parentheses around a query that is not blank, while nesting allows them.
  const vorlane::UserInputAst::Clause* clause = ast->as_clause();
  const bool blank = clause != nullptr && clause->members.empty();
  if (!blank && nesting_bound(text) < 100) {
    const std::string wrapped = "(" + std::string(text) + ")";
    if (!same_tree(ast, vorlane::parse_query(wrapped))) fail("parentheses changed the tree", text);
  }
}

// The fields of the program's posts: keyword and full-text fields, unsigned and float
// numbers and an indexed date. The parser gets the schema and the default analyzers
// directly, as an index would hand them over; creating an index here would only add
// its meta.json writing to every run.
const vorlane::Schema& post_like_schema() {
  static const vorlane::Schema* const kSchema = [] {
    const vorlane::TextOptions keyword = vorlane::keyword_text() | vorlane::stored_text();
    const vorlane::TextOptions text = vorlane::full_text() | vorlane::stored_text();
    const vorlane::NumericOptions numeric{
        .indexed = true, .fieldnorms = true, .fast = true, .stored = true};
    const vorlane::DateOptions date{.indexed = true, .fieldnorms = true, .stored = true};
    vorlane::SchemaBuilder b;
    b.add_u64_field("id", numeric);
    b.add_text_field("url", keyword);
    b.add_text_field("author", text);
    b.add_text_field("summary", text);
    b.add_text_field("body", text);
    b.add_date_field("time", date);
    b.add_f64_field("timef", numeric);
    b.add_u64_field("timeu", numeric);
    b.add_u64_field("attachment_count", numeric);
    b.add_text_field("attachment_types", vorlane::full_text());
    b.add_text_field("attachments", text);
    b.add_u64_field("item_type", numeric);
    b.add_u64_field("source_type", numeric);
    b.add_text_field("source", keyword);
    b.add_text_field("privacy", keyword);
    b.add_text_field("flags", text);
    return new vorlane::Schema(std::move(b).build());
  }();
  return *kSchema;
}

// The outcome of one parse as text: the query's rendering or the error's text.
std::string parse_outcome(const vorlane::QueryParser& parser, std::string_view text) {
  const vorlane::QueryParserResult<vorlane::QueryPtr> query = parser.parse_query(text);
  return query.ok() ? "ok: " + (*query)->debug_string() : "error: " + query.error().to_string();
}

void fuzz_query_parser(std::string_view text) {
  const vorlane::Schema& schema = post_like_schema();
  vorlane::QueryParser parser(schema,
                              {*schema.find_field("url"), *schema.find_field("body"),
                               *schema.find_field("attachments"), *schema.find_field("summary")},
                              vorlane::TokenizerManager::default_manager());
  parser.set_conjunction_by_default();

  const vorlane::QueryParserResult<vorlane::QueryPtr> query = parser.parse_query(text);
  if (parse_outcome(parser, text) != parse_outcome(parser, text)) fail("two parses differ", text);

  // Syntax errors are exactly the grammar's rejections, and repeat the whole text.
  const bool grammar_accepts = vorlane::parse_query(text).has_value();
  if (!query.ok()) {
    const vorlane::QueryParserError& error = query.error();
    const bool syntax = error.kind() == vorlane::QueryParserErrorKind::kSyntaxError;
    if (syntax == grammar_accepts) fail("syntax error disagrees with the grammar", text);
    if (syntax && error.detail() != text) fail("syntax error without the whole text", text);
    if (error.to_string().empty()) fail("empty error text", text);
    return;
  }
  if (!grammar_accepts) fail("parsed a text the grammar rejects", text);
  if ((*query)->debug_string() != (*query)->clone()->debug_string()) fail("clone differs", text);

  // What was accepted is never a query that only excludes.
  const vorlane::QueryParserResult<vorlane::LogicalAst> logical = parser.parse_logical_ast(text);
  if (!logical.ok()) fail("the logical tree fails where the query did not", text);
  if (!logical->is_empty_clause() && vorlane::is_all_negative(*logical)) {
    fail("accepted a query that only excludes", text);
  }
  if (vorlane::to_debug_string(*logical, schema).empty()) fail("empty logical rendering", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  fuzz_query_grammar(text);
  fuzz_query_parser(text);
  return 0;
}
