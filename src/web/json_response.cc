#include "web/json_response.h"

#include <cmath>
#include <cstdio>

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include "vorlane/core/log.h"
#include "vorlane/schema/document.h"

#include "common/json.h"
#include "common/logging.h"
#include "common/text.h"
#include "db/schema.h"

namespace app {
namespace {

using Writer = rapidjson::PrettyWriter<rapidjson::StringBuffer>;

// Records nested deeper than this are written compactly inside the pretty answer: the
// indentation of each level would otherwise make the answer grow with the square of the
// depth.
constexpr size_t kMaxPrettyDepth = 64;

spdlog::logger& web_log() {
  return log("fennrake::web");
}

struct JsonOut {
  JsonOut() : writer(buffer) { writer.SetIndent(' ', 2); }
  std::string text() const { return std::string(buffer.GetString(), buffer.GetSize()); }

  rapidjson::StringBuffer buffer;
  Writer writer;
};

void write_string(Writer& w, std::string_view text) {
  if (is_valid_utf8(text)) {
    w.String(text.data(), rapidjson::SizeType(text.size()));
  } else {
    const std::string fixed = lossy_utf8(text);
    w.String(fixed.data(), rapidjson::SizeType(fixed.size()));
  }
}

void write_key(Writer& w, std::string_view key) {
  w.Key(key.data(), rapidjson::SizeType(key.size()));
}

void write_double(Writer& w, double v) {
  if (std::isfinite(v)) {
    w.Double(v);
  } else {
    w.Null();
  }
}

// A stored value as plain JSON: texts as strings, numbers as numbers, dates as RFC 3339,
// anything else as null.
void write_plain(Writer& w, const vorlane::OwnedValue* value) {
  if (value == nullptr) {
    w.Null();
  } else if (const std::string* s = value->as_str()) {
    write_string(w, *s);
  } else if (const vorlane::PreTokenizedString* p = value->as_pre_tokenized()) {
    write_string(w, p->text);
  } else if (const uint64_t* u = value->as_u64()) {
    w.Uint64(*u);
  } else if (const int64_t* i = value->as_i64()) {
    w.Int64(*i);
  } else if (const double* d = value->as_f64()) {
    write_double(w, *d);
  } else if (const vorlane::DateTime* t = value->as_date()) {
    write_string(w, rfc3339_utc(*t).value_or("[failed to format time]"));
  } else {
    w.Null();
  }
}

void write_source_type(Writer& w, const vorlane::OwnedValue* value) {
  if (value == nullptr) {
    w.Null();
  } else if (const std::string* s = value->as_str()) {
    write_string(w, *s);
  } else if (const uint64_t* code = value->as_u64()) {
    if (const std::optional<std::string_view> name = source_type_name(*code)) {
      write_string(w, *name);
    } else {
      w.Null();
    }
  } else {
    w.Null();
  }
}

// The archived record, as the JSON value it holds.
void write_embedded_json(Writer& w, const vorlane::OwnedValue* value) {
  const std::string* text = value == nullptr ? nullptr : value->as_str();
  if (text == nullptr) {
    w.Null();
    return;
  }
  Result<std::unique_ptr<JsonDocument>> parsed = JsonDocument::parse(*text);
  if (!parsed.ok()) {
    web_log().warn("failed to parse source: {} in {}", parsed.error().message(),
                   vorlane::quoted(*text));
    write_string(w, *text);
    return;
  }
  const rapidjson::Value& root = (*parsed)->root();
  if (json_nesting_depth(root) > kMaxPrettyDepth) {
    const std::string compact = to_compact_json(root);
    w.RawValue(compact.data(), compact.size(), root.GetType());
  } else {
    write_json_value(root, w);
  }
}

void write_post(Writer& w, const vorlane::VorlaneDocument& post) {
  const FrSchema& s = schema();
  w.StartObject();
  write_key(w, "url");
  write_plain(w, post.get_first(s.url));
  write_key(w, "body");
  write_plain(w, post.get_first(s.body));
  write_key(w, "attachment_count");
  write_plain(w, post.get_first(s.attachment_count));
  write_key(w, "attachments");
  write_plain(w, post.get_first(s.attachments));
  write_key(w, "source_type");
  write_source_type(w, post.get_first(s.source_type));
  write_key(w, "source");
  write_embedded_json(w, post.get_first(s.source));
  write_key(w, "time");
  write_plain(w, post.get_first(s.time));
  write_key(w, "timef");
  write_plain(w, post.get_first(s.timef));
  write_key(w, "privacy");
  write_plain(w, post.get_first(s.privacy));
  write_key(w, "summary");
  write_plain(w, post.get_first(s.summary));
  w.EndObject();
}

}  // namespace

std::optional<std::string> rfc3339_utc(vorlane::DateTime time) {
  const vorlane::OffsetDateTime t = time.into_utc();
  if (t.year < 0 || t.year > 9999) return std::nullopt;
  char buf[48];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02u:%02u:%02u", t.year, unsigned(t.month),
                        unsigned(t.day), unsigned(t.hour), unsigned(t.minute), unsigned(t.second));
  std::string out(buf, size_t(n));
  if (t.nanosecond % 1'000'000 == 0 && t.nanosecond != 0) {
    n = std::snprintf(buf, sizeof buf, ".%03u", unsigned(t.nanosecond / 1'000'000));
    out.append(buf, size_t(n));
  } else if (t.nanosecond % 1'000 == 0 && t.nanosecond != 0) {
    n = std::snprintf(buf, sizeof buf, ".%06u", unsigned(t.nanosecond / 1'000));
    out.append(buf, size_t(n));
  } else if (t.nanosecond != 0) {
    n = std::snprintf(buf, sizeof buf, ".%09u", unsigned(t.nanosecond));
    out.append(buf, size_t(n));
  }
  out += 'Z';
  return out;
}

std::string search_json(const SearchPage& page, const SearchResult& result) {
  JsonOut out;
  Writer& w = out.writer;
  w.StartObject();
  write_key(w, "query");
  write_string(w, page.query);
  write_key(w, "page_size");
  w.Uint(page.page_size);
  write_key(w, "offset");
  w.Uint(page.offset);
  write_key(w, "page");
  w.Uint(page.offset / page.page_size);
  write_key(w, "n_pages");
  w.Uint64(result.total / page.page_size);
  write_key(w, "total");
  w.Uint64(result.total);
  write_key(w, "results");
  w.StartArray();
  for (const vorlane::VorlaneDocument& post : result.posts) {
    write_post(w, post);
  }
  w.EndArray();
  write_key(w, "sort");
  write_string(w, page.sort.name());
  w.EndObject();
  return out.text();
}

std::string day_counts_json(const std::vector<DayCount>& days) {
  JsonOut out;
  Writer& w = out.writer;
  w.StartArray();
  for (const DayCount& day : days) {
    w.StartObject();
    write_key(w, "time");
    w.Uint(day.day);
    write_key(w, "twitter");
    w.Uint(day.twitter);
    write_key(w, "mastodon");
    w.Uint(day.mastodon);
    w.EndObject();
  }
  w.EndArray();
  return out.text();
}

std::string status_json(const AppStatus& status) {
  JsonOut out;
  Writer& w = out.writer;
  w.StartObject();
  write_key(w, "version");
  write_string(w, status.version);
  write_key(w, "storage_location");
  write_string(w, status.storage_location);
  write_key(w, "storage_size");
  w.Uint64(status.storage_size);
  write_key(w, "import_queue");
  w.StartArray();
  for (const AppStatus::QueueEntry& entry : status.import_queue) {
    w.StartObject();
    write_key(w, "deleted_after");
    w.Bool(entry.deleted_after);
    write_key(w, "path");
    write_string(w, entry.path);
    write_key(w, "status");
    write_string(w, entry.status);
    w.EndObject();
  }
  w.EndArray();
  write_key(w, "attachments_url");
  if (status.attachments_url) {
    write_string(w, *status.attachments_url);
  } else {
    w.Null();
  }
  write_key(w, "changelog");
  write_string(w, status.changelog);
  w.EndObject();
  return out.text();
}

std::string error_json(std::string_view message) {
  JsonOut out;
  out.writer.StartObject();
  write_key(out.writer, "error");
  write_string(out.writer, message);
  out.writer.EndObject();
  return out.text();
}

}  // namespace app
