// fennrake's side of the side-by-side peer benchmark (bench/peer drives it).
//
//   peer_query query CORPUS.jsonl DB_DIR
//     runs the harness's query mix over the database that `fennrake import` built from the
//     corpus, through the program's own operations, and prints one RESULT line shaped like
//     those of the harness's engines:
//       term_freq, term_rare   Database::search("word"), a page of 25 newest first
//       and2                   Database::search("word1 word2")
//       phrase2                Database::search("\"word1 word2\"")
//       term_range             Database::search("word timeu:[from TO to]")
//       all_p1, all_p200       Database::search("") at offset 0 and 4975
//       hist_day               Database::query_counts("word")
//       fetch25                25 stored documents read through one searcher
//     Every page includes the total and the 25 stored documents, as the web page gets them.
//
//   peer_query build CORPUS.jsonl DB_DIR
//     a profiling aid: feeds the corpus's records to the Mastodon extractor's item reader
//     and a database inserter directly, without an archive, and prints the seconds taken.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "vorlane/collector/top_docs.h"
#include "vorlane/schema/date_time.h"

#include "common/logging.h"
#include "db/database.h"
#include "db/insert.h"
#include "db/schema.h"
#include "input/mastodon_archive.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr uint64_t kPage = 25;
constexpr uint64_t kDeepOffset = (200 - 1) * kPage;

[[noreturn]] void die(const std::string& what) {
  std::cerr << "peer_query: " << what << "\n";
  std::exit(1);
}

template <typename T>
T must(app::Result<T> result, const std::string& what) {
  if (!result.ok()) die(what + ": " + result.error().to_string());
  return std::move(result).value();
}

template <typename T>
T must(vorlane::Result<T> result, const std::string& what) {
  if (!result.ok()) die(what + ": " + result.error().to_string());
  return std::move(result).value();
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) die("cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// "posts100.jsonl" -> "posts100.queries.json", as the harness names it.
fs::path queries_path(const std::string& corpus) {
  const size_t dot = corpus.rfind('.');
  return (dot == std::string::npos ? corpus : corpus.substr(0, dot)) + ".queries.json";
}

std::string text_of(const rapidjson::Value& v) {
  if (!v.IsString()) die("query file: a string was expected");
  return std::string(v.GetString(), v.GetStringLength());
}

int64_t int_of(const rapidjson::Value& v) {
  if (!v.IsInt64()) die("query file: an integer was expected");
  return v.GetInt64();
}

// The instant as timeu (YYYYMMDDHHMMSSmmm): what a user writes for a time range on timeu.
uint64_t timeu_of(int64_t epoch_seconds, uint64_t millis) {
  return app::timeu(vorlane::DateTime::from_timestamp_secs(epoch_seconds)) + millis;
}

// One query class: its name and one closure per parameter set; each returns the number of
// hits listed (or counted).
struct QueryClass {
  std::string name;
  std::vector<std::function<size_t()>> cases;
};

struct Stats {
  double p50_ms = 0;
  double p99_ms = 0;
  double qps = 0;
  size_t n = 0;
  size_t hits_first = 0;
};

// The harness's protocol: two warm passes over the parameters, then whole passes until at
// least 200 runs or more than 5 seconds, whichever comes first.
// PEER_QUERY_MIN_RUNS=N runs each class at least N times (for profiling).
size_t min_runs() {
  const char* runs = std::getenv("PEER_QUERY_MIN_RUNS");
  return runs != nullptr ? size_t(std::strtoull(runs, nullptr, 10)) : 200;
}

Stats measure(const QueryClass& cls) {
  Stats stats;
  bool first = true;
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& run : cls.cases) {
      const size_t hits = run();
      if (first) stats.hits_first = hits;
      first = false;
    }
  }
  std::vector<double> lat;
  std::vector<std::vector<double>> per_case(cls.cases.size());
  const Clock::time_point start = Clock::now();
  for (;;) {
    for (size_t i = 0; i < cls.cases.size(); ++i) {
      const Clock::time_point t0 = Clock::now();
      cls.cases[i]();
      lat.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
      per_case[i].push_back(lat.back());
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    if (lat.size() >= min_runs() && (elapsed > 5.0 || lat.size() >= 200)) break;
  }
  // PEER_QUERY_PER_CASE=1 also prints each parameter set's median to stderr, in the order of
  // the queries file: the class's p50 falls on one of them.
  if (std::getenv("PEER_QUERY_PER_CASE") != nullptr) {
    for (size_t i = 0; i < per_case.size(); ++i) {
      std::vector<double>& v = per_case[i];
      std::sort(v.begin(), v.end());
      std::cerr << cls.name << " case " << i << ": p50 " << v[v.size() / 2] * 1e3 << " ms\n";
    }
  }
  std::sort(lat.begin(), lat.end());
  const size_t n = lat.size();
  double sum = 0;
  for (double v : lat)
    sum += v;
  stats.n = n;
  stats.p50_ms = lat[n / 2] * 1e3;
  stats.p99_ms = lat[std::min(n - 1, size_t(double(n) * 0.99))] * 1e3;
  stats.qps = double(n) / sum;
  return stats;
}

