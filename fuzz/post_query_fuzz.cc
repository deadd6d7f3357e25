// Fuzzer for the program's query language: the rewriting in front of the engine's parser,
// then parsing, searching in every order and counting per day over a small database of
// posts and boosts. Every text must come back with an answer or an error, never a crash.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app_fuzz_support.h"
#include "common/json.h"
#include "db/database.h"
#include "db/date_words.h"
#include "db/insert.h"
#include "db/matched_words.h"
#include "db/query_language.h"
#include "db/types.h"
#include "input/mastodon_archive.h"

namespace {

// Arguments are spliced into the JSON unescaped, so a quote or backslash in them would break the
// seed outbox. The number goes into the activity id, the object id and the url: 101 gives
// statuses/101/activity and @alice/101, so each post needs its own.
std::string note(int n, std::string_view published, std::string_view text) {
  const std::string id = std::to_string(n);
  return R"({"id":"https://m.example/users/alice/statuses/)" + id +
         R"(/activity","type":"Create","actor":"https://m.example/users/alice","object":)"
         R"({"id":"https://m.example/users/alice/statuses/)" +
         id + R"(","type":"Note","published":")" + std::string(published) +
         R"(","url":"https://m.example/@alice/)" + id +
         R"(","attributedTo":"https://m.example/users/alice",)"
         R"("to":["https://www.w3.org/ns/activitystreams#Public"],"cc":[],"content":"<p>)" +
         std::string(text) +
         R"(</p>","attachment":[{"type":"Document","mediaType":"image/png",)"
         R"("url":"/media_attachments/a.png","name":"a cat"}]}})";
}

// A database of a few posts and a boost, made once.
const app::Database& database() {
  // Built on the first call and kept for the whole process: the pointer is never deleted, so no
  // database destructor runs at exit and later inputs skip the import.
  static const app::Database* const kDatabase = [] {
    fuzz_app::quiet_logging();
    app::Result<app::Database> db = app::Database::open(fuzz_app::scratch_dir() / "db", true);
    // The lines after each of these checks dereference the result, so they rely on fail not
    // returning. The size is 0 because no fuzz input is involved yet.
    if (!db.ok()) fuzz_app::fail("cannot create the database", 0);
    app::Result<app::DatabaseInserter> inserter = db->inserter("mastodon");
    if (!inserter.ok()) fuzz_app::fail("cannot open an inserter", 0);
    // Three notes and one boost make four items; the limit on total in LLVMFuzzerTestOneInput
    // depends on this number and must change with it.
    const std::string outbox =
        R"({"orderedItems":[)" + note(101, "2022-11-05T10:00:00Z", "hello world #cats") + "," +
        note(102, "2023-01-01T00:00:00Z", "see https://example.org/x?y=1 now") + "," +
        note(103, "2019-06-30T23:59:59Z", "München ünïcödé words") +
        R"(,{"id":"https://m.example/users/alice/statuses/104/activity","type":"Announce",)"
        R"("actor":"https://m.example/users/alice","published":"2023-02-02T02:02:02Z",)"
        R"("to":["https://www.w3.org/ns/activitystreams#Public"],"cc":[],)"
        R"("object":"https://other.example/@bob/5"}]})";
    app::Result<std::unique_ptr<app::JsonDocument>> json = app::JsonDocument::parse(outbox);
    if (!json.ok()) fuzz_app::fail("the seed outbox is not JSON", 0);
    app::mastodon::import_outbox(*inserter, (*json)->root(), {});
    if (!inserter->commit().ok()) fuzz_app::fail("cannot commit the seed posts", 0);
    return new app::Database(std::move(*db));
  }();
  return *kDatabase;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const app::Database& db = database();

  const std::string quoted = app::quote_addresses(text);
  if (quoted != app::quote_addresses(text)) fuzz_app::fail("two quotings differ", size);
  // Quotes around each address and doubled backslashes inside it are all the quoting adds.
  if (quoted.size() > 2 * size + 8) fuzz_app::fail("the quoting grew too much", size);

  // This verdict is the reference: search in each order and the count per day must accept or
  // reject the same texts.
  const bool parsed = db.parse_query(text).ok();
  for (const char* order : {"", "time_asc", "media", "media_asc"}) {
    const app::Result<app::SearchResult> result = db.search(text, 0, 3, app::Sort::from_str(order));
    if (result.ok() != parsed) fuzz_app::fail("search and parse disagree", size);
    // The total counts matches beyond the page, so a query matching everything may report 4 while
    // posts holds at most the 3 asked for.
    if (result.ok() && (result->total > 4 || result->posts.size() > 3)) {
      fuzz_app::fail("more matches than posts", size);
    }
    if (result.ok()) {
      // One entry is expected for each post on the page, not for each match in the database.
      const auto marks = app::matched_words(db.index(), text, result->posts, app::utc_today());
      if (!marks.ok() || marks->size() != result->posts.size()) {
        fuzz_app::fail("matched words fail on a query that searched", size);
      }
    }
  }
  // Only the verdict is compared here; the counts themselves are not checked against the search
  // totals.
  const app::Result<std::vector<app::DayCount>> counts = db.query_counts(text);
  if (counts.ok() != parsed) fuzz_app::fail("count and parse disagree", size);
  return 0;
}
