#pragma once

#include <functional>
#include <memory>
#include <string>

#include "vorlane/core/result.h"
#include "vorlane/query/bm25.h"
#include "vorlane/query/weight.h"
#include "vorlane/schema/schema.h"
#include "vorlane/schema/term.h"

namespace vorlane {

// Whether a search computes relevance scores. Enabled: with the statistics of the whole
// index (normally the searcher, which must outlive every use of this setting). Disabled:
// with the schema alone, so that weights can skip frequencies and field norms.
// Cheap to copy.
class ScoringSetting {
 public:
  static ScoringSetting enabled(const Bm25StatisticsProvider& statistics, Schema schema) {
    return ScoringSetting(&statistics, std::move(schema));
  }
  static ScoringSetting disabled(Schema schema) {
    return ScoringSetting(nullptr, std::move(schema));
  }

  bool is_scoring_enabled() const { return statistics_ != nullptr; }
  const Schema& schema() const { return schema_; }
  // REQUIRES: is_scoring_enabled().
  const Bm25StatisticsProvider& statistics() const { return *statistics_; }

 private:
  ScoringSetting(const Bm25StatisticsProvider* statistics, Schema schema)
      : statistics_(statistics), schema_(std::move(schema)) {}

  const Bm25StatisticsProvider* statistics_;
  Schema schema_;
};

// Called for each term of a query; `needs_positions` for the terms of phrases.
using TermVisitor = std::function<void(const Term& term, bool needs_positions)>;

// A query tree node. Turned into a Weight for one search. Immutable; thread-safe.
class Query {
 public:
  virtual ~Query() = default;

  // Prepares the query for a search. Fails with kSchema when the query does not fit the
  // schema (each kind documents its texts) and with the statistics provider's errors.
  virtual Result<WeightPtr> weight(const ScoringSetting& scoring) const = 0;
  // Lists the query's terms (for highlighting and warming); none by default.
  virtual void query_terms(const TermVisitor& visitor) const;
  virtual std::unique_ptr<Query> clone() const = 0;
  // A one-line rendering of the tree, for logs and tests.
  virtual std::string debug_string() const = 0;
};

using QueryPtr = std::unique_ptr<Query>;

// "Term(field=0, type=Str, \"cat\")" for text; numbers, dates and bools are written as
// their values, other types as their value bytes in hexadecimal.
std::string term_debug_string(const Term& term);

}  // namespace vorlane