double rounded(double v, int digits) {
  const double scale = std::pow(10.0, digits);
  return std::round(v * scale) / scale;
}

// The web addresses of the corpus lines whose ordinals are in `wanted`.
std::unordered_map<int64_t, std::string> urls_of_lines(const std::string& corpus,
                                                       const std::vector<int64_t>& wanted) {
  std::unordered_map<int64_t, std::string> urls;
  std::vector<int64_t> sorted = wanted;
  std::sort(sorted.begin(), sorted.end());
  std::ifstream in(corpus);
  if (!in) die("cannot read " + corpus);
  std::string line;
  size_t next = 0;
  for (int64_t ordinal = 0; next < sorted.size() && std::getline(in, line); ++ordinal) {
    if (ordinal != sorted[next]) continue;
    rapidjson::Document doc;
    doc.Parse(line.data(), line.size());
    if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("url")) {
      die("corpus line " + std::to_string(ordinal) + " has no url");
    }
    urls[ordinal] = text_of(doc["url"]);
    while (next < sorted.size() && sorted[next] == ordinal)
      ++next;
  }
  return urls;
}

// Where the post of a corpus line lives: found by its address (a boost is stored under the
// address of its activity, the post's address + "/activity").
vorlane::DocAddress locate(const app::Database& db, const vorlane::Searcher& searcher,
                           const std::string& url) {
  for (const std::string& candidate : {url, url + "/activity"}) {
    const vorlane::QueryPtr query = must(db.parse_query("url:" + candidate), "parse " + url);
    auto top = searcher.search(*query, vorlane::TopDocs::with_limit(1));
    if (!top.ok()) die("locate " + url + ": " + top.error().to_string());
    if (!top->empty()) return top->front().second;
  }
  die("no post with the address " + url);
}

