#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "vorlane/query/range_query.h"
#include "vorlane/query_grammar/occur.h"
#include "vorlane/schema/field.h"
#include "vorlane/schema/field_type.h"
#include "vorlane/schema/schema.h"
#include "vorlane/schema/term.h"

namespace vorlane {

// A leaf of the resolved query tree: values already turned into terms of their fields.
struct LogicalLiteral {
  // Several terms of one text field, each at the position its analyzer gave it.
  struct Phrase {
    std::vector<std::pair<uint32_t, Term>> terms;  // two or more, by position
    uint32_t slop = 0;
    bool prefix = false;  // the last term is a prefix

    friend bool operator==(const Phrase&, const Phrase&) = default;
  };
  // The values of one field between two bounds.
  struct Range {
    std::string field_name;
    Type value_type = Type::kStr;
    Bound<Term> lower;
    Bound<Term> upper;

    friend bool operator==(const Range& a, const Range& b);
  };
  // Any of a list of values of one field.
  struct Set {
    Field field;
    Type value_type = Type::kStr;
    std::vector<Term> terms;

    friend bool operator==(const Set&, const Set&) = default;
  };
  // Every document.
  struct All {
    friend bool operator==(const All&, const All&) = default;
  };

  std::variant<Term, Phrase, Range, Set, All> node;

  friend bool operator==(const LogicalLiteral&, const LogicalLiteral&) = default;
};

// The query tree after the parser resolved it against a schema: a Clause of members that
// each carry an occur, a Leaf (LogicalLiteral) or a Boost. An empty Clause stands for a
// value that produced no term; building the query removes it. Move-only.
struct LogicalAst {
  struct Member;
  struct Clause {
    std::vector<Member> members;
  };
  struct Boost {
    std::unique_ptr<LogicalAst> child;  // never null
    float factor = 1.0f;
  };

  static LogicalAst clause(std::vector<Member> members);
  static LogicalAst empty_clause();
  static LogicalAst leaf(LogicalLiteral literal);
  static LogicalAst boost(LogicalAst child, float factor);

  // The node as one kind, or nullptr for a node of another kind. Lives as long as this node.
  const Clause* as_clause() const { return std::get_if<Clause>(&node); }
  const LogicalLiteral* as_leaf() const { return std::get_if<LogicalLiteral>(&node); }
  const Boost* as_boost() const { return std::get_if<Boost>(&node); }
  bool is_empty_clause() const {
    const Clause* c = as_clause();
    return c != nullptr && c->members.empty();
  }

  std::variant<Clause, LogicalLiteral, Boost> node;
};

struct LogicalAst::Member {
  Occur occur = Occur::kShould;
  LogicalAst ast;
};

// A compact one-line rendering of a resolved tree, for tests and debug logs. Field numbers
// are written as the names `schema` gives them.
//
//   ast     := clause | literal | ast "^" factor      factor: shortest round-trip decimal
//   clause  := "(" [member (" " member)*] ")"         "()" is the empty clause
//   member  := ("+" | "-" | "?") ast                  Must, MustNot, Should
//   literal := "*"                                    All
//            | field ":" value                        Term
//            | field ":<" value "@" pos (" " value "@" pos)* ">" ["~" slop] ["*"]
//                                                     Phrase; slop when not 0, "*" for
//                                                     a prefix phrase
//            | field ":" lower " TO " upper           Range
//            | field ":IN [" [value (" " value)*] "]" Set
//   value   := text in double quotes with backslash escapes | integer | float | "true" |
//              "false" | date as YYYY-MM-DDThh:mm:ss[.fraction]Z | other bytes as "0x" hex
//   lower   := "[" value | "{" value | "{*"           inclusive, exclusive, unbounded
//   upper   := value "]" | value "}" | "*}"
//
// Example: "cat -dog" over the full-text field body renders as (+body:"cat" -body:"dog").
std::string to_debug_string(const LogicalAst& ast, const Schema& schema);
std::string to_debug_string(const LogicalLiteral& literal, const Schema& schema);
// One term's value as the rendering above writes it (without the field).
std::string term_value_debug_string(const Term& term);

}  // namespace vorlane
