/*
 * Resolves the query to its logical tree, gathers the terms it searches in each text field, then
 * runs the posts' texts through the analyzers named by the schema. Tokens are compared in analysed
 * form, but what is returned is cut from the post's own text by the token's offsets.
 */
#include "db/matched_words.h"

#include <map>
#include <optional>
#include <set>
#include <unordered_set>
#include <variant>

#include "db/query_language.h"
#include "db/schema.h"

namespace app {
namespace {

// The terms one text field is searched for.
struct FieldTerms {
  // The transparent comparison lets a string_view token be looked up without building a string.
  std::set<std::string, std::less<>> words;
  std::vector<std::string> prefixes;

  bool matches(std::string_view token) const {
    if (words.contains(token)) return true;
    for (const std::string& prefix : prefixes) {
      if (token.starts_with(prefix)) return true;
    }
    return false;
  }
};

using TermsByField = std::map<uint32_t, FieldTerms>;

// Terms without text, such as a numeric item type, are left out before the map is touched, so they
// create no field entry.
void add_word(const vorlane::Term& term, TermsByField& terms, bool prefix) {
  const std::optional<std::string_view> text = term.as_str();
  if (!text) return;
  FieldTerms& field = terms[term.field().field_id()];
  if (prefix) {
    field.prefixes.emplace_back(*text);
  } else {
    field.words.emplace(*text);
  }
}

// Walks clauses and boosts down to the leaves. Phrase words are stored singly, so they are marked
// even where they stand apart in the post. Leaves other than terms, phrases and sets add nothing.
void collect(const vorlane::LogicalAst& ast, TermsByField& terms) {
  if (const vorlane::LogicalAst::Clause* clause = ast.as_clause()) {
    for (const vorlane::LogicalAst::Member& member : clause->members) {
      if (member.occur != vorlane::Occur::kMustNot) collect(member.ast, terms);
    }
    return;
  }
  if (const vorlane::LogicalAst::Boost* boost = ast.as_boost()) {
    collect(*boost->child, terms);
    return;
  }
  const vorlane::LogicalLiteral& literal = *ast.as_leaf();
  if (const auto* term = std::get_if<vorlane::Term>(&literal.node)) {
    add_word(*term, terms, false);
  } else if (const auto* phrase = std::get_if<vorlane::LogicalLiteral::Phrase>(&literal.node)) {
    for (size_t i = 0; i < phrase->terms.size(); ++i) {
      add_word(phrase->terms[i].second, terms, phrase->prefix && i + 1 == phrase->terms.size());
    }
  } else if (const auto* set = std::get_if<vorlane::LogicalLiteral::Set>(&literal.node)) {
    for (const vorlane::Term& element : set->terms)
      add_word(element, terms, false);
  }
}

}  // namespace

Result<std::vector<std::vector<std::string>>> matched_words(
    const vorlane::Index& index, std::string_view query_text,
    const std::vector<vorlane::VorlaneDocument>& posts, date::sys_days today) {
  // Sized before the early return, so an empty query still yields one empty list per post.
  std::vector<std::vector<std::string>> marks(posts.size());
  if (query_text.empty()) return marks;
  APP_TRY_ASSIGN(const vorlane::LogicalAst logical, resolve_user_query(index, query_text, today));
  TermsByField terms;
  collect(logical, terms);

  const FrSchema& s = schema();
  struct Shown {
    vorlane::Field field;
    // Points into `terms`, which must not change once the fields are gathered.
    const FieldTerms* terms;
    vorlane::TextAnalyzer analyzer;
  };
  std::vector<Shown> shown;
  // This order is also the order of the marks within a post. A field the query does not search, or
  // whose tokenizer is not registered, is skipped.
  for (const vorlane::Field field : {s.summary, s.body, s.attachments}) {
    const auto found = terms.find(field.field_id());
    if (found == terms.end()) continue;
    const auto& indexing = s.schema.get_field_entry(field).field_type().text_options()->indexing;
    std::optional<vorlane::TextAnalyzer> analyzer = index.tokenizers().get(indexing->tokenizer);
    if (!analyzer) continue;
    shown.push_back(Shown{field, &found->second, std::move(*analyzer)});
  }
  for (size_t i = 0; i < posts.size(); ++i) {
    // Shared by the fields of one post and keyed by the written form: a word in both summary and
    // body is listed once, while "Cat" and "cat" are two entries.
    std::unordered_set<std::string> seen;
    for (Shown& part : shown) {
      const vorlane::OwnedValue* value = posts[i].get_first(part.field);
      const std::string* text = value != nullptr ? value->as_str() : nullptr;
      if (text == nullptr) continue;
      vorlane::TokenStream& stream = part.analyzer.token_stream(*text);
      while (stream.advance()) {
        const vorlane::Token& token = stream.token();
        if (!part.terms->matches(token.text)) continue;
        // Offsets count bytes in the original text: in "Say Hello" the second word spans 4 to 9,
        // so substr(4, 5) returns "Hello" even when the token itself is lower case.
        std::string surface = text->substr(token.offset_from, token.offset_to - token.offset_from);
        if (seen.insert(surface).second) marks[i].push_back(std::move(surface));
      }
    }
  }
  return marks;
}

}  // namespace app
