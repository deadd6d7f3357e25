#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vorlane/query_grammar/detail/aggregate.h"
#include "vorlane/query_grammar/user_input_ast.h"

namespace vorlane::detail {

// Deepest nesting of parentheses and NOT that a query may use; one more is a syntax error.
// Bounds the parser's recursion and the depth of the trees it returns.
inline constexpr size_t kMaxNesting = 100;

// Recursive-descent parser of the strict query grammar over one text. Each rule either
// matches at the current position and advances past what it matched, or fails and leaves
// the position where it was (ordered choice, as in a PEG: an alternative that matched is
// never revisited).
//
// Linear in the text: an expression parses its first member once for both of its forms,
// a failed member is never retried at the same position, and the field-name scan, which
// can run past the end of a word, remembers the run it scanned last.
//
// Not thread-safe; one parser per text.
class GrammarParser {
 public:
  explicit GrammarParser(std::string_view text) : text_(text) {}

  // The whole text as a query, or nothing for a syntax error.
  std::optional<UserInputAst> parse();

 private:
  struct ParsedMember {
    std::optional<Occur> occur;
    UserInputAst ast;
  };
  struct ParsedTerm {
    std::string text;
    Delimiter delimiter = Delimiter::kNone;
    uint32_t slop = 0;
    bool prefix = false;
  };
  struct ParsedBound {
    bool star = false;  // "*": no bound
    std::string text;
  };

  // Structure.
  std::optional<UserInputAst> expression();
  std::optional<OperandMember> further_member();
  std::optional<ParsedMember> member();
  std::optional<UserInputAst> leaf();
  std::optional<UserInputAst> parenthesized();
  std::optional<UserInputAst> negation();
  std::optional<UserInputAst> literal();
  std::optional<UserInputLeaf> range(const std::optional<std::string>& field_name);
  std::optional<UserInputLeaf> comparison_range(const std::optional<std::string>& field_name);
  std::optional<UserInputLeaf> interval_range(const std::optional<std::string>& field_name);
  std::optional<UserInputLeaf> set(const std::optional<std::string>& field_name);
  std::optional<UserInputAst> term_group(const std::string& field_name);
  bool enter_nesting();
  void leave_nesting() { --depth_; }

  // Tokens.
  std::optional<ParsedTerm> term();
  void term_suffix(ParsedTerm& term);
  std::optional<std::string> set_element();
  std::optional<ParsedBound> bound();
  std::optional<std::string> field_name();
  size_t field_name_stop(size_t from);
  std::optional<std::string> word();
  std::optional<std::string> relaxed_word();
  std::optional<std::string> negative_number();
  std::optional<std::pair<std::string, Delimiter>> quoted();
  std::optional<Occur> occur_symbol();
  std::optional<BinaryOperand> binary_operand();
  std::optional<double> boost_factor();

  // Characters.
  bool at_end() const { return pos_ >= text_.size(); }
  bool peek(char c) const { return pos_ < text_.size() && text_[pos_] == c; }
  bool consume(char c);
  bool consume(std::string_view s);
  size_t skip_blanks();
  size_t skip_digits();

  std::string_view text_;
  size_t pos_ = 0;
  size_t depth_ = 0;       // open parentheses and NOTs around the position
  bool too_deep_ = false;  // nesting passed kMaxNesting: the text is rejected
  // The last field-name scan: from field_run_begin_ up to field_run_end_.
  size_t field_run_begin_ = 0;
  size_t field_run_end_ = 0;
};

}  // namespace vorlane::detail
