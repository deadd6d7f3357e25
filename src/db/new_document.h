#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "vorlane/schema/date_time.h"
#include "vorlane/schema/document.h"

namespace app {

// The text, summary and attachment descriptions of a post are searchable and stored up to
// this many bytes each (cut at a character boundary, with a warning); the post's record
// (its "source") keeps everything. No real post comes near it.
inline constexpr size_t kMaxPostText = size_t(1) << 20;

// One post under construction: an engine document in the post schema, filled field by
// field by the extractors, plus the post's id for duplicate detection. Every setter
// appends one value (setting a field twice stores two values) and returns the builder;
// nothing is checked, so a post may lack any field. Not thread-safe.
class NewDocument {
 public:
  NewDocument() = default;

  NewDocument& id(uint64_t id);  // also remembered as id()
  NewDocument& source(std::string_view text);
  // The same without a copy: a record can be as large as its post.
  NewDocument& source(std::string&& text);
  NewDocument& source(const char* text) { return source(std::string_view(text)); }
  NewDocument& source_type(uint64_t code);
  NewDocument& item_type(uint64_t type);
  // Adds "time", "timef" and "timeu" for one instant (see timef() and timeu()).
  NewDocument& time_utc(vorlane::DateTime instant);
  NewDocument& url(std::string_view text);
  NewDocument& body(std::string_view text);  // body, summary, attachments: see kMaxPostText
  NewDocument& privacy(std::string_view text);
  NewDocument& flags(std::string_view text);
  NewDocument& author(std::string_view text);
  NewDocument& summary(std::string_view text);
  NewDocument& attachments(std::string_view text);
  NewDocument& attachment_types(std::string_view text);
  NewDocument& attachment_count(uint64_t count);

  // An address an older version of the importer gave this post, so that a post without
  // an id that was stored under it is still recognised. Not stored.
  NewDocument& former_url(std::string_view text);

  // The id set last, 0 when none was set.
  uint64_t id() const { return id_; }
  // The first "url" value, or empty text when there is none.
  std::string_view url() const;
  // The former address, empty when there is none.
  const std::string& former_url() const { return former_url_; }

  const vorlane::VorlaneDocument& doc() const { return doc_; }
  vorlane::VorlaneDocument& doc() { return doc_; }
  vorlane::VorlaneDocument take_doc() && { return std::move(doc_); }

 private:
  vorlane::VorlaneDocument doc_;
  uint64_t id_ = 0;
  std::string former_url_;
};

// The instant's UTC calendar date and time of day as the number YYYYMMDD.HHMMSS
// (2023-05-17T08:09:10Z gives 20230517.08091); fractions of a second are dropped.
double timef(vorlane::DateTime instant);

// The instant in UTC as the integer YYYYMMDDHHMMSSmmm, milliseconds truncated
// (2023-05-17T08:09:10.123456Z gives 20230517080910123). Divided by 10^9 it is the day.
uint64_t timeu(vorlane::DateTime instant);

}  // namespace app
