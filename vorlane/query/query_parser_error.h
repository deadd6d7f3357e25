#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "vorlane/core/utf8.h"

namespace vorlane {

// Why the query parser rejected a query text. Each kind renders with its own fixed text;
// phrases, tokenizer names and field names marked {phrase}, {name} and {field} are written
// in double quotes with backslash escapes (debug_quoted, vorlane/core/utf8.h).
enum class QueryParserErrorKind : uint8_t {
  kSyntaxError,                          // "Syntax Error: {query}"
  kUnsupportedQuery,                     // "Unsupported query: {detail}"
  kFieldDoesNotExist,                    // "Field does not exist: '{name}'"
  kExpectedInt,                          // "Expected a valid integer: '{detail}'"
  kExpectedBase64,                       // "Expected base64: '{detail}'"
  kExpectedFloat,                        // "Expected a valid float: '{detail}'"
  kExpectedBool,                         // "Expected a bool value: '{detail}'"
  kAllButQueryForbidden,                 // "Invalid query: Only excluding terms given"
  kNoDefaultFieldDeclared,               // "No default field declared and no field ..."
  kFieldNotIndexed,                      // "The field '{name}' is not declared as indexed"
  kFieldDoesNotHavePositionsIndexed,     // "The field '{name}' does not have positions indexed"
  kPhrasePrefixRequiresAtLeastTwoTerms,  // "The phrase '{phrase}' does not produce at least ..."
  kUnknownTokenizer,                     // "The tokenizer '{name}' for the field '{field}' ..."
  kRangeMustNotHavePhrase,               // "A range query cannot have a phrase as one of ..."
  kDateFormatError,                      // "The date field has an invalid format"
  kFacetFormatError,                     // "The facet field is malformed: {detail}"
  kIpFormatError,                        // "The ip field is malformed: {detail}"
};

// A query text the parser cannot turn into a query: the kind and what its text names.
// The application shows to_string(), prefixed with its own context.
class QueryParserError {
 public:
  // `query`: the whole text given to the parser.
  static QueryParserError syntax_error(std::string query) {
    return {QueryParserErrorKind::kSyntaxError, std::move(query)};
  }
  static QueryParserError unsupported_query(std::string detail) {
    return {QueryParserErrorKind::kUnsupportedQuery, std::move(detail)};
  }
  static QueryParserError field_does_not_exist(std::string name) {
    return {QueryParserErrorKind::kFieldDoesNotExist, std::move(name)};
  }
  static QueryParserError expected_int(std::string detail) {
    return {QueryParserErrorKind::kExpectedInt, std::move(detail)};
  }
  static QueryParserError expected_base64(std::string detail) {
    return {QueryParserErrorKind::kExpectedBase64, std::move(detail)};
  }
  static QueryParserError expected_float(std::string detail) {
    return {QueryParserErrorKind::kExpectedFloat, std::move(detail)};
  }
  static QueryParserError expected_bool(std::string detail) {
    return {QueryParserErrorKind::kExpectedBool, std::move(detail)};
  }
  static QueryParserError all_but_query_forbidden() {
    return {QueryParserErrorKind::kAllButQueryForbidden, {}};
  }
  static QueryParserError no_default_field_declared() {
    return {QueryParserErrorKind::kNoDefaultFieldDeclared, {}};
  }
  static QueryParserError field_not_indexed(std::string name) {
    return {QueryParserErrorKind::kFieldNotIndexed, std::move(name)};
  }
  static QueryParserError field_does_not_have_positions_indexed(std::string name) {
    return {QueryParserErrorKind::kFieldDoesNotHavePositionsIndexed, std::move(name)};
  }
  static QueryParserError phrase_prefix_requires_at_least_two_terms(std::string phrase,
                                                                    std::string tokenizer) {
    return {QueryParserErrorKind::kPhrasePrefixRequiresAtLeastTwoTerms, std::move(phrase),
            std::move(tokenizer)};
  }
  static QueryParserError unknown_tokenizer(std::string field, std::string tokenizer) {
    return {QueryParserErrorKind::kUnknownTokenizer, std::move(field), std::move(tokenizer)};
  }
  static QueryParserError range_must_not_have_phrase() {
    return {QueryParserErrorKind::kRangeMustNotHavePhrase, {}};
  }
  static QueryParserError date_format_error() {
    return {QueryParserErrorKind::kDateFormatError, {}};
  }
  static QueryParserError facet_format_error(std::string detail) {
    return {QueryParserErrorKind::kFacetFormatError, std::move(detail)};
  }
  static QueryParserError ip_format_error(std::string detail) {
    return {QueryParserErrorKind::kIpFormatError, std::move(detail)};
  }

  QueryParserErrorKind kind() const { return kind_; }
  // The kind's main argument: the query, the field name or the detail; empty for kinds
  // without one. For a phrase prefix error the phrase, for an unknown tokenizer the field.
  const std::string& detail() const { return detail_; }
  // The tokenizer name of kPhrasePrefixRequiresAtLeastTwoTerms and kUnknownTokenizer.
  const std::string& tokenizer() const { return tokenizer_; }

  // The full message, e.g. "Field does not exist: 'titel'".
  std::string to_string() const;

  friend bool operator==(const QueryParserError&, const QueryParserError&) = default;

 private:
  QueryParserError(QueryParserErrorKind kind, std::string detail, std::string tokenizer = {})
      : kind_(kind), detail_(std::move(detail)), tokenizer_(std::move(tokenizer)) {}

  QueryParserErrorKind kind_;
  std::string detail_;
  std::string tokenizer_;
};

// A value or the QueryParserError that prevented it; the parser's counterpart of Result.
// Accessing the wrong alternative is a broken invariant and aborts.
template <typename T>
class [[nodiscard]] QueryParserResult {
 public:
  QueryParserResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT
  QueryParserResult(QueryParserError error)                                     // NOLINT
      : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return check(), std::get<0>(v_); }
  const T& value() const& { return check(), std::get<0>(v_); }
  T&& value() && { return check(), std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const QueryParserError& error() const& { return check_error(), std::get<1>(v_); }
  QueryParserError&& error() && { return check_error(), std::get<1>(std::move(v_)); }

 private:
  void check() const {
    if (!ok()) {
      std::fprintf(stderr, "QueryParserResult::value() on error: %s\n",
                   std::get<1>(v_).to_string().c_str());
      std::abort();
    }
  }
  void check_error() const {
    if (ok()) {
      std::fprintf(stderr, "QueryParserResult::error() on a value\n");
      std::abort();
    }
  }
  std::variant<T, QueryParserError> v_;
};

}  // namespace vorlane
