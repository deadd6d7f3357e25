/*
 * Fills an engine document field by field, each setter returning the same object so that calls can
 * be chained. The id is also kept beside the document, and the former address only there, for the
 * duplicate check. Long texts are cut before they are added, and one instant is stored in three
 * forms.
 */
#include "db/new_document.h"

#include "common/logging.h"
#include "db/schema.h"

namespace app {
namespace {

// `text` cut to at most kMaxPostText bytes, at a character boundary, with a warning when
// it is longer: indexing a text costs several times its size in memory.
std::string_view capped(std::string_view text, std::string_view field) {
  if (text.size() <= kMaxPostText) return text;
  // text[end] is the first byte to be dropped, and it exists because the text is longer than the
  // limit. If a three-byte character starts at byte 1048575, byte 1048576 is a continuation byte,
  // so end steps back to 1048575 and the whole character goes.
  size_t end = kMaxPostText;
  // Back to the start of a UTF-8 sequence: never half a character.
  while (end > 0 && (uint8_t(text[end]) & 0xC0) == 0x80)
    --end;
  log("fennrake::db")
      .warn(
          "a post's {} of {} bytes is searchable and shown up to its first {} bytes; its "
          "record keeps all of it",
          field, text.size(), end);
  return text.substr(0, end);
}

constexpr int64_t kNanosPerMicro = 1000;

// Gives each part fixed decimal places: 2023-05-17 becomes 20230000 + 500 + 17 = 20230517, so
// numeric order is date order.
uint64_t date_number(const vorlane::OffsetDateTime& t) {
  return uint64_t(t.year) * 10000 + uint64_t(t.month) * 100 + t.day;
}

// Same scheme with six places: 08:09:10 becomes 80910. The leading zero is lost, so callers must
// combine it by place value, not as text.
uint64_t time_of_day_number(const vorlane::OffsetDateTime& t) {
  return uint64_t(t.hour) * 10000 + uint64_t(t.minute) * 100 + t.second;
}

}  // namespace

NewDocument& NewDocument::id(uint64_t id) {
  id_ = id;
  doc_.add_u64(schema().id, id);
  return *this;
}

NewDocument& NewDocument::source(std::string_view text) {
  doc_.add_text(schema().source, text);
  return *this;
}

NewDocument& NewDocument::source(std::string&& text) {
  doc_.add_field_value(schema().source, vorlane::OwnedValue(std::move(text)));
  return *this;
}

NewDocument& NewDocument::source_type(uint64_t code) {
  doc_.add_u64(schema().source_type, code);
  return *this;
}

NewDocument& NewDocument::item_type(uint64_t type) {
  doc_.add_u64(schema().item_type, type);
  return *this;
}

NewDocument& NewDocument::time_utc(vorlane::DateTime instant) {
  // Floor, not truncation toward zero, so that instants before 1970 keep the
  // microsecond they fall in.
  int64_t nanos = instant.into_timestamp_nanos();
  // Division rounds toward zero, so a negative remainder needs one step down: -1500 ns gives -1
  // with remainder -500, hence -2, while -2000 ns stays -2.
  int64_t micros = nanos / kNanosPerMicro;
  if (nanos % kNanosPerMicro < 0) --micros;
  doc_.add_date(schema().time, vorlane::DateTime::from_timestamp_micros(micros));
  doc_.add_f64(schema().timef, timef(instant));
  doc_.add_u64(schema().timeu, timeu(instant));
  return *this;
}

NewDocument& NewDocument::url(std::string_view text) {
  doc_.add_text(schema().url, text);
  return *this;
}

NewDocument& NewDocument::body(std::string_view text) {
  doc_.add_text(schema().body, capped(text, "text"));
  return *this;
}

NewDocument& NewDocument::privacy(std::string_view text) {
  doc_.add_text(schema().privacy, text);
  return *this;
}

NewDocument& NewDocument::flags(std::string_view text) {
  doc_.add_text(schema().flags, text);
  return *this;
}

NewDocument& NewDocument::author(std::string_view text) {
  doc_.add_text(schema().author, text);
  return *this;
}

NewDocument& NewDocument::summary(std::string_view text) {
  doc_.add_text(schema().summary, capped(text, "summary"));
  return *this;
}

NewDocument& NewDocument::attachments(std::string_view text) {
  doc_.add_text(schema().attachments, capped(text, "attachment descriptions"));
  return *this;
}

NewDocument& NewDocument::attachment_types(std::string_view text) {
  doc_.add_text(schema().attachment_types, text);
  return *this;
}

NewDocument& NewDocument::attachment_count(uint64_t count) {
  doc_.add_u64(schema().attachment_count, count);
  return *this;
}

NewDocument& NewDocument::former_url(std::string_view text) {
  former_url_ = std::string(text);
  return *this;
}

// The view points into the document's own string, so it must not be used after the document is
// changed or taken.
std::string_view NewDocument::url() const {
  const vorlane::OwnedValue* v = doc_.get_first(schema().url);
  const std::string* s = v == nullptr ? nullptr : v->as_str();
  return s == nullptr ? std::string_view() : std::string_view(*s);
}

double timef(vorlane::DateTime instant) {
  const vorlane::OffsetDateTime t = instant.into_utc();
  // 80910 / 1000000 adds 0.08091 to the date. Doubles near 20 million are about 4e-9 apart, so
  // neighbouring seconds, 1e-6 apart, remain distinct.
  return double(date_number(t)) + double(time_of_day_number(t)) / 1000000.0;
}

uint64_t timeu(vorlane::DateTime instant) {
  const vorlane::OffsetDateTime t = instant.into_utc();
  // The date moves up nine places, six for the time and three for the milliseconds: 20230517 *
  // 10^9 + 80910 * 1000 + 123 = 20230517080910123. Four-digit years stay far below the 64-bit
  // limit.
  return date_number(t) * 1000000000ULL + time_of_day_number(t) * 1000 + t.nanosecond / 1000000;
}

}  // namespace app
