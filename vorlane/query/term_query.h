#pragma once

#include "vorlane/query/query.h"
#include "vorlane/schema/field_options.h"
#include "vorlane/schema/term.h"

namespace vorlane {

// The documents holding one term, scored with BM25. The term is looked up by its field and
// value bytes only: its type code is not compared with the field's type.
class TermQuery final : public Query {
 public:
  // `option`: what the postings are read with when scoring is enabled (frequencies make
  // BM25 meaningful; basic scores every document as if its frequency were 1).
  TermQuery(Term term, IndexRecordOption option) : term_(std::move(term)), option_(option) {}

  const Term& term() const { return term_; }
  IndexRecordOption record_option() const { return option_; }

  // Fails with kSchema "Field \"{name}\" is not indexed." when the term's field is not
  // indexed, and with kFieldNotFound when the schema has no such field.
  Result<WeightPtr> weight(const ScoringSetting& scoring) const override;
  void query_terms(const TermVisitor& visitor) const override { visitor(term_, false); }
  QueryPtr clone() const override { return std::make_unique<TermQuery>(term_, option_); }
  // "TermQuery(Term(field=0, type=Str, \"cat\"))".
  std::string debug_string() const override {
    return "TermQuery(" + term_debug_string(term_) + ")";
  }

 private:
  Term term_;
  IndexRecordOption option_;
};

// The schema checks shared by the queries over one field: the field must exist and be
// indexed ("Field \"{name}\" is not indexed.").
Result<void> check_field_indexed(const Schema& schema, Field field);

}  // namespace vorlane
