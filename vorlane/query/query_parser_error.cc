/*
 * Renders a parser error as a message by switching on its kind and filling that kind's fixed
 * wording with the stored detail and, for two kinds, the tokenizer name. Kinds created without a
 * detail return a constant sentence.
 */
#include "vorlane/query/query_parser_error.h"

namespace vorlane {

std::string QueryParserError::to_string() const {
  // The switch has no default, so compilers that check enum switches can point out a kind without
  // a message. The return after it covers values outside the enumerators.
  switch (kind_) {
    case QueryParserErrorKind::kSyntaxError:
      return "Syntax Error: " + detail_;
    case QueryParserErrorKind::kUnsupportedQuery:
      return "Unsupported query: " + detail_;
    case QueryParserErrorKind::kFieldDoesNotExist:
      return "Field does not exist: '" + detail_ + "'";
    case QueryParserErrorKind::kExpectedInt:
      return "Expected a valid integer: '" + detail_ + "'";
    case QueryParserErrorKind::kExpectedBase64:
      return "Expected base64: '" + detail_ + "'";
    case QueryParserErrorKind::kExpectedFloat:
      return "Expected a valid float: '" + detail_ + "'";
    case QueryParserErrorKind::kExpectedBool:
      return "Expected a bool value: '" + detail_ + "'";
    case QueryParserErrorKind::kAllButQueryForbidden:
      return "Invalid query: Only excluding terms given";
    case QueryParserErrorKind::kNoDefaultFieldDeclared:
      return "No default field declared and no field specified in query";
    case QueryParserErrorKind::kFieldNotIndexed:
      return "The field '" + detail_ + "' is not declared as indexed";
    case QueryParserErrorKind::kFieldDoesNotHavePositionsIndexed:
      return "The field '" + detail_ + "' does not have positions indexed";
    case QueryParserErrorKind::kPhrasePrefixRequiresAtLeastTwoTerms:
      // debug_quoted adds its own double quotes inside the single ones, so the phrase ca appears
      // as '"ca"'.
      return "The phrase '" + debug_quoted(detail_) +
             "' does not produce at least two terms using the tokenizer '" +
             debug_quoted(tokenizer_) + "'";
    case QueryParserErrorKind::kUnknownTokenizer:
      // Here detail_ holds the field name. The message names the tokenizer first, the reverse of
      // the argument order of unknown_tokenizer().
      return "The tokenizer '" + debug_quoted(tokenizer_) + "' for the field '" +
             debug_quoted(detail_) + "' is unknown";
    case QueryParserErrorKind::kRangeMustNotHavePhrase:
      return "A range query cannot have a phrase as one of the bounds";
    case QueryParserErrorKind::kDateFormatError:
      return "The date field has an invalid format";
    case QueryParserErrorKind::kFacetFormatError:
      return "The facet field is malformed: " + detail_;
    case QueryParserErrorKind::kIpFormatError:
      return "The ip field is malformed: " + detail_;
  }
  return "Unsupported query: " + detail_;
}

}  // namespace vorlane