int run_query(const std::string& corpus, const fs::path& dir) {
  const std::string query_text = read_file(queries_path(corpus));
  rapidjson::Document q;
  q.Parse(query_text.data(), query_text.size());
  if (q.HasParseError() || !q.IsObject()) die("cannot parse " + queries_path(corpus).string());

  const app::Database db = must(app::Database::open(dir, false), "open " + dir.string());
  const app::Sort newest_first{};

  auto page = [&db, newest_first](std::string text, uint64_t offset) {
    return [&db, newest_first, text = std::move(text), offset]() -> size_t {
      const app::SearchResult result = must(db.search(text, offset, kPage, newest_first), text);
      return result.posts.size();
    };
  };
  auto counts = [&db](std::string text) {
    return [&db, text = std::move(text)]() -> size_t {
      return must(db.query_counts(text), text).size();
    };
  };

  std::vector<QueryClass> classes;
  // PEER_QUERY_WORD_FIELD=body searches the single-word classes in that field alone, as the
  // peers do, instead of the four fields a bare word searches (to tell the costs apart).
  const char* word_field = std::getenv("PEER_QUERY_WORD_FIELD");
  const std::string word_prefix =
      word_field != nullptr && *word_field != 0 ? std::string(word_field) + ":" : "";
  auto word_pages = [&](const char* cls, const char* key) {
    QueryClass c{cls, {}};
    for (const auto& t : q[key].GetArray())
      c.cases.push_back(page(word_prefix + text_of(t), 0));
    classes.push_back(std::move(c));
  };
  word_pages("term_freq", "freq_terms");
  word_pages("term_rare", "rare_terms");
  {
    QueryClass c{"and2", {}};
    for (const auto& pair : q["and_pairs"].GetArray()) {
      c.cases.push_back(page(text_of(pair[0]) + " " + text_of(pair[1]), 0));
    }
    classes.push_back(std::move(c));
  }
  {
    QueryClass c{"phrase2", {}};
    for (const auto& phrase : q["phrases"].GetArray()) {
      std::string text = "\"";
      text += text_of(phrase);
      text += '"';
      c.cases.push_back(page(std::move(text), 0));
    }
    classes.push_back(std::move(c));
  }
  {
    // The harness's bounds are whole seconds, both included.
    QueryClass c{"term_range", {}};
    for (const auto& r : q["range_terms"].GetArray()) {
      const std::string range = "timeu:[" + std::to_string(timeu_of(int_of(r[1]), 0)) + " TO " +
                                std::to_string(timeu_of(int_of(r[2]), 999)) + "]";
      c.cases.push_back(page(text_of(r[0]) + " " + range, 0));
    }
    classes.push_back(std::move(c));
  }
  classes.push_back(QueryClass{"all_p1", {page("", 0)}});
  classes.push_back(QueryClass{"all_p200", {page("", kDeepOffset)}});
  {
    QueryClass c{"hist_day", {}};
    for (const auto& t : q["hist_terms"].GetArray())
      c.cases.push_back(counts(text_of(t)));
    classes.push_back(std::move(c));
  }

  // fetch25: the addresses are looked up once, outside the timing, as Lucene and Xapian get
  // their document numbers for free.
  const vorlane::Searcher searcher = must(db.open_searcher(), "open searcher");
  // PEER_QUERY_CLASSES="all_p1,hist_day" measures only those classes (for profiling).
  const char* only = std::getenv("PEER_QUERY_CLASSES");
  const auto wanted = [only](const std::string& name) {
    return only == nullptr ||
           ("," + std::string(only) + ",").find("," + name + ",") != std::string::npos;
  };
  std::vector<std::vector<int64_t>> fetch_sets;
  std::vector<int64_t> all_fetch;
  // Finding the fetched posts reads the whole corpus: skipped when fetch25 is not measured.
  for (const auto& ids : q["fetch_ids"].GetArray()) {
    if (!wanted("fetch25")) break;
    fetch_sets.emplace_back();
    for (const auto& id : ids.GetArray()) {
      fetch_sets.back().push_back(int_of(id));
      all_fetch.push_back(int_of(id));
    }
  }
  const auto urls = urls_of_lines(corpus, all_fetch);
  std::vector<std::vector<vorlane::DocAddress>> fetch_addresses;
  for (const auto& set : fetch_sets) {
    fetch_addresses.emplace_back();
    for (int64_t ordinal : set)
      fetch_addresses.back().push_back(locate(db, searcher, urls.at(ordinal)));
  }
  {
    QueryClass c{"fetch25", {}};
    const vorlane::Field source = app::schema().source;
    for (const auto& addresses : fetch_addresses) {
      c.cases.push_back([&searcher, &addresses, source]() -> size_t {
        size_t n = 0;
        for (const vorlane::DocAddress& address : addresses) {
          const vorlane::VorlaneDocument doc = must(searcher.doc(address), "read a document");
          const vorlane::OwnedValue* value = doc.get_first(source);
          const std::string* text = value != nullptr ? value->as_str() : nullptr;
          n += text != nullptr && !text->empty();
        }
        return n;
      });
    }
    classes.push_back(std::move(c));
  }

  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> out(buffer);
  out.StartObject();
  out.Key("engine");
  out.String("fennrake");
  out.Key("phase");
  out.String("query");
  out.Key("queries");
  out.StartObject();
  for (const QueryClass& cls : classes) {
    if (!wanted(cls.name)) continue;
    // PEER_QUERY_CASE=I keeps only the class's I-th parameter set (for profiling one query).
    QueryClass chosen = cls;
    if (const char* one = std::getenv("PEER_QUERY_CASE")) {
      const size_t i = size_t(std::strtoull(one, nullptr, 10));
      if (i >= cls.cases.size()) die(cls.name + " has no case " + one);
      chosen.cases = {cls.cases[i]};
    }
    const Stats s = measure(chosen);
    out.Key(cls.name.c_str());
    out.StartObject();
    out.Key("p50_ms");
    out.Double(rounded(s.p50_ms, 4));
    out.Key("p99_ms");
    out.Double(rounded(s.p99_ms, 4));
    out.Key("qps");
    out.Double(rounded(s.qps, 1));
    out.Key("n");
    out.Uint64(s.n);
    out.Key("hits_first");
    out.Uint64(s.hits_first);
    out.EndObject();
  }
  out.EndObject();
  out.Key("docs");
  out.Uint64(searcher.num_docs());
  out.Key("segments");
  out.Uint64(searcher.segment_readers().size());
  out.Key("totals_first");
  out.StartObject();
  for (const char* key : {"freq_terms", "rare_terms"}) {
    const std::string text = text_of(q[key][0]);
    out.Key(text.c_str());
    out.Uint64(must(db.search(text, 0, 1, newest_first), text).total);
  }
  out.EndObject();
  out.EndObject();
  std::cout << "RESULT " << buffer.GetString() << std::endl;
  return 0;
}

