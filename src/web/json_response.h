#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_status.h"
#include "db/types.h"

// The JSON answers of the web API: pretty-printed with two spaces per level, members in
// a fixed order, integers without a fraction and floats in their shortest exact form.
namespace app {

// The numbers of one search page.
struct SearchPage {
  std::string_view query;  // the "q" text as received
  uint32_t page_size = 0;  // never 0
  uint32_t offset = 0;
  Sort sort;
  // The scope the request named; with one, the answer ends with "scope" and each post
  // says its kind (write_post_json's with_kind).
  std::optional<Scope> scope;
};

// {"query", "page_size", "offset", "page", "n_pages", "total", "results", "sort"}, each
// post as write_post_json writes it (db/post_json.h). "page" and "n_pages" are rounded
// down. With `marks` (one list per post), "marks" follows "results": per post the texts
// that the query matched in it (db/matched_words.h).
std::string search_json(const SearchPage& page, const SearchResult& result,
                        const std::vector<std::vector<std::string>>* marks = nullptr);

// [{"time": YYYYMMDD, "twitter": n, "mastodon": n}, ...] in the order given.
std::string day_counts_json(const std::vector<DayCount>& days);

// The status record, members in the order of AppStatus; a queue entry's "summary" is an
// object of the import's counts once it is imported, else null.
std::string status_json(const AppStatus& status);

// {"error": message}: how /search and /count report a failure.
std::string error_json(std::string_view message);

}  // namespace app
