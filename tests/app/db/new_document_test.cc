/*
 * Checks how NewDocument collects the fields of a post: its setters append pairs of field and
 * value in call order, and time_utc turns one instant into three pairs. The free functions timef
 * and timeu compute two of those values directly, so the test compares them with the same table as
 * the stored pairs. The instants cover fractions of a second, a zone offset and a time before
 * 1970.
 */
#include "db/new_document.h"

#include <cstdint>

#include <gtest/gtest.h>

#include "vorlane/schema/date_time.h"

#include "app/input/input_test_util.h"
#include "common/date_parse.h"
#include "db/schema.h"

namespace app {
namespace {

using testing_input::number;
using testing_input::texts;

// Parses an instant of the table. Bad text is recorded as a failure and gives a default DateTime,
// so the loop can go on.
vorlane::DateTime at(std::string_view rfc3339) {
  Result<vorlane::DateTime> t = parse_rfc3339(rfc3339);
  EXPECT_TRUE(t.ok()) << rfc3339;
  return t.ok() ? *t : vorlane::DateTime();
}

// One instant and the three values expected for it. In UTC, `timef` reads as YYYYMMDD.hhmmss and
// `timeu` as YYYYMMDDhhmmss plus three digits of milliseconds: 08:09:10.123456 gives .08091 and
// 080910123. `time_micros` counts from 1970 and is negative before it.
struct TimeCase {
  const char* instant;
  double timef;
  uint64_t timeu;
  int64_t time_micros;  // the "time" value
};

// Fractions are cut, not rounded: .999999999 gives 999 milliseconds and 999999 microseconds, so
// the last second of 1999 does not spill into 2000.
const TimeCase kTimeCases[] = {
    {"2023-05-17T08:09:10Z", 20230517.08091, 20230517080910000ULL, 1684310950000000LL},
    {"2023-05-17T08:09:10.123456Z", 20230517.08091, 20230517080910123ULL, 1684310950123456LL},
    {"1999-12-31T23:59:59.999999999Z", 19991231.235959, 19991231235959999ULL, 946684799999999LL},
    {"1970-01-01T00:00:00Z", 19700101.0, 19700101000000000ULL, 0},
    // Local time is converted: the UTC day is the next one.
    {"2020-02-28T23:30:00.5-01:00", 20200229.0030, 20200229003000500ULL, 1582936200500000LL},
    // Before 1970 the microsecond is the one the instant falls in, not rounded toward 1970.
    {"1969-12-31T23:59:59.9999995Z", 19691231.235959, 19691231235959999ULL, -1LL},
};

TEST(NewDocumentTest, TimeUtcAddsTheThreeTimeFields) {
  for (const TimeCase& c : kTimeCases) {
    SCOPED_TRACE(c.instant);
    const vorlane::DateTime t = at(c.instant);
    // This comparison allows four units in the last place, because most such fractions have no
    // exact binary form.
    EXPECT_DOUBLE_EQ(timef(t), c.timef);
    EXPECT_EQ(timeu(t), c.timeu);
    NewDocument doc;
    doc.time_utc(t);
    const auto& pairs = doc.doc().field_values();
    ASSERT_EQ(pairs.size(), 3u);
    EXPECT_EQ(pairs[0].field, schema().time);
    ASSERT_NE(pairs[0].value.as_date(), nullptr);
    // The stored date is read in nanoseconds but holds whole microseconds, hence the factor. In
    // the last row -500 ns becomes -1 microsecond, that is -1000 ns; plain integer division would
    // give 0.
    EXPECT_EQ(pairs[0].value.as_date()->into_timestamp_nanos(), c.time_micros * 1000);
    EXPECT_EQ(pairs[1].field, schema().timef);
    ASSERT_NE(pairs[1].value.as_f64(), nullptr);
    EXPECT_DOUBLE_EQ(*pairs[1].value.as_f64(), c.timef);
    EXPECT_EQ(pairs[2].field, schema().timeu);
    EXPECT_EQ(number(doc, schema().timeu), c.timeu);
    // Dividing by 10^9 drops the nine digits of the time of day: 20230517080910000 leaves
    // 20230517, the whole part of timef.
    EXPECT_EQ(timeu(t) / 1000000000, uint64_t(c.timef)) << "the day of timeu and timef agree";
  }
}

TEST(NewDocumentTest, SettersAppendInCallOrderAndIdIsRemembered) {
  NewDocument doc;
  EXPECT_EQ(doc.id(), 0u);
  EXPECT_EQ(doc.url(), "");
  // The setters used here return the document, so calls chain. The second flags call must add a
  // pair, not replace the first.
  doc.id(42)
      .url("https://a/1")
      .body("b")
      .author("me")
      .summary("")
      .source("{}")
      .source_type(kSourceTypeMastodon)
      .item_type(kItemTypeBoost)
      .privacy("dm")
      .flags("boost")
      .attachments("x")
      .attachment_types("image")
      .attachment_count(2)
      .flags("again");
  EXPECT_EQ(doc.id(), 42u);
  EXPECT_EQ(doc.url(), "https://a/1");
  const FrSchema& s = schema();
  const std::vector<vorlane::Field> order = {s.id,
                                             s.url,
                                             s.body,
                                             s.author,
                                             s.summary,
                                             s.source,
                                             s.source_type,
                                             s.item_type,
                                             s.privacy,
                                             s.flags,
                                             s.attachments,
                                             s.attachment_types,
                                             s.attachment_count,
                                             s.flags};
  // The lengths must agree before the loop reads the pairs by index.
  ASSERT_EQ(doc.doc().len(), order.size());
  for (size_t i = 0; i < order.size(); ++i) {
    EXPECT_EQ(doc.doc().field_values()[i].field, order[i]) << "pair " << i;
  }
  EXPECT_EQ(texts(doc, s.flags), (std::vector<std::string>{"boost", "again"}));
  EXPECT_EQ(texts(doc, s.summary), std::vector<std::string>{""}) << "empty text is a value";
  EXPECT_EQ(number(doc, s.source_type), kSourceTypeMastodon);
  EXPECT_EQ(number(doc, s.attachment_count), 2u);
}

}  // namespace
}  // namespace app
