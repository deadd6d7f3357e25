#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "vorlane/query/query.h"
#include "vorlane/schema/term.h"

namespace vorlane {

// A phrase whose last term is a prefix: the documents in which the other terms appear as
// a phrase and the last position holds a term that begins with the prefix. Per segment,
// the prefix expands to the first 50 terms of the field's dictionary from the prefix up to
// (not including) its successor (the prefix with its last byte below 0xFF increased by one
// and the bytes after it dropped; a prefix of 0xFF bytes only has no upper end). Scored as
// the union of the expanded phrases, with the idf of the terms before the prefix.
class PhrasePrefixQuery final : public Query {
 public:
  static constexpr size_t kMaxExpansions = 50;

  // Terms with their positions, the prefix last. Fewer than two terms stop the program
  // ("A phrase query is required to have strictly more than one term."), so do terms of
  // different fields ("All terms from a phrase query must belong to the same field").
  explicit PhrasePrefixQuery(std::vector<std::pair<uint32_t, Term>> terms);

  Field field() const { return terms_.front().second.field(); }
  const std::vector<std::pair<uint32_t, Term>>& phrase_terms() const { return terms_; }

  // Fails like PhraseQuery when the field does not record positions.
  Result<WeightPtr> weight(const ScoringSetting& scoring) const override;
  void query_terms(const TermVisitor& visitor) const override;
  QueryPtr clone() const override { return std::make_unique<PhrasePrefixQuery>(terms_); }
  // "PhrasePrefixQuery { field: Field(1), phrase_terms: [(0, Term(...))], prefix: (1,
  // Term(...)), max_expansions: 50 }".
  std::string debug_string() const override;

 private:
  std::vector<std::pair<uint32_t, Term>> terms_;  // by position, the prefix last
};

// The smallest byte string above every string that begins with `prefix`; nothing when
// there is none (the prefix is empty or all 0xFF).
std::optional<Bytes> prefix_successor(ByteSpan prefix);

}  // namespace vorlane
