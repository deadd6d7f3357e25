/*
 * Generates a repeatable set of social media posts and turns it into search data on disk that
 * benchmarks can reuse. Each post comes from a random generator seeded with its index, which picks
 * words from one shared vocabulary and fills a document while the text is tallied. Two builders
 * feed those posts to an index writer: one waits for background merges, the other keeps one
 * segment per commit. Both run under a stamping step that decides between reuse and rebuild.
 * Random draws are consumed in sequence, so adding or removing one changes the rest of that post.
 */
#include "bench/support/post_corpus.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "vorlane/core/log.h"
#include "vorlane/index/index.h"
#include "vorlane/indexer/index_writer.h"
#include "vorlane/indexer/merge_policy.h"
#include "vorlane/indexer/segment_updater.h"
#include "vorlane/schema/date_time.h"

#include "db/database.h"
#include "db/schema.h"

namespace bench_support {
namespace {

namespace fs = std::filesystem;

// Raise whenever the generated posts change, so that stored databases are rebuilt.
constexpr int kCorpusVersion = 1;
constexpr std::string_view kStampSuffix = ".stamp";

// The fixed ranks used further down, up to 39,999 in probe_words(), have to stay below this size.
constexpr size_t kVocabularySize = 50'000;
constexpr int64_t kFirstMillis = 1'388'534'400'000;  // 2014-01-01T00:00:00Z
constexpr int64_t kSpanMillis = 315'532'800'000;     // ten years, to 2024-01-01
// Subtracted from a post's time to form Twitter ids. It lies before kFirstMillis, so the
// difference stays positive.
constexpr int64_t kTwitterEpochMillis = 1'288'834'974'657;
constexpr std::string_view kHome = "https://social.example";
constexpr std::string_view kOwner = "owner";

// The SplitMix64 finalizer: shifts and odd multiplications that spread a change in one input bit
// over the whole result. It is one-to-one, so distinct inputs never collide.
uint64_t mix64(uint64_t z) {
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// SplitMix64: tiny, fast, and the same sequence on every platform (the standard
// distributions are not).
class Rng {
 public:
  // Seeds are mixed first because posts use neighbouring indexes; raw seeds 0, 1 and 2 would start
  // from neighbouring states.
  explicit Rng(uint64_t seed) : state_(mix64(seed ^ 0x5eed5eed5eedULL)) {}
  uint64_t next() { return mix64(state_ += 0x9e3779b97f4a7c15ULL); }
  // Keeps the top 53 bits, as many as a double holds exactly, and scales them into the range from
  // 0 up to but not including 1.
  double uniform() { return double(next() >> 11) * 0x1.0p-53; }
  // Needs n above zero. The remainder slightly favours small values, which is negligible for the
  // ranges used here.
  uint64_t below(uint64_t n) { return next() % n; }
  // Takes one draw whatever the outcome.
  bool chance(double p) { return uniform() < p; }

 private:
  uint64_t state_;
};

// The most frequent words, by rank; several probe words are among them.
constexpr std::string_view kCommonWords[] = {
    "the",     "to",      "and",   "a",      "with",  "of",     "is",     "in",        "that",
    "it",      "for",     "you",   "this",   "on",    "be",     "not",    "are",       "have",
    "was",     "but",     "so",    "just",   "like",  "at",     "as",     "do",        "all",
    "if",      "or",      "my",    "we",     "can",   "what",   "one",    "from",      "they",
    "there",   "about",   "out",   "your",   "more",  "no",     "an",     "will",      "people",
    "now",     "get",     "some",  "how",    "know",  "when",   "think",  "by",        "new",
    "would",   "time",    "up",    "really", "also",  "good",   "which",  "them",      "me",
    "today",   "still",   "only",  "he",     "she",   "our",    "were",   "been",      "see",
    "much",    "make",    "why",   "very",   "first", "well",   "work",   "too",       "could",
    "then",    "back",    "need",  "going",  "here",  "way",    "use",    "something", "want",
    "day",     "thing",   "over",  "even",   "lot",   "yes",    "right",  "after",     "any",
    "because", "year",    "never", "love",   "great", "things", "who",    "again",     "world",
    "morning", "code",    "look",  "said",   "last",  "same",   "better", "other",     "always",
    "little",  "where",   "night", "week",   "read",  "home",   "open",   "source",    "data",
    "coffee",  "weekend", "für",   "über",   "café",  "día",    "schön",  "später",    "naïve",
    "déjà",
};

// Pseudo-words of one to four syllables for the long tail of the vocabulary.
std::string make_word(Rng& rng) {
  static constexpr std::string_view kOnsets[] = {
      "b",  "c",  "d",  "f",  "g",  "h",  "j",  "k",  "l",  "m",  "n",
      "p",  "r",  "s",  "t",  "v",  "w",  "z",  "br", "ch", "cl", "dr",
      "fl", "gr", "pl", "pr", "sh", "sk", "st", "th", "tr", "qu", "sp"};
  static constexpr std::string_view kVowels[] = {"a",  "e",  "i",  "o",  "u",
                                                 "ai", "ea", "io", "ou", "y"};
  // The repeated empty entries are weights: 3 of the 14 choices leave the word ending in a vowel.
  static constexpr std::string_view kCodas[] = {"",  "",  "",   "n",  "r",  "s",  "t",
                                                "l", "m", "nd", "st", "ck", "ng", "x"};
  const uint64_t syllables = 1 + rng.below(4);
  std::string word;
  for (uint64_t s = 0; s < syllables; ++s) {
    word += kOnsets[rng.below(std::size(kOnsets))];
    word += kVowels[rng.below(std::size(kVowels))];
  }
  word += kCodas[rng.below(std::size(kCodas))];
  return word;
}

// The two vectors run in parallel, with index 0 as rank 1. Changing the order of the words changes
// how often each is drawn.
struct Vocabulary {
  std::vector<std::string> words;  // by rank, most frequent first
  std::vector<double> cdf;         // Zipf (s = 1) cumulative probabilities by rank

  Vocabulary() {
    std::unordered_set<std::string> seen;
    for (const std::string_view word : kCommonWords) {
      // A repeated entry would be skipped, moving every later word up one rank.
      if (seen.emplace(word).second) words.emplace_back(word);
    }
    Rng rng(1);
    while (words.size() < kVocabularySize) {
      std::string word = make_word(rng);
      // Words under three bytes and words already taken are thrown away, so the loop runs until
      // enough distinct ones exist. The length test comes first, which keeps rejected short words
      // out of the set.
      if (word.size() >= 3 && seen.insert(word).second) words.push_back(std::move(word));
    }
    double total = 0;
    cdf.reserve(words.size());
    for (size_t rank = 1; rank <= words.size(); ++rank) {
      total += 1.0 / double(rank);
      cdf.push_back(total);
    }
    // Dividing by the total makes the last entry exactly 1. The total is about 11.4 for 50,000
    // words, so the first word has a share of about 8.8 percent and the second half of that.
    for (double& c : cdf)
      c /= total;
  }

  // Picks the first word whose cumulative share exceeds a uniform number. For 0.1 the first entry,
  // about 0.088, is too small and the second, about 0.132, is not, so the word at index 1 is
  // returned.
  const std::string& draw(Rng& rng) const {
    const size_t rank =
        size_t(std::upper_bound(cdf.begin(), cdf.end(), rng.uniform()) - cdf.begin());
    return words[std::min(rank, words.size() - 1)];
  }
  // A word from the `top` most frequent ones, uniformly (hashtags, user names).
  const std::string& draw_top(Rng& rng, size_t top) const { return words[rng.below(top)]; }
};

// Built on first use and deliberately not freed, so it stays valid for code that runs during
// program exit.
const Vocabulary& vocabulary() {
  static const Vocabulary* const kVocabulary = new Vocabulary();
  return *kVocabulary;
}

// Escapes only quotes, backslashes and newlines; other bytes, including UTF-8 sequences, pass
// through. Text with other control characters would not give valid JSON.
std::string json_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

std::string json_string(std::string_view text) {
  return "\"" + json_escape(text) + "\"";
}

// Correct for 0 to 99 only: 7 becomes "07".
std::string two_digits(unsigned v) {
  return std::string(1, char('0' + v / 10)) + char('0' + v % 10);
}

// "2019-05-17T08:09:10Z"
std::string rfc3339(vorlane::DateTime instant) {
  const vorlane::OffsetDateTime t = instant.into_utc();
  return std::to_string(t.year) + "-" + two_digits(t.month) + "-" + two_digits(t.day) + "T" +
         two_digits(t.hour) + ":" + two_digits(t.minute) + ":" + two_digits(t.second) + "Z";
}

// The separator is added once something has been written, so an empty list gives an empty string
// and empty leading words leave no separator.
std::string join(const std::vector<std::string>& words, std::string_view separator) {
  std::string out;
  for (const std::string& word : words) {
    if (!out.empty()) out += separator;
    out += word;
  }
  return out;
}

struct Peer {
  std::string name;
  std::string host;
};

Peer peer(Rng& rng) {
  static constexpr std::string_view kHosts[] = {
      "mastodon.social",  "hachyderm.io",   "fosstodon.org", "chaos.social", "mstdn.jp",
      "infosec.exchange", "social.example", "mas.to",        "ruby.social",  "toot.cafe"};
  // Braces evaluate their parts left to right, so the draws for the name come before the one for
  // the host.
  return Peer{vocabulary().draw_top(rng, 2000) + std::to_string(rng.below(100)),
              std::string(kHosts[rng.below(std::size(kHosts))])};
}

// The words of a post body with mentions, hashtags and links, as HTML (Mastodon) or
// plain text (Twitter).
std::string make_body(Rng& rng, bool html, bool reply) {
  const Vocabulary& vocab = vocabulary();
  const ProbeWords& probes = probe_words();
  std::vector<std::string> parts;
  if (reply) {
    const uint64_t mentions = 1 + rng.below(2);
    for (uint64_t m = 0; m < mentions; ++m) {
      const Peer p = peer(rng);
      parts.push_back(html
                          ? "<span class=\"h-card\"><a href=\"https://" + p.host + "/@" + p.name +
                                "\" class=\"u-url mention\">@<span>" + p.name + "</span></a></span>"
                          : "@" + p.name);
    }
  }
  // Between 5 and 65 words, not counting mentions, the planted phrase, links and hashtags.
  const uint64_t words = 5 + rng.below(61);
  // A position equal to the word count is never reached by the loop, so it stands for "no phrase".
  // About 2 percent of bodies get the probe pair, which gives the phrase query something to find
  // beyond chance neighbours.
  const uint64_t phrase_at = rng.chance(0.02) ? rng.below(words) : words;
  // The length test guards the unsigned subtraction and also decides whether chance() is drawn at
  // all. With 26 words the break falls at 10 to 15, with 65 at 10 to 54, so neither paragraph is
  // tiny.
  const uint64_t break_at = words > 25 && rng.chance(0.3) ? 10 + rng.below(words - 20) : words;
  for (uint64_t w = 0; w < words; ++w) {
    if (w == phrase_at) {
      parts.push_back(probes.phrase_first);
      parts.push_back(probes.phrase_second);
    }
    // Plain text uses up the same draws for the break position but ignores it.
    if (w == break_at && html) parts.push_back("</p><p>");
    parts.push_back(vocab.draw(rng));
  }
  if (rng.chance(0.10)) {
    // Drawn for both formats, though only the HTML link uses it.
    const std::string path = vocab.draw_top(rng, 5000) + "/" + std::to_string(rng.below(100000));
    parts.push_back(html ? "<a href=\"https://example.org/" + path +
                               "\" rel=\"nofollow noopener noreferrer\" target=\"_blank\"><span "
                               "class=\"invisible\">https://</span><span class=\"\">example.org/" +
                               path + "</span></a>"
                         : "https://t.co/" + std::to_string(rng.next() % 100000000));
  }
  if (rng.chance(0.12)) {
    const uint64_t tags = 1 + rng.below(3);
    for (uint64_t t = 0; t < tags; ++t) {
      const std::string& tag = vocab.draw_top(rng, 3000);
      parts.push_back(html ? "<a href=\"" + std::string(kHome) + "/tags/" + tag +
                                 "\" class=\"mention hashtag\" rel=\"tag\">#<span>" + tag +
                                 "</span></a>"
                           : "#" + tag);
    }
  }
  std::string body = join(parts, " ");
  return html ? "<p>" + body + "</p>" : body;
}

// Both bounds are inclusive: 4 and 12 give 4 plus a value from 0 to 8. The maximum must not be
// below the minimum.
std::string make_words(Rng& rng, uint64_t min, uint64_t max) {
  std::vector<std::string> words;
  const uint64_t n = min + rng.below(max - min + 1);
  for (uint64_t i = 0; i < n; ++i)
    words.push_back(vocabulary().draw(rng));
  return join(words, " ");
}

// The cut-offs are cumulative percentages: 75 percent of posts have no attachment, 14 percent one,
// 5 percent two, and 3 percent each three and four.
uint64_t attachment_count(Rng& rng) {
  const uint64_t roll = rng.below(100);
  if (roll < 75) return 0;
  if (roll < 89) return 1;
  if (roll < 94) return 2;
  if (roll < 97) return 3;
  return 4;
}

// Cumulative cut-offs again: 60 percent JPEG, 25 PNG, 10 MP4 and 5 GIF.
std::string_view media_type(Rng& rng) {
  const uint64_t roll = rng.below(100);
  if (roll < 60) return "image/jpeg";
  if (roll < 85) return "image/png";
  if (roll < 95) return "video/mp4";
  return "image/gif";
}

// Gives 70 percent public, 15 unlisted, 10 followers and 5 dm.
std::string_view privacy(Rng& rng) {
  const uint64_t roll = rng.below(100);
  if (roll < 70) return "public";
  if (roll < 85) return "unlisted";
  if (roll < 95) return "followers";
  return "dm";
}

struct Attachments {
  uint64_t count = 0;
  std::vector<std::string> types;         // distinct, in order of appearance
  std::vector<std::string> descriptions;  // " " + alt text, as the importer keeps them
  std::string json;                       // the records' JSON array
};

// Fills the search fields and the JSON from the same draws, so the two agree. The count covers
// every attachment, while the type list names each type once: three JPEGs give a count of 3 and
// one type.
Attachments make_attachments(Rng& rng, uint64_t id) {
  Attachments a;
  a.count = attachment_count(rng);
  a.json = "[";
  for (uint64_t i = 0; i < a.count; ++i) {
    const std::string_view type = media_type(rng);
    if (std::find(a.types.begin(), a.types.end(), type) == a.types.end()) {
      a.types.emplace_back(type);
    }
    const bool described = rng.chance(0.6);
    // Words are drawn only for described attachments; the others get a JSON null and no entry
    // among the descriptions.
    const std::string name = described ? make_words(rng, 4, 12) : "";
    if (described) a.descriptions.push_back(" " + name);
    if (i > 0) a.json += ",";
    a.json += "{\"type\":\"Document\",\"mediaType\":" + json_string(type) +
              ",\"url\":\"/media_attachments/files/" + std::to_string(id % 1000) + "/" +
              std::to_string(id) + "/original/" + std::to_string(i) +
              ".bin\",\"name\":" + (described ? json_string(name) : "null") + "}";
  }
  a.json += "]";
  return a;
}

// Tallies the text handed to the document.
class TextCounter {
 public:
  // Returns the view it was given, so a setter's argument can be wrapped in place. The view points
  // into the caller's string; for a temporary it is valid only until the end of that statement.
  std::string_view operator()(std::string_view text) {
    bytes_ += text.size();
    return text;
  }
  size_t bytes() const { return bytes_; }

 private:
  size_t bytes_ = 0;
};

// Builds either a boost, which returns early with few fields, or a full post. Text reaches the
// document through the counter; ids, times and counts do not, so they are missing from text_bytes.
GeneratedPost mastodon_post(Rng& rng, vorlane::DateTime time, int64_t millis) {
  GeneratedPost out;
  TextCounter text;
  app::NewDocument& doc = out.document;
  // Milliseconds in the high bits and 16 random bits below them, so ids sort by time. The first
  // post of the corpus gets an id near 91 quadrillion, well within 64 bits.
  const uint64_t id = (uint64_t(millis) << 16) | rng.below(1 << 16);
  const std::string actor = std::string(kHome) + "/users/" + std::string(kOwner);
  const std::string published = rfc3339(time);
  const std::string_view visibility = privacy(rng);
  // Unlisted and followers posts share the last case and are addressed to the owner's followers.
  const std::string to = visibility == "public" ? "\"https://www.w3.org/ns/activitystreams#Public\""
                         : visibility == "dm"   ? "\"" + std::string(kHome) + "/users/friend\""
                                                : "\"" + actor + "/followers\"";
  doc.source_type(app::kSourceTypeMastodon);
  if (rng.chance(0.12)) {
    // A boost: no id of its own, the boosted post's address as body.
    const Peer p = peer(rng);
    // The exclusive or touches only the low 20 bits, which are the random part and four bits of
    // the time. The boosted id therefore lies within 16 milliseconds of this post's.
    const std::string boosted =
        "https://" + p.host + "/@" + p.name + "/" + std::to_string(id ^ rng.below(1 << 20));
    const std::string activity = actor + "/statuses/" + std::to_string(id) + "/activity";
    doc.item_type(app::kItemTypeBoost);
    doc.body(text("RT <a href=\"" + boosted + "\">" + boosted + "</a>"));
    doc.flags(text("boost"));
    doc.source(text("{\"id\":" + json_string(activity) +
                    ",\"type\":\"Announce\",\"actor\":" + json_string(actor) +
                    ",\"published\":" + json_string(published) + ",\"to\":[" + to + "],\"cc\":[\"" +
                    actor + "/followers\"],\"object\":" + json_string(boosted) + "}"));
    doc.privacy(text(visibility));
    doc.url(text(activity));
    doc.time_utc(time);
    doc.attachment_count(0);
    // Read after the last setter, since text added later would go uncounted.
    out.text_bytes = text.bytes();
    return out;
  }
  const bool reply = rng.chance(0.3);
  const bool sensitive = rng.chance(0.03);
  const bool poll = rng.chance(0.01);
  const std::string body = make_body(rng, true, reply);
  const std::string summary = rng.chance(0.04) ? make_words(rng, 1, 4) : "";
  const Attachments media = make_attachments(rng, id);
  const std::string url =
      std::string(kHome) + "/@" + std::string(kOwner) + "/" + std::to_string(id);
  // Subtracts less than 2^30, which after the 16-bit shift is at most about 16 seconds, so the
  // answered post is slightly older. Ids are far larger than that, so the subtraction can't wrap.
  const std::string reply_to =
      reply ? json_string("https://" + peer(rng).host + "/users/someone/statuses/" +
                          std::to_string(id - rng.below(1ULL << 30)))
            : "null";
  doc.item_type(app::kItemTypePost);
  doc.source(
      text("{\"id\":" + json_string(actor + "/statuses/" + std::to_string(id)) +
           ",\"type\":\"Note\",\"summary\":" + (summary.empty() ? "null" : json_string(summary)) +
           ",\"inReplyTo\":" + reply_to + ",\"published\":" + json_string(published) +
           ",\"url\":" + json_string(url) + ",\"attributedTo\":" + json_string(actor) +
           ",\"to\":[" + to + "],\"cc\":[],\"sensitive\":" + (sensitive ? "true" : "false") +
           ",\"content\":" + json_string(body) + ",\"attachment\":" + media.json + ",\"tag\":[]}"));
  doc.privacy(text(visibility));
  doc.url(text(url));
  doc.id(id);
  doc.time_utc(time);
  doc.body(text(body));
  doc.author(text(actor));
  if (!summary.empty()) doc.summary(text(summary));
  // Each description already starts with a space, so joined ones are two spaces apart.
  doc.attachments(text(join(media.descriptions, " ")));
  doc.attachment_count(media.count);
  doc.attachment_types(text(join(media.types, " ")));
  std::vector<std::string> flags;
  if (sensitive) flags.emplace_back("sensitive");
  if (reply) flags.emplace_back("reply");
  if (poll) flags.emplace_back("poll");
  if (!media.types.empty()) flags.emplace_back("media");
  // Added to every post that is not a boost, so this field is never empty here.
  flags.emplace_back("post");
  doc.flags(text(join(flags, " ")));
  out.text_bytes = text.bytes();
  return out;
}

GeneratedPost twitter_post(Rng& rng, vorlane::DateTime time, int64_t millis) {
  GeneratedPost out;
  TextCounter text;
  app::NewDocument& doc = out.document;
  // Milliseconds since Twitter's epoch above 22 random bits. The largest difference in the corpus
  // is about 415 billion, under 2^39, so the shifted value fits in 61 bits.
  const uint64_t id = (uint64_t(millis - kTwitterEpochMillis) << 22) | rng.below(1 << 22);
  const bool retweet = rng.chance(0.15);
  // A retweet is never a reply, and the short circuit then skips the draw.
  const bool reply = !retweet && rng.chance(0.3);
  std::string body = make_body(rng, false, reply);
  // The prefix is added before the JSON is built, so the body field and the stored source carry
  // the same text.
  if (retweet) body = "RT @" + peer(rng).name + ": " + body;
  const Attachments media = make_attachments(rng, id);
  std::vector<std::string> expanded;
  for (uint64_t i = 0; i < media.count; ++i) {
    // Photo numbers start at 1, unlike the loop index.
    expanded.push_back("https://twitter.com/" + std::string(kOwner) + "/status/" +
                       std::to_string(id) + "/photo/" + std::to_string(i + 1));
  }
  const std::string url =
      "https://twitter.com/@" + std::string(kOwner) + "/statuses/" + std::to_string(id);
  doc.source_type(app::kSourceTypeTwitter);
  doc.item_type(retweet ? app::kItemTypeBoost : app::kItemTypePost);
  doc.source(text(
      "{\"id\":" + json_string(std::to_string(id)) +
      ",\"id_str\":" + json_string(std::to_string(id)) + ",\"full_text\":" + json_string(body) +
      ",\"created_at\":" + json_string(rfc3339(time)) + ",\"favorite_count\":\"" +
      std::to_string(rng.below(50)) + "\",\"retweet_count\":\"" + std::to_string(rng.below(10)) +
      "\",\"lang\":\"en\",\"source\":\"<a href=\\\"https://mobile.twitter.com\\\" "
      "rel=\\\"nofollow\\\">Twitter Web App</a>\",\"truncated\":false}"));
  doc.url(text(url));
  doc.id(id);
  doc.author(text(kOwner));
  doc.body(text(body));
  doc.time_utc(time);
  doc.privacy(text("public"));
  doc.attachments(text(join(expanded, " ")));
  doc.attachment_count(media.count);
  doc.attachment_types(text(join(media.types, " ")));
  std::vector<std::string> flags;
  if (reply) flags.emplace_back("reply");
  if (!media.types.empty()) flags.emplace_back("media");
  doc.flags(text(join(flags, " ")));
  out.text_bytes = text.bytes();
  return out;
}

// A missing file comes back as an error, which stamped_folder() takes to mean that there is no
// usable stamp.
app::Result<std::string> read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return app::Error("cannot read " + path.string());
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

app::Result<void> write_text(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), std::streamsize(text.size()));
  // Closing before the check flushes the buffer, so a full disk shows up as an error here and not
  // silently in the destructor.
  out.close();
  if (!out) return app::Error("cannot write " + path.string());
  return {};
}

// Three things must match for a folder to be reused: the corpus version, what was built, and the
// engine's version string. A change in one of them forces a rebuild.
std::string stamp_text(const std::string& what) {
  return "fennrake bench corpus " + std::to_string(kCorpusVersion) + "\n" + what + "\n" +
         vorlane::version_string() + "\n";
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// `dir` as left by `build`, reused when the stamp beside it matches. The stamp lives next
// to the folder, not in it: a database folder holding a file of its own is refused. The
// build runs in a sibling folder renamed into place before the stamp is written, so an
// interrupted build never passes for a finished one.
app::Result<fs::path> stamped_folder(
    const fs::path& dir, const std::string& stamp,
    const std::function<app::Result<void>(const fs::path&)>& build) {
  const fs::path stamp_path = dir.string() + std::string(kStampSuffix);
  const auto existing = read_text(stamp_path);
  std::error_code ec;
  if (existing.ok() && existing.value() == stamp && fs::is_directory(dir, ec)) return dir;
  // The old stamp goes first. If the run stops after this point, no stamp is left to vouch for a
  // half-removed folder. A stamp that does not exist is not an error.
  fs::remove(stamp_path, ec);
  if (ec) return app::Error("cannot remove " + stamp_path.string() + ": " + ec.message());
  const fs::path building = dir.string() + ".building";
  // Clears what an interrupted or failed build may have left.
  fs::remove_all(building, ec);
  if (ec) return app::Error("cannot remove " + building.string() + ": " + ec.message());
  fs::remove_all(dir, ec);
  if (ec) return app::Error("cannot remove " + dir.string() + ": " + ec.message());
  // Also creates missing parent folders, so the benchmark folder need not exist beforehand.
  fs::create_directories(building, ec);
  if (ec) return app::Error("cannot create " + building.string() + ": " + ec.message());
  std::fprintf(stderr, "building %s\n", dir.c_str());
  const auto start = std::chrono::steady_clock::now();
  // The builder's index and writer are local to it and are destroyed by the time it returns, so
  // the rename moves a folder they no longer use.
  APP_TRY_CTX(build(building), "failed to build " + dir.string());
  fs::rename(building, dir, ec);
  if (ec) return app::Error("cannot rename " + building.string() + ": " + ec.message());
  APP_TRY_CTX(write_text(stamp_path, stamp), "failed to stamp " + dir.string());
  std::fprintf(stderr, "built %s in %.1f s\n", dir.c_str(), seconds_since(start));
  return dir;
}

// The writer has no call that waits for its background merges. The merge policy still
// proposes a merge of the committed segments while one of them runs (its inputs stay
// committed until it ends), so an empty proposal means the merges are done.
app::Result<void> let_merges_finish(vorlane::IndexWriter& writer) {
  const auto start = std::chrono::steady_clock::now();
  const std::shared_ptr<vorlane::MergePolicy> policy = writer.merge_policy();
  const auto pending = [&] {
    // Fetched anew on each poll, because a finished merge replaces its inputs in this list.
    const std::vector<vorlane::SegmentMeta> committed =
        writer.segment_updater().segment_manager().committed_segment_metas();
    return !policy->compute_merge_candidates(committed).empty();
  };
  while (pending()) {
    // Checked only while a merge is still proposed, so a policy that never runs out of proposals
    // ends in an error instead of an endless wait.
    if (seconds_since(start) > 3600) return app::Error("background merges still run after 1 h");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  // Commits after the last merge's swap, so meta.json surely names the merged segments.
  APP_TRY_CTX(writer.commit(), "failed to commit after merging");
  std::fprintf(stderr, "merges done after %.1f s: %zu segments\n", seconds_since(start),
               writer.segment_updater().segment_manager().committed_segment_metas().size());
  return {};
}

// Adds the posts in index order, which is also time order, commits them all at once and then waits
// for merging to settle. The folder thus holds a stable set of segments before it is stamped.
app::Result<void> build_database(const fs::path& dir, uint64_t num_posts) {
  APP_TRY_ASSIGN_CTX(app::Database db, app::Database::open(dir, true), "failed to create database");
  APP_TRY_ASSIGN_CTX(
      vorlane::IndexWriter writer,
      vorlane::IndexWriter::with_budget(db.index(), app::DatabaseInserter::kWriterBudget),
      "failed to open writer");
  const PostGenerator generator(num_posts);
  const auto start = std::chrono::steady_clock::now();
  size_t text_bytes = 0;
  for (uint64_t i = 0; i < num_posts; ++i) {
    GeneratedPost post = generator.post(i);
    text_bytes += post.text_bytes;
    APP_TRY_CTX(writer.add_document(std::move(post.document).take_doc()), "failed to add post");
    // Reports every 100,000 posts. These are only queued; indexing threads may still be working on
    // them, so the rate is that of handing over.
    if ((i + 1) % 100'000 == 0) {
      std::fprintf(stderr, "  %llu posts queued, %.0f posts/s\n", (unsigned long long)(i + 1),
                   double(i + 1) / seconds_since(start));
    }
  }
  APP_TRY_CTX(writer.commit(), "failed to commit");
  std::fprintf(stderr, "  %llu posts (%.1f MB of text) committed after %.1f s with %zu threads\n",
               (unsigned long long)num_posts, double(text_bytes) / 1e6, seconds_since(start),
               writer.num_threads());
  return let_merges_finish(writer);
}

app::Result<void> build_segments(const fs::path& dir, uint32_t num_segments,
                                 uint64_t posts_per_segment) {
  APP_TRY_ASSIGN_CTX(vorlane::Index index, vorlane::Index::create_in_dir(dir, app::schema().schema),
                     "failed to create index");
  {
    // One thread with room for a whole segment: each commit writes exactly one segment.
    APP_TRY_ASSIGN_CTX(vorlane::IndexWriter writer,
                       vorlane::IndexWriter::open(index, 1, 2'000'000'000),
                       "failed to open writer");
    // Without this, background merges could join the committed segments and the requested number
    // would not survive.
    writer.set_merge_policy(std::make_shared<vorlane::NoMergePolicy>());
    // Sized for all segments together, so the ten years are spread over the whole index and each
    // segment covers its own consecutive stretch of time.
    const PostGenerator generator(uint64_t(num_segments) * posts_per_segment);
    uint64_t next = 0;
    for (uint32_t s = 0; s < num_segments; ++s) {
      for (uint64_t i = 0; i < posts_per_segment; ++i) {
        APP_TRY_CTX(writer.add_document(std::move(generator.post(next++).document).take_doc()),
                    "failed to add post");
      }
      APP_TRY_CTX(writer.commit(), "failed to commit");
    }
  }
  APP_TRY_ASSIGN_CTX(const std::vector<vorlane::SegmentMeta> metas,
                     index.searchable_segment_metas(), "failed to read segments");
  // A segment written early, for example when the memory budget runs out, would raise the number.
  // Failing here keeps such an index from being stamped and reused.
  if (metas.size() != num_segments) {
    return app::Error("expected " + std::to_string(num_segments) + " segments, got " +
                      std::to_string(metas.size()));
  }
  return {};
}

}  // namespace

// Text without a leading number parses to 0 and falls back to the default, as an unset or empty
// variable does. Trailing characters are ignored: "5000x" gives 5000.
size_t post_count() {
  const char* value = std::getenv("FENNRAKE_BENCH_POSTS");
  if (value == nullptr || *value == '\0') return 1'000'000;
  const unsigned long long n = std::strtoull(value, nullptr, 10);
  return n == 0 ? 1'000'000 : size_t(n);
}

std::filesystem::path bench_dir() {
  const char* value = std::getenv("FENNRAKE_BENCH_DIR");
  if (value == nullptr || *value == '\0') return "/tmp/fennrake-bench";
  return value;
}

const ProbeWords& probe_words() {
  static const ProbeWords* const kProbes = [] {
    const std::vector<std::string>& words = vocabulary().words;
    auto* probes = new ProbeWords;
    // Positions count from 0, so this is "with", and the two medium words are "know" and "too".
    // Ranks 300 and 40,000 lie beyond the list of common words and are made-up ones. Editing that
    // list shifts them all.
    probes->frequent = words[4];
    probes->medium_a = words[49];
    probes->medium_b = words[79];
    probes->rare = words[39'999];
    // Both words also occur on their own in the common list; make_body() plants them side by side.
    probes->phrase_first = "good";
    probes->phrase_second = "morning";
    probes->selective = words[299];
    return probes;
  }();
  return *kProbes;
}

// At least 1, since post() divides by it. The shared tables are built here, so the first post does
// not pay for them.
PostGenerator::PostGenerator(uint64_t num_posts) : num_posts_(std::max<uint64_t>(num_posts, 1)) {
  vocabulary();
  probe_words();
}

// Depends only on the index and the corpus size, so posts can be generated in any order. The index
// should stay below the size, or the time runs past the ten years.
GeneratedPost PostGenerator::post(uint64_t index) const {
  Rng rng(index);
  // The share of the ten years each post gets: 315,532 ms, about five minutes, for a million
  // posts. The minimum of 1 keeps below() from dividing by zero in a huge corpus.
  const int64_t step = std::max<int64_t>(kSpanMillis / int64_t(num_posts_), 1);
  // The random part stays under one step, so times never go backwards as the index grows. Post
  // 100,000 of a million falls early on 1 January 2015.
  const int64_t millis = kFirstMillis + step * int64_t(index) + int64_t(rng.below(uint64_t(step)));
  const vorlane::DateTime time = vorlane::DateTime::from_timestamp_millis(millis);
  return rng.chance(0.15) ? twitter_post(rng, time, millis) : mastodon_post(rng, time, millis);
}

app::Result<std::filesystem::path> post_database(uint64_t num_posts) {
  vorlane::set_log_filter("warn");
  // The count is part of the name, so databases of different sizes exist side by side.
  const fs::path dir = bench_dir() / ("posts-" + std::to_string(num_posts));
  APP_TRY_ASSIGN_CTX(
      const fs::path built,
      stamped_folder(dir, stamp_text("posts " + std::to_string(num_posts)),
                     [num_posts](const fs::path& d) { return build_database(d, num_posts); }),
      "failed to prepare the post database");
  // Opens the folder once, whether new or reused, so one that cannot be opened is reported here
  // and not in the middle of a benchmark.
  APP_TRY_CTX(app::Database::open(built, true), "failed to open the post database");
  return built;
}

// Returns a bare index, not a database. Both numbers go into the folder name and the stamp, as in
// "segments-8x50000", so each shape is built once and kept apart.
app::Result<std::filesystem::path> segmented_index(uint32_t num_segments,
                                                   uint64_t posts_per_segment) {
  vorlane::set_log_filter("warn");
  const std::string what = std::to_string(num_segments) + "x" + std::to_string(posts_per_segment);
  return stamped_folder(
      bench_dir() / ("segments-" + what), stamp_text("segments " + what),
      [=](const fs::path& d) { return build_segments(d, num_segments, posts_per_segment); });
}

}  // namespace bench_support
