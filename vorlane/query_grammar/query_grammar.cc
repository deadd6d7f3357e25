/*
 * Gives each text a parser of its own, since parsing uses up the cursor.
 */
#include "vorlane/query_grammar/query_grammar.h"

#include "vorlane/query_grammar/detail/grammar_parser.h"

namespace vorlane {

std::optional<UserInputAst> parse_query(std::string_view text) {
  return detail::GrammarParser(text).parse();
}

}  // namespace vorlane
