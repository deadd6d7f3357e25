// Fuzzer for the Twitter readers. The first byte picks a layout; the rest is split at
// "\n\0\n" into up to three files of it: the main file of tweets, a second file (a part
// file, a monthly file of the index or a media file) and data/account.js. The files go
// into a zip that the extractor reads to the end. The tweet files are also read as JSON
// trees tweet by tweet, and a CSV file through the CSV reader in pieces of every size the
// input picks: any split must give the same records.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app_fuzz_support.h"
#include "common/json.h"
#include "input/archive.h"
#include "input/csv_reader.h"
#include "input/twitter_archive.h"

namespace {

struct Layout {
  const char* main;
  const char* second;
};

constexpr Layout kLayouts[] = {
    {"data/tweet.js", "data/tweet-part1.js"},
    {"data/tweets.js", "data/tweets-part1.js"},
    {"data/js/tweet_index.js", "data/js/tweets/2020_01.js"},
    {"tweet.js", "data/tweet_media/1-a.png"},
    {"tweets.csv", "data/tweets_media/1-b.jpg"},
};

std::vector<std::string> split_files(std::string_view rest) {
  std::vector<std::string> files;
  while (files.size() < 2) {
    const size_t at = rest.find(std::string_view("\n\0\n", 3));
    if (at == std::string_view::npos) break;
    files.emplace_back(rest.substr(0, at));
    rest.remove_prefix(at + 3);
  }
  files.emplace_back(rest);
  return files;
}

// Every tweet of a JSON text, as the tree readers take them.
void read_tree(const std::string& text) {
  const size_t start = text.find_first_of("[{");
  if (start == std::string::npos) return;
  app::Result<std::unique_ptr<app::JsonDocument>> json = app::JsonDocument::parse(text, start);
  if (!json.ok()) return;
  const rapidjson::Value& root = (*json)->root();
  const auto one = [](const rapidjson::Value& tweet) {
    (void)app::twitter::tweet_document(tweet, "someone");
    (void)app::twitter::tweet_media_names(tweet);
    if (tweet.IsObject() && tweet.HasMember("tweet")) {
      (void)app::twitter::tweet_document(tweet["tweet"]);
      (void)app::twitter::tweet_media_names(tweet["tweet"]);
    }
  };
  if (root.IsArray()) {
    for (const rapidjson::Value& tweet : root.GetArray())
      one(tweet);
  } else {
    one(root);
  }
}

std::vector<std::vector<std::string>> csv_records(std::string_view text, size_t piece) {
  std::vector<std::vector<std::string>> records;
  app::CsvReader reader([&](std::vector<std::string>& record) { records.push_back(record); });
  for (size_t at = 0; at < text.size(); at += piece)
    reader.feed(text.substr(at, piece));
  reader.finish();
  return records;
}

void read_csv(const std::string& text, uint8_t piece, size_t size) {
  const std::vector<std::vector<std::string>> whole = csv_records(text, text.size() + 1);
  if (csv_records(text, 1) != whole || csv_records(text, 1 + piece % 7) != whole) {
    fuzz_app::fail("the records depend on how the CSV text is split", size);
  }
  app::twitter::CsvTweetDecoder decoder;
  for (std::vector<std::string> record : whole)
    decoder.add_record(record);
  const size_t dropped = decoder.dropped();
  const std::vector<app::twitter::CsvTweet> rows = std::move(decoder).take_rows();
  if (rows.size() + dropped + 1 < whole.size()) fuzz_app::fail("CSV records went missing", size);
  for (const app::twitter::CsvTweet& row : rows)
    (void)app::twitter::csv_tweet_document(row);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool kQuiet = (fuzz_app::quiet_logging(), true);
  (void)kQuiet;
  if (size < 1) return 0;
  const Layout& layout = kLayouts[data[0] % std::size(kLayouts)];
  const std::vector<std::string> files =
      split_files(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));

  std::vector<std::pair<std::string, std::string>> entries = {{layout.main, files[0]}};
  if (files.size() > 1) entries.emplace_back(layout.second, files[1]);
  if (files.size() > 2) entries.emplace_back("data/account.js", files[2]);

  if (std::string_view(layout.main).ends_with(".csv")) {
    read_csv(files[0], data[0], size);
  } else {
    for (size_t i = 0; i < entries.size(); ++i)
      read_tree(entries[i].second);
  }

  app::Result<app::Archive> zip = app::Archive::from_bytes(fuzz_app::make_zip(entries));
  if (!zip.ok()) fuzz_app::fail("a zip written in memory does not open", size);
  (void)app::twitter::account_handle(*zip);
  app::Result<std::unique_ptr<app::DocIterator>> extractor = app::twitter::open(std::move(*zip));
  if (!extractor.ok()) return 0;
  fuzz_app::CountingSink sink;
  (void)(*extractor)->process(sink, {});
  return 0;
}