// Sends the corpus's records to the item reader in batches of outbox-shaped JSON.
int run_build(const std::string& corpus, const fs::path& dir) {
  const Clock::time_point t0 = Clock::now();
  app::Database db = must(app::Database::open(dir, false), "open " + dir.string());
  app::DatabaseInserter inserter = must(db.inserter("mastodon"), "open inserter");
  std::ifstream in(corpus);
  if (!in) die("cannot read " + corpus);
  std::string line;
  std::string batch;
  size_t in_batch = 0;
  size_t total = 0;
  auto flush = [&]() {
    if (in_batch == 0) return;
    batch = "{\"orderedItems\":[" + batch + "]}";
    rapidjson::Document outbox;
    outbox.Parse(batch.data(), batch.size());
    if (outbox.HasParseError()) die("batch does not parse");
    app::mastodon::import_outbox(inserter, outbox, {});
    batch.clear();
    in_batch = 0;
  };
  while (std::getline(in, line)) {
    rapidjson::Document doc;
    doc.Parse(line.data(), line.size());
    if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("raw")) die("bad corpus line");
    if (in_batch > 0) batch += ',';
    batch += text_of(doc["raw"]);
    ++in_batch;
    ++total;
    if (in_batch == 10000) flush();
  }
  flush();
  if (auto committed = inserter.commit(); !committed.ok()) {
    die("commit: " + committed.error().to_string());
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  std::cout << "built " << total << " posts in " << seconds << " s\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: peer_query query|build CORPUS.jsonl DB_DIR\n";
    return 2;
  }
  app::init_logging("warn");
  const std::string mode = argv[1];
  if (mode == "query") return run_query(argv[2], argv[3]);
  if (mode == "build") return run_build(argv[2], argv[3]);
  std::cerr << "unknown mode " << mode << "\n";
  return 2;
}
