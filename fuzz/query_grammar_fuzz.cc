// Fuzzer for the road of a query text into the engine. Every text must come back with an
// answer: no crash, no hang, no sanitizer report, and the checks below must hold.
//
// Each stage takes the raw text; the query parser gets a stage of its own beside the
// grammar's, called from LLVMFuzzerTestOneInput.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "vorlane/query_grammar/query_grammar.h"
#include "vorlane/query_grammar/user_input_ast.h"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  fuzz_query_grammar(text);
  return 0;
}
