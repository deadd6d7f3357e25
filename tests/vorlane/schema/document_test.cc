/*
 * Checks how a document hands back its field values and how a single value reveals its kind. A
 * field may repeat: get_first, get_all and iteration keep insertion order, while
 * sorted_field_values regroups the same values by field id. Values are read through pointer
 * accessors, so null stands for both an absent field and a value of a different kind.
 */
#include "vorlane/schema/document.h"

#include <gtest/gtest.h>

namespace vorlane {
namespace {

TEST(VorlaneDocumentTest, RepeatedFieldKeepsInsertionOrder) {
  const Field title(0);
  const Field count(1);
  const Field absent(2);
  VorlaneDocument doc;
  doc.add_text(title, "first");
  doc.add_u64(count, 7);
  doc.add_text(title, "second");

  ASSERT_NE(doc.get_first(title), nullptr);
  EXPECT_EQ(*doc.get_first(title)->as_str(), "first");
  const std::vector<const OwnedValue*> all = doc.get_all(title);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(*all[0]->as_str(), "first");
  EXPECT_EQ(*all[1]->as_str(), "second");
  EXPECT_EQ(doc.get_first(absent), nullptr);
  EXPECT_TRUE(doc.get_all(absent).empty());

  std::vector<uint32_t> order;
  for (const FieldValue& p : doc)
    order.push_back(p.field.field_id());
  EXPECT_EQ(order, (std::vector<uint32_t>{0, 1, 0}));
}

TEST(VorlaneDocumentTest, SortedViewGroupsByFieldStably) {
  VorlaneDocument doc;
  doc.add_u64(Field(3), 1);
  doc.add_text(Field(1), "a");
  doc.add_u64(Field(3), 2);
  doc.add_text(Field(1), "b");
  doc.add_f64(Field(0), 0.5);

  // The fields go in as 3, 1, 3, 1, 0 and come out as groups 0, 1, 3. Values inside a group keep
  // the order they were added, so field 3 yields 1 and then 2.
  const auto groups = doc.sorted_field_values();
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[0].field, Field(0));
  EXPECT_EQ(groups[1].field, Field(1));
  ASSERT_EQ(groups[1].values.size(), 2u);
  EXPECT_EQ(*groups[1].values[0]->as_str(), "a");
  EXPECT_EQ(*groups[1].values[1]->as_str(), "b");
  EXPECT_EQ(groups[2].field, Field(3));
  EXPECT_EQ(*groups[2].values[0]->as_u64(), 1u);
  EXPECT_EQ(*groups[2].values[1]->as_u64(), 2u);
}

TEST(OwnedValueTest, AccessorsAnswerOnlyTheirOwnKind) {
  const OwnedValue text("x");
  EXPECT_NE(text.as_str(), nullptr);
  EXPECT_EQ(text.as_u64(), nullptr);
  const OwnedValue flag(true);
  ASSERT_NE(flag.as_bool(), nullptr);
  EXPECT_TRUE(*flag.as_bool());
  EXPECT_EQ(flag.as_u64(), nullptr);
  EXPECT_TRUE(OwnedValue().is_null());
  // A pre-tokenized string holds text but is a kind of its own, so as_str gives null instead of
  // "t".
  EXPECT_EQ(OwnedValue(PreTokenizedString{"t", {}}).as_str(), nullptr);
  EXPECT_EQ(OwnedValue(int64_t(-1)).variant().index(), 4u) << "variant order is frozen";
}

}  // namespace
}  // namespace vorlane
