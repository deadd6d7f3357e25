// Narrowing a query to one kind of record.
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "vorlane/query/boolean_query.h"
#include "vorlane/query/term_set_query.h"
#include "vorlane/reader/searcher.h"
#include "vorlane/vorlane.h"

#include "db/database.h"
#include "db/schema.h"
#include "db/types.h"

namespace app {
namespace {

// Matches documents whose item type is any one of `types`, so the same helper serves a single kind
// and the group of kinds left out of posts.
vorlane::QueryPtr item_types(std::vector<uint64_t> types) {
  std::vector<vorlane::Term> terms;
  for (const uint64_t type : types)
    terms.push_back(vorlane::Term::from_field_u64(schema().item_type, type));
  return std::make_unique<vorlane::TermSetQuery>(std::move(terms));
}

}  // namespace

// Names are matched exactly, letter case included; choosing a default for an unknown name is left
// to the caller.
std::optional<Scope> scope_from_str(std::string_view name) {
  if (name == "posts") return Scope::kPosts;
  if (name == "likes") return Scope::kLikes;
  if (name == "bookmarks") return Scope::kBookmarks;
  if (name == "messages") return Scope::kMessages;
  if (name == "all") return Scope::kAll;
  return std::nullopt;
}

std::string_view scope_name(Scope scope) {
  switch (scope) {
    case Scope::kPosts:
      return "posts";
    case Scope::kLikes:
      return "likes";
    case Scope::kBookmarks:
      return "bookmarks";
    case Scope::kMessages:
      return "messages";
    case Scope::kAll:
      return "all";
  }
  // Reached only by a value that is none of the enumerators; with no default label, compilers can
  // warn when a new scope lacks a case.
  return "posts";
}

// The answer is kept together with the segment list it was computed for, so it is reused until a
// searcher shows a different list.
Result<bool> Database::holds_other_kinds(const vorlane::Searcher& searcher) const {
  const auto& segments = searcher.generation().segments;
  KindsSeen& seen = *kinds_seen_;
  {
    std::lock_guard lock(seen.mu);
    if (seen.segments == segments) return seen.others;
  }
  // Looked up outside the lock: a search that finds the answer kept never waits on it.
  bool others = false;
  for (const uint64_t type : {kItemTypeLike, kItemTypeBookmark, kItemTypeMessage}) {
    // A failed lookup returns before anything is stored, so the kept answer is not replaced by a
    // partial one.
    APP_TRY_ASSIGN_CTX(const uint64_t n,
                       searcher.doc_freq(vorlane::Term::from_field_u64(schema().item_type, type)),
                       "failed to query");
    others = others || n > 0;
  }
  // Two threads may both have done the lookup; the later one overwrites the earlier. List and
  // answer change under one lock, so a reader cannot pair one with the other's predecessor.
  std::lock_guard lock(seen.mu);
  seen.segments = segments;
  seen.others = others;
  return others;
}

Result<vorlane::QueryPtr> Database::parse_query(std::string_view text, Scope scope,
                                                const vorlane::Searcher& searcher) const {
  APP_TRY_ASSIGN(vorlane::QueryPtr query, parse_query(text));
  if (scope == Scope::kAll) return query;
  if (scope == Scope::kPosts) {
    // A database of posts alone is searched exactly as before other kinds existed.
    APP_TRY_ASSIGN(const bool others, holds_other_kinds(searcher));
    if (!others) return query;
  }
  std::vector<vorlane::BooleanQuery::Clause> clauses;
  // The user's query is moved into the clauses here, so the returns that hand it back unwrapped
  // must come earlier. For likes the result requires both the query and item type 2; for posts it
  // requires the query and excludes types 2, 3 and 4, which keeps boosts.
  clauses.emplace_back(vorlane::Occur::kMust, std::move(query));
  switch (scope) {
    case Scope::kPosts:
      // By exclusion: posts stored before other kinds existed, or without an item type,
      // are posts.
      clauses.emplace_back(vorlane::Occur::kMustNot,
                           item_types({kItemTypeLike, kItemTypeBookmark, kItemTypeMessage}));
      break;
    case Scope::kLikes:
      clauses.emplace_back(vorlane::Occur::kMust, item_types({kItemTypeLike}));
      break;
    case Scope::kBookmarks:
      clauses.emplace_back(vorlane::Occur::kMust, item_types({kItemTypeBookmark}));
      break;
    case Scope::kMessages:
      clauses.emplace_back(vorlane::Occur::kMust, item_types({kItemTypeMessage}));
      break;
    // Already returned above; the case only keeps the switch complete.
    case Scope::kAll:
      break;
  }
  return vorlane::QueryPtr(std::make_unique<vorlane::BooleanQuery>(std::move(clauses)));
}

}  // namespace app
