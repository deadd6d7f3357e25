#include "vorlane/query/query_parser_error.h"

namespace vorlane {

std::string quoted_debug(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          out += "\\u{";
          if (byte >= 0x10) out.push_back(kHex[byte >> 4]);
          out.push_back(kHex[byte & 0xf]);
          out.push_back('}');
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
  return out;
}

std::string QueryParserError::to_string() const {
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
      return "The phrase '" + quoted_debug(detail_) +
             "' does not produce at least two terms using the tokenizer '" +
             quoted_debug(tokenizer_) + "'";
    case QueryParserErrorKind::kUnknownTokenizer:
      return "The tokenizer '" + quoted_debug(tokenizer_) + "' for the field '" +
             quoted_debug(detail_) + "' is unknown";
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
