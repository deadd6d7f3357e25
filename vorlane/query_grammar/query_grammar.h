#pragma once

#include <optional>
#include <string_view>

#include "vorlane/query_grammar/user_input_ast.h"

namespace vorlane {

// Parses a query text with the strict query grammar into its user-input tree.
//
// Returns nothing when the text is not a query: any syntax error rejects the whole text,
// and the failure carries no position or detail (the query parser reports it with the
// whole text). An empty or blank-only text is the empty clause. Nesting deeper than 100
// parentheses or NOTs is a syntax error, which bounds both the recursion here and the
// depth of the returned tree.
//
// The text is UTF-8; bytes that are not well-formed UTF-8 count as ordinary characters.
// Time and memory are linear in the length of the text, whatever its content.
// Thread-safe (no shared state).
std::optional<UserInputAst> parse_query(std::string_view text);

}  // namespace vorlane
