/*
 * Works out stored file names from media URLs, and from whole JSON records by collecting their
 * URLs first. Both list functions parse the record, walk to its media array and pass each URL to
 * attachment_name, which picks the naming rule by source. URLs travel as views into the parsed
 * document and become owned strings only in the finished names, so the document has to outlive
 * that step.
 */
#include "db/attachment_names.h"

#include <memory>
#include <optional>

#include "common/json.h"
#include "common/text.h"
#include "db/schema.h"

namespace app {
namespace {

// The caller must keep the returned document while it uses values or views taken from it. Callers
// read members of the root without another check, relying on the object test here.
Result<std::unique_ptr<JsonDocument>> parse_record(std::string_view line) {
  APP_TRY_ASSIGN_CTX(std::unique_ptr<JsonDocument> parsed, JsonDocument::parse(std::string(line)),
                     "failed to parse post");
  if (!parsed->root().IsObject()) return Error("post is not a JSON object");
  return parsed;
}

// Without a '?' or '#' the search gives npos, and substr then keeps the whole text.
std::string_view without_query(std::string_view url) {
  return url.substr(0, url.find_first_of("?#"));
}

// The path of an absolute URL ("https://host/a/b" -> "/a/b"); any other text unchanged.
std::string_view url_path(std::string_view url) {
  const size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) return url;
  for (const char c : url.substr(0, scheme_end)) {
    const bool scheme_char = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                             (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!scheme_char) return url;
  }
  const std::string_view rest = url.substr(scheme_end + 3);
  const size_t path = rest.find('/');
  return path == std::string_view::npos ? std::string_view() : rest.substr(path);
}

// `path` from its first segment "media_attachments" on, or nothing.
std::optional<std::string_view> from_media_folder(std::string_view path) {
  constexpr std::string_view kFolder = "media_attachments";
  // The name must fill a whole segment, so a partial match only moves the search on: in
  // "my_media_attachments/media_attachments/x" the hit at 3 follows '_' and is passed over, and
  // the one at 21 is taken.
  for (size_t at = path.find(kFolder); at != std::string_view::npos;
       at = path.find(kFolder, at + 1)) {
    const size_t end = at + kFolder.size();
    const bool starts_segment = at == 0 || path[at - 1] == '/';
    const bool ends_segment = end == path.size() || path[end] == '/';
    if (starts_segment && ends_segment) return path.substr(at);
  }
  return std::nullopt;
}

std::string twitter_name(std::string_view url, std::string_view tweet_id) {
  const std::string_view path = without_query(url);
  const size_t slash = path.rfind('/');
  const std::string_view file = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return lossy_utf8("tweet_media/" + std::string(tweet_id) + "-" + std::string(file));
}

std::string mastodon_name(std::string_view url) {
  if (const auto name = from_media_folder(url_path(without_query(url)))) {
    return lossy_utf8(*name);
  }
  // The fallback works on the original URL, so the host, query string and fragment stay in the
  // name.
  if (url.starts_with('/')) url.remove_prefix(1);
  return lossy_utf8(url);
}

// The media URLs of one element of a tweet's media array. An element without a text type
// counts as a photo, as the importer treats it.
void media_urls(const rapidjson::Value& media, std::vector<std::string_view>& out) {
  const rapidjson::Value* type = json_member(media, "type");
  const std::string_view kind =
      type != nullptr && type->IsString() ? json_string(*type) : std::string_view("photo");
  if (kind == "photo") {
    if (const std::optional<std::string_view> url = json_text(media, "media_url")) {
      out.push_back(*url);
    }
    return;
  }
  if (kind != "video" && kind != "animated_gif") return;
  const rapidjson::Value* info = json_member(media, "video_info");
  const rapidjson::Value* variants = info != nullptr ? json_member(*info, "variants") : nullptr;
  if (variants == nullptr || !variants->IsArray()) return;
  // Every variant is listed, whatever its format or bitrate, and one without a text "url" is
  // skipped.
  for (const rapidjson::Value& variant : variants->GetArray()) {
    if (const std::optional<std::string_view> url = json_text(variant, "url")) {
      out.push_back(*url);
    }
  }
}

}  // namespace

std::string attachment_name(std::string_view source, std::string_view url,
                            std::string_view tweet_id) {
  // The source must match exactly; tweet_id matters only in this branch.
  if (source == kSourceTwitter) return twitter_name(url, tweet_id);
  if (source == kSourceMastodon) return mastodon_name(url);
  return lossy_utf8(url);
}

Result<std::vector<std::string>> list_twitter_files(std::string_view line) {
  APP_TRY_ASSIGN_CTX(const std::unique_ptr<JsonDocument> json, parse_record(line),
                     "could not list attachments");
  const rapidjson::Value& tweet = json->root();
  // An "extended_entities" key wins even when it holds no media: the importer's files
  // for such a record cannot be told from its "entities" alone.
  const rapidjson::Value* entities = json_member(tweet, "extended_entities");
  if (entities == nullptr) entities = json_member(tweet, "entities");
  const rapidjson::Value* media = entities != nullptr ? json_member(*entities, "media") : nullptr;
  std::vector<std::string> names;
  // This comes before the id check, so a record without a media array succeeds with no names even
  // if it lacks "id_str", while an empty array still needs one.
  if (media == nullptr || !media->IsArray()) return names;
  const std::optional<std::string_view> id = json_text(tweet, "id_str");
  if (!id) return Error("could not list attachments (no id_str on post)");
  std::vector<std::string_view> urls;
  for (const rapidjson::Value& element : media->GetArray()) {
    media_urls(element, urls);
  }
  for (const std::string_view url : urls) {
    names.push_back(attachment_name(kSourceTwitter, url, *id));
  }
  return names;
}

Result<std::vector<std::string>> list_mastodon_files(std::string_view line) {
  APP_TRY_ASSIGN_CTX(const std::unique_ptr<JsonDocument> json, parse_record(line),
                     "could not list attachments");
  std::vector<std::string> names;
  const rapidjson::Value* attachments = json_member(json->root(), "attachment");
  if (attachments == nullptr || !attachments->IsArray()) return names;
  for (const rapidjson::Value& attachment : attachments->GetArray()) {
    // An attachment without a text "url" is skipped, so positions in the result need not match
    // those in the array.
    if (const std::optional<std::string_view> url = json_text(attachment, "url")) {
      names.push_back(attachment_name(kSourceMastodon, *url));
    }
  }
  return names;
}

}  // namespace app
