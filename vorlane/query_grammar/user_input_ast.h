#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vorlane/query_grammar/occur.h"

namespace vorlane {

// The boolean operator written between two members of a query: "OR " or "AND ".
enum class BinaryOperand : uint8_t {
  kOr,
  kAnd,
};

// How the value of a literal was written: as a bare word (or number), in double quotes or in
// single quotes.
enum class Delimiter : uint8_t {
  kNone,
  kDoubleQuotes,
  kSingleQuotes,
};

// A value as the user wrote it, optionally with a field name: `title:"big cat"~2`. The text
// is raw: no analysis, and escapes inside quotes already resolved.
struct UserInputLiteral {
  std::optional<std::string> field_name;  // nothing when the value names no field
  std::string text;                       // the value text
  Delimiter delimiter = Delimiter::kNone;
  uint32_t slop = 0;    // "~" and digits after a quoted text or a number
  bool prefix = false;  // "*" after a quoted text or a number

  friend bool operator==(const UserInputLiteral&, const UserInputLiteral&) = default;
};

// One end of a range, holding the bound's text as written.
struct UserInputBound {
  enum class Kind : uint8_t {
    kInclusive,
    kExclusive,
    kUnbounded,
  };

  static UserInputBound inclusive(std::string text) {
    return UserInputBound{Kind::kInclusive, std::move(text)};
  }
  static UserInputBound exclusive(std::string text) {
    return UserInputBound{Kind::kExclusive, std::move(text)};
  }
  static UserInputBound unbounded() { return UserInputBound{Kind::kUnbounded, {}}; }

  Kind kind = Kind::kUnbounded;
  std::string text;  // empty when unbounded

  friend bool operator==(const UserInputBound&, const UserInputBound&) = default;
};

// A leaf of the user-input tree.
struct UserInputLeaf {
  // "*": every document.
  struct All {
    friend bool operator==(const All&, const All&) = default;
  };
  // `field:>x`, `field:[a TO b}`, ...
  struct Range {
    std::optional<std::string> field_name;
    UserInputBound lower;
    UserInputBound upper;
    friend bool operator==(const Range&, const Range&) = default;
  };
  // `field: IN [a b c]`: documents holding any of the elements.
  struct Set {
    std::optional<std::string> field_name;
    std::vector<std::string> elements;  // the elements' texts, quotes removed
    friend bool operator==(const Set&, const Set&) = default;
  };
  // `field:*`: documents with a value in the field.
  struct Exists {
    std::string field_name;
    friend bool operator==(const Exists&, const Exists&) = default;
  };

  std::variant<UserInputLiteral, All, Range, Set, Exists> node;

  friend bool operator==(const UserInputLeaf&, const UserInputLeaf&) = default;
};

// The tree that the query grammar makes of a query text; the query parser resolves it
// against a schema. A node is a Clause (members, each with an optional occur), a Leaf or a
// Boost (a subtree and a factor). Move-only: subtrees have one owner.
struct UserInputAst {
  struct Member;
  struct Clause {
    std::vector<Member> members;  // in text order; empty for a blank query
  };
  struct Boost {
    std::unique_ptr<UserInputAst> child;  // never null
    double factor = 1.0;
  };

  static UserInputAst clause(std::vector<Member> members);
  static UserInputAst leaf(UserInputLeaf leaf);
  static UserInputAst boost(UserInputAst child, double factor);

  // The node as one kind, or nullptr for a node of another kind. Lives as long as this node.
  const Clause* as_clause() const { return std::get_if<Clause>(&node); }
  const UserInputLeaf* as_leaf() const { return std::get_if<UserInputLeaf>(&node); }
  const Boost* as_boost() const { return std::get_if<Boost>(&node); }

  std::variant<Clause, UserInputLeaf, Boost> node;
};

// A member of a clause: its occur, absent when the text gave none (the query parser then
// applies its default), and its subtree.
struct UserInputAst::Member {
  std::optional<Occur> occur;
  UserInputAst ast;
};

// Structural equality; boost factors compare exactly.
bool operator==(const UserInputAst& a, const UserInputAst& b);
bool operator==(const UserInputAst::Member& a, const UserInputAst::Member& b);
bool operator==(const UserInputAst::Clause& a, const UserInputAst::Clause& b);
bool operator==(const UserInputAst::Boost& a, const UserInputAst::Boost& b);

// A compact one-line rendering of a tree, for tests and debug logs:
//
//   ast      := clause | leaf | ast "^" factor          factor: shortest round-trip decimal
//   clause   := "(" [member (" " member)*] ")"          "()" is the empty clause
//   member   := occur ast                               occur: "+" Must, "-" MustNot,
//                                                       "?" Should, nothing when absent
//   leaf     := "*"                                     All
//             | [field] value ["~" slop] ["*"]          Literal; slop only when not 0,
//                                                       "*" when the prefix flag is set
//             | [field] lower " TO " upper              Range
//             | [field] "IN [" [elem (" " elem)*] "]"   Set; each elem in double quotes
//             | field "*"                               Exists
//   field    := name ":"       with "\" before each of + ^ ` : { } " [ ] ( ) ! \ * space
//   value    := word | '"' text '"' | "'" text "'"      per Delimiter; inside quotes "\"
//                                                       precedes the quote and "\"; a
//                                                       word starting with + ? * \ or '
//                                                       gets a "\" in front
//   lower    := "[" text | "{" text | "{*"              inclusive, exclusive, unbounded
//   upper    := text "]" | text "}" | "*}"
//
// Examples: "a AND b OR c" renders as "(?(+a +b) ?c)"; `title:"x y"~2^1.5` as
// `title:"x y"~2^1.5`; "timef:>20190101.1312" as "timef:{20190101.1312 TO *}".
// Every tree that parse_query returns has a rendering of its own.
std::string to_debug_string(const UserInputAst& ast);
std::string to_debug_string(const UserInputLeaf& leaf);

}  // namespace vorlane
