// `fennrake serve` answering searches while it imports a large archive queued through the
// page: reads work on the last commit and never wait for the importer.
#include <array>
#include <chrono>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <rapidjson/document.h>

#include "app/input/input_test_util.h"
#include "support/process.h"
#include "support/test_support.h"

namespace app {
namespace {

using testing_input::run_generator;
using testing_support::BackgroundProcess;
using testing_support::ProcessResult;
using testing_support::TempDir;

constexpr std::chrono::seconds kStartDeadline{60};
// Generous: the archive below takes seconds to import, far longer under the sanitizers on a
// loaded machine. Only a hung import reaches it.
constexpr std::chrono::minutes kImportDeadline{30};
// Large enough that the import runs for many rounds of requests.
constexpr int kArchivePosts = 15000;

rapidjson::Document parse(const std::string& text) {
  rapidjson::Document doc;
  doc.Parse(text.c_str(), text.size());
  EXPECT_FALSE(doc.HasParseError()) << text.substr(0, 200);
  return doc;
}

uint64_t manifest_posts(const std::filesystem::path& manifest) {
  std::ifstream in(manifest);
  std::stringstream text;
  text << in.rdbuf();
  const rapidjson::Document doc = parse(text.str());
  return doc.IsObject() && doc.HasMember("posts") ? doc["posts"].GetUint64() : 0;
}

class ServeDuringImport : public ::testing::Test {
 protected:
  std::map<std::string, std::string> env() const {
    return {{"HOME", home_.path().string()},
            {"XDG_CONFIG_HOME", ""},
            {"XDG_DATA_HOME", ""},
            {"FR_DB_PATH", (home_ / "db").string()},
            {"FENNRAKE_LOG", ""}};
  }
  ProcessResult run(const std::vector<std::string>& args) const {
    return testing_support::run_process(FENNRAKE_BINARY, args, env(), "", home_.path().string());
  }

  TempDir home_;
};

// The figures one round of the page's requests shows.
struct Figures {
  uint64_t all = 0;          // /search total of every post
  uint64_t word = 0;         // /search total of one word
  uint64_t counted_all = 0;  // the /count days of every post, summed
  uint64_t counted_word = 0;

  auto operator<=>(const Figures&) const = default;
};

class Page {
 public:
  explicit Page(int port) : client_("127.0.0.1", port) {
    client_.set_keep_alive(true);
    client_.set_read_timeout(600, 0);
  }

  // One round of searches and counts; false (with a test failure) when a request failed.
  bool figures(Figures& out) {
    return search_total("", out.all) && search_total("river", out.word) &&
           count_sum("", out.counted_all) && count_sum("river", out.counted_word);
  }

  // The status text of the only queued import ("" when there is none).
  std::string import_status() {
    const httplib::Result r = client_.Get("/status");
    EXPECT_TRUE(r && r->status == 200);
    if (!r) return "";
    const rapidjson::Document status = parse(r->body);
    if (!status.IsObject() || status["import_queue"].Size() != 1) return "";
    return status["import_queue"][0]["status"].GetString();
  }

  httplib::Client& client() { return client_; }

 private:
  bool search_total(const std::string& query, uint64_t& total) {
    const httplib::Result r = client_.Post("/search?max=5&q=" + query);
    if (!r || r->status != 200) {
      ADD_FAILURE() << "search " << query << ": " << (r ? r->status : -1);
      return false;
    }
    const rapidjson::Document doc = parse(r->body);
    if (!doc.IsObject() || !doc.HasMember("total")) return false;
    total = doc["total"].GetUint64();
    return true;
  }
  bool count_sum(const std::string& query, uint64_t& sum) {
    const httplib::Result r = client_.Post("/count?q=" + query);
    if (!r || r->status != 200) {
      ADD_FAILURE() << "count " << query << ": " << (r ? r->status : -1);
      return false;
    }
    const rapidjson::Document doc = parse(r->body);
    if (!doc.IsArray()) return false;
    sum = 0;
    for (const rapidjson::Value& day : doc.GetArray()) {
      sum += day["twitter"].GetUint64() + day["mastodon"].GetUint64();
    }
    return true;
  }

