/*
 * Builds, compares and prints the nodes of the user-input tree. The factories take their parts by
 * value and move them into the node, and equality descends through clauses and boosts to the
 * leaves. The debug strings come from render functions that append to one shared output string,
 * with render_ast() recursing over the structure and handing leaves to render_leaf(). Escaping
 * follows the character classes that the parser uses for field names.
 */
#include "vorlane/query_grammar/user_input_ast.h"

#include <charconv>
#include <string_view>
#include <type_traits>

#include "vorlane/query_grammar/detail/chars.h"

namespace vorlane {

UserInputAst UserInputAst::clause(std::vector<Member> members) {
  return UserInputAst{Clause{std::move(members)}};
}

UserInputAst UserInputAst::leaf(UserInputLeaf leaf) {
  return UserInputAst{std::move(leaf)};
}

// The child lives on the heap because a node cannot contain another node of its own type by value.
UserInputAst UserInputAst::boost(UserInputAst child, double factor) {
  return UserInputAst{Boost{std::make_unique<UserInputAst>(std::move(child)), factor}};
}

bool operator==(const UserInputAst& a, const UserInputAst& b) {
  return a.node == b.node;
}

bool operator==(const UserInputAst::Member& a, const UserInputAst::Member& b) {
  return a.occur == b.occur && a.ast == b.ast;
}

bool operator==(const UserInputAst::Clause& a, const UserInputAst::Clause& b) {
  return a.members == b.members;
}

bool operator==(const UserInputAst::Boost& a, const UserInputAst::Boost& b) {
  if (a.factor != b.factor) return false;
  // A missing child equals only another missing child; this also guards the dereferences below.
  if (a.child == nullptr || b.child == nullptr) return a.child == b.child;
  return *a.child == *b.child;
}

namespace {

// A literal without a field prints no prefix at all. Special characters are escaped so that the
// colon ending the name stays recognizable: the field "a:b" prints as "a\:b:".
void render_field(const std::optional<std::string>& field_name, std::string& out) {
  if (!field_name) return;
  for (const char c : *field_name) {
    if (detail::is_field_name_special(c)) out += '\\';
    out += c;
  }
  out += ':';
}

void render_quoted(std::string_view text, char quote, std::string& out) {
  out += quote;
  for (const char c : text) {
    // The backslash must be escaped along with the quote, or a text ending in one would seem to
    // escape the closing quote. The other kind of quote is printed as it is.
    if (c == quote || c == '\\') out += '\\';
    out += c;
  }
  out += quote;
}

void render_literal(const UserInputLiteral& literal, std::string& out) {
  render_field(literal.field_name, out);
  switch (literal.delimiter) {
    case Delimiter::kNone: {
      // Keeps a word apart from an occur sign, the All and Exists stars, an escape and a
      // quoted value.
      const std::string_view text = literal.text;
      if (!text.empty() &&
          std::string_view("+?*\\'").find(text.front()) != std::string_view::npos) {
        out += '\\';
      }
      out += text;
      break;
    }
    case Delimiter::kDoubleQuotes:
      render_quoted(literal.text, '"', out);
      break;
    case Delimiter::kSingleQuotes:
      render_quoted(literal.text, '\'', out);
      break;
  }
  // A slop of zero is the default and is not printed, so a phrase written with "~0" looks the same
  // as one without a slop.
  if (literal.slop != 0) out += "~" + std::to_string(literal.slop);
  if (literal.prefix) out += '*';
}

// The bracket goes outside the text, before a lower bound and after an upper one. The range
// written ">5" therefore prints as "{5 TO *}".
void render_bound(const UserInputBound& bound, bool lower, std::string& out) {
  switch (bound.kind) {
    case UserInputBound::Kind::kInclusive:
      out += lower ? "[" + bound.text : bound.text + "]";
      break;
    case UserInputBound::Kind::kExclusive:
      out += lower ? "{" + bound.text : bound.text + "}";
      break;
    case UserInputBound::Kind::kUnbounded:
      out += lower ? "{*" : "*}";
      break;
  }
}

void render_leaf(const UserInputLeaf& leaf, std::string& out) {
  std::visit(
      [&out](const auto& node) {
        using T = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<T, UserInputLiteral>) {
          render_literal(node, out);
        } else if constexpr (std::is_same_v<T, UserInputLeaf::All>) {
          out += '*';
        } else if constexpr (std::is_same_v<T, UserInputLeaf::Range>) {
          render_field(node.field_name, out);
          render_bound(node.lower, true, out);
          out += " TO ";
          render_bound(node.upper, false, out);
        } else if constexpr (std::is_same_v<T, UserInputLeaf::Set>) {
          render_field(node.field_name, out);
          out += "IN [";
          for (size_t i = 0; i < node.elements.size(); ++i) {
            if (i > 0) out += ' ';
            // Elements are quoted however they were written, so one that contains a blank cannot
            // be taken for two: IN [a b] prints as IN ["a" "b"].
            render_quoted(node.elements[i], '"', out);
          }
          out += ']';
        } else {
          // An alternative added to the leaf variant fails to compile here until it gets a branch
          // of its own.
          static_assert(std::is_same_v<T, UserInputLeaf::Exists>);
          render_field(node.field_name, out);
          out += '*';
        }
      },
      leaf.node);
}

// Without a format argument, to_chars writes the shortest text that reads back as the same double,
// independent of the locale: 2.0 prints as "2". That fits easily in 64 characters, so the error
// code is not examined.
void render_factor(double factor, std::string& out) {
  char buffer[64];
  const std::to_chars_result r = std::to_chars(buffer, buffer + sizeof(buffer), factor);
  out.append(buffer, r.ptr);
}

// Each clause gets its own parentheses, which keeps the nesting visible, and an empty clause
// prints as "()". A member without an occur has no sign, unlike kShould, which prints "?". The
// boost follows its child, as in "(+a b)^2".
void render_ast(const UserInputAst& ast, std::string& out) {
  if (const UserInputAst::Clause* clause = ast.as_clause()) {
    out += '(';
    bool first = true;
    for (const UserInputAst::Member& member : clause->members) {
      if (!first) out += ' ';
      first = false;
      if (member.occur) {
        switch (*member.occur) {
          case Occur::kShould:
            out += '?';
            break;
          case Occur::kMust:
            out += '+';
            break;
          case Occur::kMustNot:
            out += '-';
            break;
        }
      }
      render_ast(member.ast, out);
    }
    out += ')';
  } else if (const UserInputLeaf* leaf = ast.as_leaf()) {
    render_leaf(*leaf, out);
  } else if (const UserInputAst::Boost* boost = ast.as_boost()) {
    if (boost->child != nullptr) render_ast(*boost->child, out);
    out += '^';
    render_factor(boost->factor, out);
  }
}

}  // namespace

std::string to_debug_string(const UserInputAst& ast) {
  std::string out;
  render_ast(ast, out);
  return out;
}

std::string to_debug_string(const UserInputLeaf& leaf) {
  std::string out;
  render_leaf(leaf, out);
  return out;
}

}  // namespace vorlane
