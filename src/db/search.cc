// The read side of the post database: query parsing, ranked pages, ids and daily counts.
#include <algorithm>
#include <array>
#include <chrono>
#include <memory>

#include "vorlane/vorlane.h"

#include "common/logging.h"
#include "db/collectors.h"
#include "db/database.h"
#include "db/date_words.h"
#include "db/day_count_cache.h"
#include "db/query_language.h"
#include "db/schema.h"

namespace app {
namespace {

constexpr uint64_t kTimeCeiling = 99990000000000000ULL;
constexpr uint64_t kMediaCeiling = 9999;

spdlog::logger& db_log() {
  return log("fennrake::db");
}

// Posts rank by the key of their order; one without the key ranks as key 0. Ascending,
// keys at or above the ceiling (a timeu past the year 9998, 9999 attachments or more) tie
// and come last.
vorlane::FastFieldOrder field_order(Sort sort) {
  vorlane::FastFieldOrder order;
  order.field = sort.by_media ? "attachment_count" : "timeu";
  order.missing = 0;
  if (sort.ascending) {
    order.order = vorlane::Order::kAsc;
    order.cap = sort.by_media ? kMediaCeiling : kTimeCeiling;
  }
  return order;
}

}  // namespace

Sort Sort::from_str(std::string_view name) {
  if (name == "time_asc") return Sort{false, true};
  if (name == "media") return Sort{true, false};
  if (name == "media_asc") return Sort{true, true};
  return Sort{};
}

std::string_view Sort::name() const {
  if (by_media) return ascending ? "media_asc" : "media";
  return ascending ? "time_asc" : "time";
}

Result<vorlane::QueryPtr> Database::parse_query(std::string_view text) const {
  if (text.empty()) return vorlane::QueryPtr(std::make_unique<vorlane::AllQuery>());
  APP_TRY_ASSIGN(const vorlane::LogicalAst logical, resolve_user_query(*index_, text, utc_today()));
  return vorlane::QueryParser::build_query(logical);
}

Result<SearchResult> Database::search(std::string_view query_text, uint64_t offset, uint64_t limit,
                                      Sort sort, Scope scope) const {
  APP_TRY_ASSIGN(const vorlane::Searcher searcher, open_searcher());
  APP_TRY_ASSIGN(const vorlane::QueryPtr query, parse_query(query_text, scope, searcher));
  // The ranking keeps room for offset + limit candidates per segment: a page can never
  // hold more posts than the database has, and asking for more must not size that room.
  const uint64_t posts = searcher.num_docs();
  if (offset >= posts) {
    APP_TRY_ASSIGN_CTX(const uint64_t total, searcher.search(*query, vorlane::Count()),
                       "failed to query total");
    return SearchResult{total, {}};
  }
  limit = std::min(limit, posts - offset);
  const auto collector = vorlane::TopDocs::with_limit(size_t(limit))
                             .and_offset(size_t(offset))
                             .order_by_u64_field(field_order(sort));
  // The total comes with the page: counting matches while ranking them saves a second
  // pass wherever the page needed every match anyway.
  APP_TRY_ASSIGN_CTX(const auto found, searcher.search(*query, collector.with_count()),
                     "failed to query");
  SearchResult result;
  result.total = found.count;
  result.posts.reserve(found.top.size());
  for (const auto& [score, address] : found.top) {
    APP_TRY_ASSIGN_CTX(vorlane::VorlaneDocument doc, searcher.doc(address), "failed to get doc");
    result.posts.push_back(std::move(doc));
  }
  return result;
}

Result<uint64_t> Database::count(std::string_view query_text, Scope scope) const {
  APP_TRY_ASSIGN(const vorlane::Searcher searcher, open_searcher());
  APP_TRY_ASSIGN(const vorlane::QueryPtr query, parse_query(query_text, scope, searcher));
  APP_TRY_ASSIGN_CTX(const uint64_t total, searcher.search(*query, vorlane::Count()),
                     "failed to query total");
  return total;
}

Result<std::unordered_set<uint64_t>> Database::ids() const {
  APP_TRY_ASSIGN(const vorlane::Searcher searcher, open_searcher());
  std::unordered_set<uint64_t> ids;
  ids.reserve(size_t(searcher.num_docs()));
  for (const vorlane::SegmentReader& reader : searcher.segment_readers()) {
    const std::optional<vorlane::Column<uint64_t>> column = optional_u64_column(reader, "id");
    if (!column) continue;
    const bool full = column->index().kind() == vorlane::ColumnIndex::Kind::kFull &&
                      column->num_vals() >= reader.max_doc();
    if (full && reader.alive_bitset() == nullptr) {
      // Every post has an id at the row of its document: read them in bulk.
      std::array<uint64_t, 4096> values;
      for (vorlane::DocId doc = 0; doc < reader.max_doc(); doc += vorlane::DocId(values.size())) {
        const size_t n = std::min<size_t>(values.size(), reader.max_doc() - doc);
        column->values().get_range(doc, std::span(values).first(n));
        ids.insert(values.begin(), values.begin() + long(n));
      }
      continue;
    }
    for (vorlane::DocId doc = 0; doc < reader.max_doc(); ++doc) {
      if (reader.is_deleted(doc)) continue;
      if (const std::optional<uint64_t> id = column->first(doc)) ids.insert(*id);
    }
  }
  return ids;
}

Result<std::vector<DayCount>> Database::query_counts(std::string_view query_text,
                                                     Scope scope) const {
  const auto start = std::chrono::steady_clock::now();
  APP_TRY_ASSIGN(const vorlane::Searcher searcher, open_searcher());
  APP_TRY_ASSIGN(const vorlane::QueryPtr query, parse_query(query_text, scope, searcher));
  db_log().trace("{}", query->debug_string());
  DayCodeCounts counts;
  if (query_text.empty()) {
    APP_TRY_ASSIGN(counts, day_counts_->counts(searcher, *query, scope));
  } else {
    APP_TRY_ASSIGN_CTX(counts, searcher.search(*query, DailyCount()), "failed to query");
  }
  // The map is ordered by day, then code: consecutive entries of one day form a group.
  std::vector<DayCount> days;
  uint64_t entries = 0;
  for (const auto& [key, count] : counts) {
    const auto [day, code] = key;
    if (days.empty() || days.back().day != day) days.push_back(DayCount{day, 0, 0});
    if (code == kSourceTypeTwitter) {
      days.back().twitter = count;
      entries += count;
    } else if (code == kSourceTypeMastodon) {
      days.back().mastodon = count;
      entries += count;
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  db_log().debug("query_counts: {} days in {}s for {} entries", days.size(), seconds, entries);
  return days;
}

}  // namespace app
