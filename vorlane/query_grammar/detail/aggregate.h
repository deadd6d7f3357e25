#pragma once

#include <optional>
#include <vector>

#include "vorlane/query_grammar/occur.h"
#include "vorlane/query_grammar/user_input_ast.h"

namespace vorlane::detail {

// One member of a boolean expression as written: the operator before it (none for the
// first member and for members joined by blanks only), its occur symbol and its tree.
struct OperandMember {
  std::optional<BinaryOperand> op;
  std::optional<Occur> occur;
  UserInputAst ast;
};

// Folds the members of a boolean expression into one tree; AND binds tighter than OR.
// REQUIRES: at least one member.
UserInputAst aggregate_binary_expressions(std::vector<OperandMember> members);

// Lifts each top-level member that has no occur and is a clause of exactly one member, so
// that "a NOT b" reads like "a -b". Nested clauses are left alone.
UserInputAst rewrite_top_level(UserInputAst ast);

}  // namespace vorlane::detail
