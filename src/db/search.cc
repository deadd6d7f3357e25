// The read side of the post database: query parsing, ranked pages, ids and daily counts.
#include <algorithm>
#include <chrono>
#include <memory>

#include "vorlane/collector/count.h"
#include "vorlane/collector/top_docs.h"
#include "vorlane/query/all_query.h"
#include "vorlane/query/query_parser.h"
#include "vorlane/reader/index_reader.h"

#include "common/logging.h"
#include "db/collectors.h"
#include "db/database.h"
#include "db/query_language.h"
#include "db/schema.h"

namespace app {
namespace {

constexpr uint64_t kTimeCeiling = 99990000000000000ULL;
constexpr uint64_t kMediaCeiling = 9999;

spdlog::logger& db_log() {
  return log("fennrake::db");
}

// The ranking score of each document of one segment (a movable function object: the
// engine keeps it inside its segment collector).
struct SortScorer {
  std::optional<vorlane::Column<uint64_t>> column;
  Sort sort;
  // Per window of documents, the best score any of them can have.
  std::shared_ptr<const std::vector<uint64_t>> bounds;

  uint64_t operator()(vorlane::DocId doc) const {
    return sort.score(column ? column->first_or_default(doc, 0) : 0);
  }
  vorlane::WindowBounds<uint64_t> window_bounds() const {
    return {vorlane::ColumnWindowStats::kWindowDocs, *bounds};
  }
};

SortScorer sort_scorer(const vorlane::SegmentReader& reader, const char* key_field, Sort sort) {
  SortScorer scorer{optional_u64_column(reader, key_field), sort, nullptr};
  const size_t windows = vorlane::ColumnWindowStats::windows_for(reader.max_doc());
  // Without the column every post scores as key 0.
  auto bounds = std::make_shared<std::vector<uint64_t>>(windows, sort.score(0));
  if (scorer.column) {
    const auto stats = reader.fast_field_window_stats(key_field);
    if (stats.ok() && (*stats)->num_windows() == windows) {
      // Scores are monotone in the key (either way), so a window's extremes bound them; a
      // document without a key scores as key 0.
      const vorlane::ColumnWindowStats& s = **stats;
      for (size_t w = 0; w < windows; ++w) {
        uint64_t best = s.has_missing[w] ? sort.score(0) : 0;
        if (s.has_values(w)) best = std::max({best, sort.score(s.min[w]), sort.score(s.max[w])});
        (*bounds)[w] = best;
      }
    } else {
      // Without statistics nothing can be skipped.
      bounds->assign(windows, UINT64_MAX);
    }
  }
  scorer.bounds = std::move(bounds);
  return scorer;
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

uint64_t Sort::score(uint64_t key) const {
  if (!ascending) return key;
  if (by_media) return key < kMediaCeiling + 1 ? kMediaCeiling - key : 0;
  return key <= kTimeCeiling ? kTimeCeiling - key : 0;
}

Result<vorlane::QueryPtr> Database::parse_query(std::string_view text) const {
  if (text.empty()) return vorlane::QueryPtr(std::make_unique<vorlane::AllQuery>());
  const std::string rewritten = rewrite_query_text(text);
  const FrSchema& s = schema();
  vorlane::QueryParser parser =
      vorlane::QueryParser::for_index(*index_, {s.url, s.body, s.attachments, s.summary});
  parser.set_conjunction_by_default();
  auto query = parser.parse_query(rewritten);
  if (!query.ok()) return Error("failed to parse query: " + query.error().to_string());
  return std::move(query).value();
}

Result<SearchResult> Database::search(std::string_view query_text, uint64_t offset, uint64_t limit,
                                      Sort sort) const {
  APP_TRY_ASSIGN(const vorlane::Searcher searcher, open_searcher());
  APP_TRY_ASSIGN(const vorlane::QueryPtr query, parse_query(query_text));
  const char* key_field = sort.by_media ? "attachment_count" : "timeu";
  auto collector = vorlane::TopDocs::with_limit(size_t(limit))
                       .and_offset(size_t(offset))
                       .custom_score([key_field, sort](const vorlane::SegmentReader& reader) {
                         return sort_scorer(reader, key_field, sort);
                       });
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

Result<std::unordered_set<uint64_t>> Database::ids() const {
  APP_TRY_ASSIGN(const vorlane::Searcher searcher, open_searcher());
  std::unordered_set<uint64_t> ids;
  for (const vorlane::SegmentReader& reader : searcher.segment_readers()) {
    const std::optional<vorlane::Column<uint64_t>> column = optional_u64_column(reader, "id");
    if (!column) continue;
    for (vorlane::DocId doc = 0; doc < reader.max_doc(); ++doc) {
      if (reader.is_deleted(doc)) continue;
      if (const std::optional<uint64_t> id = column->first(doc)) ids.insert(*id);
    }
  }
  return ids;
}

Result<std::vector<DayCount>> Database::query_counts(std::string_view query_text) const {
  const auto start = std::chrono::steady_clock::now();
  APP_TRY_ASSIGN(const vorlane::Searcher searcher, open_searcher());
  APP_TRY_ASSIGN(const vorlane::QueryPtr query, parse_query(query_text));
  db_log().trace("{}", query->debug_string());
  APP_TRY_ASSIGN_CTX(const DayCodeCounts counts, searcher.search(*query, DailyCount()),
                     "failed to query");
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