  httplib::Client client_;
};

// True when the figures, in the order the round asks for them, equal `pre` up to some point
// and `post` from there on.
bool straddles_once(const Figures& f, const Figures& pre, const Figures& post) {
  const std::array<uint64_t, 4> got{f.all, f.word, f.counted_all, f.counted_word};
  const std::array<uint64_t, 4> before{pre.all, pre.word, pre.counted_all, pre.counted_word};
  const std::array<uint64_t, 4> after{post.all, post.word, post.counted_all, post.counted_word};
  for (size_t cut = 0; cut <= got.size(); ++cut) {
    bool matches = true;
    for (size_t i = 0; i < got.size(); ++i) {
      matches = matches && got[i] == (i < cut ? before[i] : after[i]);
    }
    if (matches) return true;
  }
  return false;
}

bool in_progress(const std::string& status) {
  return status.ends_with("%");
}

TEST_F(ServeDuringImport, SearchesCountsAndTheCommandLineAnswerWhileALargeArchiveImports) {
  const std::filesystem::path before = home_ / "before.zip";
  const std::filesystem::path big = home_ / "big.zip";
  ASSERT_TRUE(run_generator({"mastodon-zip", before.string(), "--posts", "300", "--seed", "1"}));
  ASSERT_TRUE(run_generator({"mastodon-zip", big.string(), "--posts", std::to_string(kArchivePosts),
                             "--seed", "2", "--first-post", "1000000", "--manifest",
                             (home_ / "big.json").string()}));
  const uint64_t big_posts = manifest_posts(home_ / "big.json");
  ASSERT_GT(big_posts, 0u);
  const ProcessResult imported = run({"import", before.string()});
  ASSERT_EQ(imported.exit_code, 0) << imported.err;

  BackgroundProcess server(FENNRAKE_BINARY, {"serve", "--listen", "127.0.0.1:0"}, env(),
                           home_.path().string());
  const std::optional<std::string> line =
      server.wait_for_output("serving the web interface on http://", kStartDeadline);
  ASSERT_TRUE(line) << server.output();
  std::smatch m;
  ASSERT_TRUE(std::regex_search(*line, m, std::regex(R"(:(\d+))"))) << *line;
  Page page(std::stoi(m[1]));

  Figures pre;
  ASSERT_TRUE(page.figures(pre));
  ASSERT_GT(pre.all, 0u);
  ASSERT_GT(pre.word, 0u);
  EXPECT_EQ(pre.counted_all, pre.all);

  const httplib::Result queued = page.client().Post("/import", big.string(), "text/plain");
  ASSERT_TRUE(queued);
  ASSERT_EQ(queued->status, 200);

  // A round counts when the import was running before its first request and still after
  // its last answer: each of its answers arrived while the import went on.
  std::set<Figures> seen;
  int rounds_within = 0;
  bool command_line_within = false;
  std::string status = page.import_status();
  const auto deadline = std::chrono::steady_clock::now() + kImportDeadline;
  while (status == "queued" || in_progress(status)) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "import still " << status;
    const bool running_before = in_progress(status);
    Figures now;
    ASSERT_TRUE(page.figures(now));
    seen.insert(now);
    EXPECT_GE(now.all, pre.all);
    EXPECT_GE(now.word, pre.word);
    EXPECT_GE(now.counted_all, pre.counted_all);
    EXPECT_GE(now.counted_word, pre.counted_word);
    bool command_line = false;
    if (running_before && !command_line_within) {
      // Another process reads the same folder meanwhile.
      const ProcessResult counted = run({"search", "--count", "river"});
      EXPECT_EQ(counted.exit_code, 0) << counted.err;
      EXPECT_GE(std::stoull("0" + counted.out), pre.word) << counted.out;
      command_line = true;
    }
    status = page.import_status();
    if (running_before && in_progress(status)) {
      ++rounds_within;
      command_line_within = command_line_within || command_line;
    }
  }
  ASSERT_EQ(status, "imported");
  EXPECT_GE(rounds_within, 3) << "answers waited for the import";
  EXPECT_TRUE(command_line_within);

  Figures post;
  ASSERT_TRUE(page.figures(post));
  EXPECT_EQ(post.all, pre.all + big_posts) << "every post of the archive is stored";
  EXPECT_EQ(post.counted_all, post.all);
  EXPECT_GT(post.word, pre.word);
  EXPECT_EQ(post.counted_word, post.word);
  // The import commits once: each answer shows the state before it or the state after it,
  // never a part of it. A round may straddle the commit, so its answers, in the order they
  // were asked, show the state before up to some point and the state after from there on.
  for (const Figures& f : seen) {
    EXPECT_TRUE(straddles_once(f, pre, post))
        << f.all << " posts, " << f.word << " with the word; counted " << f.counted_all << ", "
        << f.counted_word << " (before " << pre.all << "/" << pre.word << ", after " << post.all
        << "/" << post.word << ")";
  }
  const ProcessResult counted = run({"search", "--count", "river"});
  EXPECT_EQ(counted.out, std::to_string(post.word) + "\n");
}

}  // namespace
}  // namespace app
