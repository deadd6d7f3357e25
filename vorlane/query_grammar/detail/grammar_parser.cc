/*
 * Reads query text by recursive descent and builds the user-input tree on the way. parse() calls
 * expression(), which collects members; a member is an optional occur sign, a leaf and an optional
 * boost, and a leaf recurses through parentheses and NOT or ends in a literal made of tokens. The
 * rules share the cursor pos_ and put it back when they give up, so alternatives can be tried one
 * after another. Members of a boolean form are folded by aggregate_binary_expressions(), and the
 * finished tree passes through rewrite_top_level().
 */
#include "vorlane/query_grammar/detail/grammar_parser.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>
#include <utility>
#include <vector>

#include "vorlane/query_grammar/detail/chars.h"

namespace vorlane::detail {
namespace {

// The result is a clause of exactly one member, the shape that rewrite_top_level() lifts at the
// top level.
UserInputAst negated(UserInputAst ast) {
  std::vector<UserInputAst::Member> members;
  members.push_back(UserInputAst::Member{Occur::kMustNot, std::move(ast)});
  return UserInputAst::clause(std::move(members));
}

// The star wins over the bracket: "[*" and "{*" both give an unbounded end.
UserInputBound to_bound(bool star, std::string text, bool inclusive) {
  if (star) return UserInputBound::unbounded();
  return inclusive ? UserInputBound::inclusive(std::move(text))
                   : UserInputBound::exclusive(std::move(text));
}

// Digits with an optional fraction, as read by the boost. Values too large for a double
// become infinity and values too small become zero.
double parse_decimal(std::string_view digits) {
  double value = 0;
  const std::from_chars_result r =
      std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // from_chars leaves the value untouched when it is out of range, so the digits tell the
  // direction: 1 followed by 400 zeros has a nonzero whole part and becomes infinity, while "0."
  // followed by 400 zeros and a 1 becomes zero.
  if (r.ec == std::errc::result_out_of_range) {
    const bool whole_part_nonzero =
        digits.substr(0, digits.find('.')).find_first_not_of('0') != std::string_view::npos;
    return whole_part_nonzero ? std::numeric_limits<double>::infinity() : 0.0;
  }
  return value;
}

}  // namespace

std::optional<UserInputAst> GrammarParser::parse() {
  skip_blanks();
  // Blank text is accepted only here; "()" is a syntax error, because expression() needs at least
  // one member.
  if (at_end()) return UserInputAst::clause({});
  std::optional<UserInputAst> ast = expression();
  skip_blanks();
  // expression() stops without failing at text it cannot read, so leftovers are rejected here: "a
  // )" yields a tree for a and leaves ")".
  if (!ast || !at_end() || too_deep_) return std::nullopt;
  return rewrite_top_level(std::move(*ast));
}

std::optional<UserInputAst> GrammarParser::expression() {
  std::optional<ParsedMember> first = member();
  if (!first) return std::nullopt;
  const size_t after_first = pos_;
  // Both forms start with the same member, so it is parsed once: first the boolean form
  // (blanks and at least one further member), then the member alone.
  if (skip_blanks() > 0) {
    std::vector<OperandMember> members;
    while (std::optional<OperandMember> next = further_member()) {
      // The first member is moved only once a second one has matched; until then it must stay
      // intact for the single-member form below.
      if (members.empty()) {
        members.push_back(OperandMember{std::nullopt, first->occur, std::move(first->ast)});
      }
      members.push_back(std::move(*next));
    }
    if (!members.empty()) return aggregate_binary_expressions(std::move(members));
  }
  pos_ = after_first;
  // A lone member has no clause to hold its occur: "+a" becomes plain a, while "-a" needs the
  // one-member clause to stay a negation.
  if (first->occur == Occur::kMustNot) return negated(std::move(first->ast));
  return std::move(first->ast);
}

// Also reads the blanks after the member, so the next call starts right at an operator or a
// member. On failure the operator is given back too: in "a b OR )" the cursor returns to "OR", and
// parse() then rejects the rest.
std::optional<OperandMember> GrammarParser::further_member() {
  const size_t start = pos_;
  const std::optional<BinaryOperand> op = binary_operand();
  skip_blanks();
  std::optional<ParsedMember> parsed = member();
  if (!parsed) {
    pos_ = start;
    return std::nullopt;
  }
  skip_blanks();
  return OperandMember{op, parsed->occur, std::move(parsed->ast)};
}

std::optional<GrammarParser::ParsedMember> GrammarParser::member() {
  const size_t start = pos_;
  const std::optional<Occur> occur = occur_symbol();
  std::optional<UserInputAst> ast = leaf();
  if (!ast) {
    pos_ = start;
    return std::nullopt;
  }
  if (const std::optional<double> factor = boost_factor()) {
    // A factor of 1 adds no node, so "a^1" gives the same tree as "a".
    if (std::abs(*factor - 1.0) > std::numeric_limits<double>::epsilon()) {
      return ParsedMember{occur, UserInputAst::boost(std::move(*ast), *factor)};
    }
  }
  return ParsedMember{occur, std::move(*ast)};
}

// The star is taken before literal(), whose word() would accept it as text. The nesting flag is
// tested again after the recursive alternatives, because their failure may mean that the limit was
// hit, and then no other reading may be tried.
std::optional<UserInputAst> GrammarParser::leaf() {
  if (too_deep_) return std::nullopt;
  if (std::optional<UserInputAst> ast = parenthesized()) return ast;
  if (consume('*')) return UserInputAst::leaf(UserInputLeaf{UserInputLeaf::All{}});
  if (std::optional<UserInputAst> ast = negation()) return ast;
  if (too_deep_) return std::nullopt;
  return literal();
}

// With the limit at 100, the hundredth opening raises depth_ from 99 to 100 and the next one
// fails. The flag is never cleared, so backtracking cannot hide the failure from parse(). A call
// that returns true must be paired with leave_nesting().
bool GrammarParser::enter_nesting() {
  if (depth_ >= kMaxNesting) {
    too_deep_ = true;
    return false;
  }
  ++depth_;
  return true;
}

std::optional<UserInputAst> GrammarParser::parenthesized() {
  const size_t start = pos_;
  if (!consume('(')) return std::nullopt;
  if (!enter_nesting()) {
    pos_ = start;
    return std::nullopt;
  }
  skip_blanks();
  std::optional<UserInputAst> ast = expression();
  // Runs before the outcome is examined, so depth_ stays balanced whether or not the inside
  // parsed.
  leave_nesting();
  if (ast) {
    skip_blanks();
    if (consume(')')) return ast;
  }
  pos_ = start;
  return std::nullopt;
}

std::optional<UserInputAst> GrammarParser::negation() {
  const size_t start = pos_;
  // enter_nesting() stands last so that no other failure in this chain leaves depth_ raised. The
  // blank is required: "NOTE" is left to be read as a word.
  if (!consume("NOT") || skip_blanks() == 0 || !enter_nesting()) {
    pos_ = start;
    return std::nullopt;
  }
  // The operand is a leaf, not a member, so in "NOT a^2" the boost applies to the whole negation.
  std::optional<UserInputAst> inner = leaf();
  leave_nesting();
  if (!inner) {
    pos_ = start;
    return std::nullopt;
  }
  return negated(std::move(*inner));
}

// The order matters: a word may begin with "<", ">" or "*", so ranges and Exists must be tried
// before term(). Each failed attempt returns to just after the field name, which lets all of them
// share one field_name() call.
std::optional<UserInputAst> GrammarParser::literal() {
  const size_t start = pos_;
  std::optional<std::string> field = field_name();
  if (std::optional<UserInputLeaf> leaf = range(field)) return UserInputAst::leaf(std::move(*leaf));
  if (std::optional<UserInputLeaf> leaf = set(field)) return UserInputAst::leaf(std::move(*leaf));
  if (field && consume('*')) {
    return UserInputAst::leaf(UserInputLeaf{UserInputLeaf::Exists{std::move(*field)}});
  }
  if (std::optional<ParsedTerm> parsed = term()) {
    return UserInputAst::leaf(
        UserInputLeaf{UserInputLiteral{std::move(field), std::move(parsed->text), parsed->delimiter,
                                       parsed->slop, parsed->prefix}});
  }
  // Only a group with a field is read here; a "(" without one belongs to parenthesized().
  if (field) {
    if (std::optional<UserInputAst> group = term_group(*field)) return group;
  }
  pos_ = start;
  return std::nullopt;
}

std::optional<UserInputLeaf> GrammarParser::range(const std::optional<std::string>& field_name) {
  if (std::optional<UserInputLeaf> leaf = comparison_range(field_name)) return leaf;
  return interval_range(field_name);
}

std::optional<UserInputLeaf> GrammarParser::comparison_range(
    const std::optional<std::string>& field_name) {
  const size_t start = pos_;
  skip_blanks();
  struct Comparison {
    std::string_view symbol;
    bool lower;  // the bound is the lower end
    bool inclusive;
  };
  // ">=" and "<=" come before the one-character forms they begin with.
  static constexpr Comparison kComparisons[] = {
      {">=", true, true}, {"<=", false, true}, {"<", false, false}, {">", true, false}};
  const Comparison* comparison = nullptr;
  for (const Comparison& candidate : kComparisons) {
    if (consume(candidate.symbol)) {
      comparison = &candidate;
      break;
    }
  }
  if (comparison == nullptr) {
    pos_ = start;
    return std::nullopt;
  }
  skip_blanks();
  std::optional<ParsedBound> parsed = bound();
  if (!parsed) {
    pos_ = start;
    return std::nullopt;
  }
  // One end stays open: ">=5" gives an inclusive lower bound of 5 and no upper bound, "<5" only an
  // exclusive upper bound.
  UserInputLeaf::Range range{field_name, UserInputBound::unbounded(), UserInputBound::unbounded()};
  (comparison->lower ? range.lower : range.upper) =
      to_bound(parsed->star, std::move(parsed->text), comparison->inclusive);
  return UserInputLeaf{std::move(range)};
}

std::optional<UserInputLeaf> GrammarParser::interval_range(
    const std::optional<std::string>& field_name) {
  const size_t start = pos_;
  const auto fail = [&]() -> std::optional<UserInputLeaf> {
    pos_ = start;
    return std::nullopt;
  };
  bool lower_inclusive = false;
  if (consume('[')) {
    lower_inclusive = true;
  } else if (!consume('{')) {
    return fail();
  }
  skip_blanks();
  std::optional<ParsedBound> lower = bound();
  // Blanks around TO are mandatory, since a bound runs up to white space or a bracket: "[1TO 5]"
  // reads "1TO" as the lower bound and then finds no TO.
  if (!lower || skip_blanks() == 0 || !consume("TO") || skip_blanks() == 0) return fail();
  std::optional<ParsedBound> upper = bound();
  if (!upper) return fail();
  skip_blanks();
  bool upper_inclusive = false;
  if (consume(']')) {
    upper_inclusive = true;
  } else if (!consume('}')) {
    return fail();
  }
  // Each end keeps its own bracket, so "[1 TO 5}" includes 1 and excludes 5.
  return UserInputLeaf{UserInputLeaf::Range{
      field_name, to_bound(lower->star, std::move(lower->text), lower_inclusive),
      to_bound(upper->star, std::move(upper->text), upper_inclusive)}};
}

std::optional<UserInputLeaf> GrammarParser::set(const std::optional<std::string>& field_name) {
  const size_t start = pos_;
  skip_blanks();
  if (!consume("IN") || skip_blanks() == 0 || !consume('[')) {
    pos_ = start;
    return std::nullopt;
  }
  // Blanks just inside the brackets are allowed, and so is an empty set.
  skip_blanks();
  UserInputLeaf::Set set{field_name, {}};
  while (!consume(']')) {
    std::optional<std::string> element = set_element();
    const size_t blanks = element ? skip_blanks() : 0;
    // Blanks may be missing only before the closing bracket, so two quoted elements that touch
    // make the set fail.
    if (!element || (blanks == 0 && !peek(']'))) {
      pos_ = start;
      return std::nullopt;
    }
    set.elements.push_back(std::move(*element));
  }
  return UserInputLeaf{std::move(set)};
}

// Reads terms directly instead of members, so a group has no operators, nesting or boosts.
// "title:(+a b)" gives a clause of two literals that both carry the field title, while "title:(a
// AND b)" fails because word() refuses AND.
std::optional<UserInputAst> GrammarParser::term_group(const std::string& field_name) {
  const size_t start = pos_;
  skip_blanks();
  if (!consume('(')) {
    pos_ = start;
    return std::nullopt;
  }
  // Blanks just inside the parentheses are allowed; the group holds at least one term.
  skip_blanks();
  std::vector<UserInputAst::Member> members;
  do {
    // The sign is taken before the term, so "-5" in a group is the term 5 with kMustNot, not a
    // negative number.
    const std::optional<Occur> occur = occur_symbol();
    std::optional<ParsedTerm> parsed = term();
    const size_t blanks = parsed ? skip_blanks() : 0;
    if (!parsed || (blanks == 0 && !peek(')'))) {
      pos_ = start;
      return std::nullopt;
    }
    members.push_back(
        UserInputAst::Member{occur, UserInputAst::leaf(UserInputLeaf{UserInputLiteral{
                                        field_name, std::move(parsed->text), parsed->delimiter,
                                        parsed->slop, parsed->prefix}})});
  } while (!consume(')'));
  return UserInputAst::clause(std::move(members));
}

// An unclosed single quote falls through to word(), which may start with one, so "'tis" is read as
// a word. An unclosed double quote matches nothing.
std::optional<GrammarParser::ParsedTerm> GrammarParser::term() {
  ParsedTerm parsed;
  if (std::optional<std::string> number = negative_number()) {
    parsed.text = std::move(*number);
  } else if (std::optional<std::pair<std::string, Delimiter>> quoted_text = quoted()) {
    parsed.text = std::move(quoted_text->first);
    parsed.delimiter = quoted_text->second;
  } else if (std::optional<std::string> word_text = word()) {
    parsed.text = std::move(*word_text);
  } else {
    return std::nullopt;
  }
  term_suffix(parsed);
  return parsed;
}

// Reads at most one suffix. word() runs over "*" and "~" as ordinary characters, so abc* and abc~2
// are plain words, and a suffix takes effect only after a quoted text or a negative number.
void GrammarParser::term_suffix(ParsedTerm& parsed) {
  if (consume('*')) {
    parsed.prefix = true;
    return;
  }
  const size_t start = pos_;
  if (!consume('~')) return;
  const size_t digits_begin = pos_;
  const size_t count = skip_digits();
  uint32_t slop = 0;
  const char* first = text_.data() + digits_begin;
  // A slop too large for 32 bits is no slop: the "~" stays unread.
  if (count == 0 || std::from_chars(first, first + count, slop).ec != std::errc()) {
    pos_ = start;
    return;
  }
  parsed.slop = slop;
}

std::optional<std::string> GrammarParser::set_element() {
  if (std::optional<std::string> number = negative_number()) return number;
  if (std::optional<std::pair<std::string, Delimiter>> text = quoted()) {
    return std::move(text->first);
  }
  return word();
}

std::optional<GrammarParser::ParsedBound> GrammarParser::bound() {
  if (std::optional<std::string> number = negative_number()) {
    return ParsedBound{false, std::move(*number)};
  }
  // Tested before relaxed_word(), which would otherwise return "*" as the text of a bound.
  if (consume('*')) return ParsedBound{true, {}};
  if (std::optional<std::string> text = relaxed_word()) return ParsedBound{false, std::move(*text)};
  return std::nullopt;
}

// Matches only if the scan ends on ":" after at least one character, then moves just past it;
// until then pos_ is untouched and needs no restoring. For "a\:b:c" the name is "a:b" and "c" is
// left.
std::optional<std::string> GrammarParser::field_name() {
  if (at_end() || peek('-')) return std::nullopt;
  const size_t stop = field_name_stop(pos_);
  if (stop == pos_ || stop >= text_.size() || text_[stop] != ':') return std::nullopt;
  // Every backslash before `stop` starts an escape: a lone one would have stopped the scan.
  std::string name;
  for (size_t i = pos_; i < stop; ++i) {
    if (text_[i] == '\\') ++i;
    name += text_[i];
  }
  pos_ = stop + 1;
  return name;
}

size_t GrammarParser::field_name_stop(size_t from) {
  // A field name runs over tabs and other white space that ends words, so scans from the
  // starts of consecutive words can cover the same run again and again. A scan that enters
  // the last run takes its end: from a position the last scan visited, every scan follows
  // the same steps. The last scan skipped only escaped characters, which are special.
  const bool inside_last_run =
      field_run_begin_ < from && from < field_run_end_ && !is_field_name_special(text_[from]);
  // Take x, tab, y, tab, z: the scan for x covers offsets 0 to 5, so the scan for y, starting at
  // 2, gets 5 at once.
  if (inside_last_run) return field_run_end_;
  size_t i = from;
  while (i < text_.size()) {
    // A scan that starts at or before the last run and reaches its beginning jumps to its end; the
    // run stored below then covers both stretches.
    if (i == field_run_begin_ && field_run_begin_ < field_run_end_) {
      i = field_run_end_;
      break;
    }
    const char c = text_[i];
    if (c == '\\' && i + 1 < text_.size() && is_field_name_special(text_[i + 1])) {
      i += 2;
    } else if (is_field_name_special(c)) {
      break;
    } else {
      ++i;
    }
  }
  // An empty scan is not stored, since it would overwrite a run that later scans can still use.
  if (from < i) {
    field_run_begin_ = from;
    field_run_end_ = i;
  }
  return i;
}

// Ends at any Unicode white space, while skip_blanks() passes only the four ASCII blanks. A
// no-break space between two words therefore ends the first without separating it from the second,
// and the text is rejected.
std::optional<std::string> GrammarParser::word() {
  const size_t start = pos_;
  if (at_end() || is_word_start_stop(text_[pos_]) || char_at(text_, pos_).white_space) {
    return std::nullopt;
  }
  while (!at_end() && !is_word_stop(text_[pos_])) {
    const CharAt c = char_at(text_, pos_);
    if (c.white_space) break;
    pos_ += c.length;
  }
  const std::string_view text = text_.substr(start, pos_ - start);
  // Only these exact spellings are reserved: "and" and "ANDROID" are words, and a quoted "AND"
  // never gets here.
  if (text == "AND" || text == "OR" || text == "NOT" || text == "IN") {
    pos_ = start;
    return std::nullopt;
  }
  return std::string(text);
}

// Unlike word(), this reserves nothing and runs over ":" and "^", so "a:>12:30^2" has the bound
// "12:30^2" and no boost.
std::optional<std::string> GrammarParser::relaxed_word() {
  const size_t start = pos_;
  if (at_end() || is_bound_start_stop(text_[pos_]) || char_at(text_, pos_).white_space) {
    return std::nullopt;
  }
  while (!at_end() && !is_bound_stop(text_[pos_])) {
    const CharAt c = char_at(text_, pos_);
    if (c.white_space) break;
    pos_ += c.length;
  }
  return std::string(text_.substr(start, pos_ - start));
}

std::optional<std::string> GrammarParser::negative_number() {
  const size_t start = pos_;
  if (!consume('-') || skip_digits() == 0) {
    pos_ = start;
    return std::nullopt;
  }
  const size_t whole_end = pos_;
  // The point counts only with a digit after it: "-1." yields "-1" and leaves the point unread.
  if (!consume('.') || skip_digits() == 0) pos_ = whole_end;
  return std::string(text_.substr(start, pos_ - start));
}

// The cursor moves only once the closing quote is found, so an unclosed text leaves it in place.
std::optional<std::pair<std::string, Delimiter>> GrammarParser::quoted() {
  if (!peek('"') && !peek('\'')) return std::nullopt;
  const char quote = text_[pos_];
  std::string text;
  for (size_t i = pos_ + 1; i < text_.size(); ++i) {
    const char c = text_[i];
    if (c == quote) {
      pos_ = i + 1;
      return std::pair{std::move(text),
                       quote == '"' ? Delimiter::kDoubleQuotes : Delimiter::kSingleQuotes};
    }
    // Only the delimiter and the backslash itself are escaped; other backslashes stay.
    if (c == '\\' && i + 1 < text_.size() && (text_[i + 1] == quote || text_[i + 1] == '\\')) {
      ++i;
    }
    text += text_[i];
  }
  return std::nullopt;
}

std::optional<Occur> GrammarParser::occur_symbol() {
  if (consume('+')) return Occur::kMust;
  if (consume('-')) return Occur::kMustNot;
  return std::nullopt;
}

std::optional<BinaryOperand> GrammarParser::binary_operand() {
  // The space is part of the operator, so "ANDROID" is left for word().
  if (consume("AND ")) return BinaryOperand::kAnd;
  if (consume("OR ")) return BinaryOperand::kOr;
  return std::nullopt;
}

std::optional<double> GrammarParser::boost_factor() {
  const size_t start = pos_;
  if (!consume('^')) return std::nullopt;
  const size_t digits_begin = pos_;
  if (skip_digits() == 0) {
    pos_ = start;
    return std::nullopt;
  }
  const size_t whole_end = pos_;
  if (!consume('.') || skip_digits() == 0) pos_ = whole_end;
  return parse_decimal(text_.substr(digits_begin, pos_ - digits_begin));
}

bool GrammarParser::consume(char c) {
  if (!peek(c)) return false;
  ++pos_;
  return true;
}

bool GrammarParser::consume(std::string_view s) {
  // pos_ never passes the end of the text, so the subtraction cannot wrap around.
  if (text_.size() - pos_ < s.size() || text_.compare(pos_, s.size(), s) != 0) return false;
  pos_ += s.size();
  return true;
}

// Callers use the count as well: zero means that two elements touch, which several rules reject.
size_t GrammarParser::skip_blanks() {
  const size_t start = pos_;
  while (!at_end() && is_blank(text_[pos_]))
    ++pos_;
  return pos_ - start;
}

size_t GrammarParser::skip_digits() {
  const size_t start = pos_;
  while (!at_end() && is_digit(text_[pos_]))
    ++pos_;
  return pos_ - start;
}

}  // namespace vorlane::detail
