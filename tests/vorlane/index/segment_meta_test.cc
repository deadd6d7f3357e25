/*
 * Checks the file names and document counts that a SegmentMeta derives from its id, max_doc and
 * deletes, and how an inventory follows metas for as long as they are held.
 */
#include "vorlane/index/segment_meta.h"

#include "support/test_support.h"

namespace vorlane {
namespace {

const SegmentId kId =
    SegmentId::from_bytes({0xaa, 0, 0, 0, 0, 0, 0x40, 0, 0x80, 0, 0, 0, 0, 0, 0, 0x01});
// The same 16 bytes as kId in hex, which is the stem of each file name below.
constexpr const char* kHex = "aa000000000040008000000000000001";

TEST(SegmentMetaTest, ComponentFileNames) {
  auto inventory = SegmentMetaInventory::create();
  const SegmentMeta meta = inventory->new_segment_meta(kId, 10);
  const std::string hex = kHex;
  EXPECT_EQ(meta.relative_path(SegmentComponent::kPostings), hex + ".idx");
  // Without deletes the name uses opstamp 0, and with_delete_meta(3, 42) turns it into ".42.del".
  EXPECT_EQ(meta.relative_path(SegmentComponent::kDelete), hex + ".0.del");
  EXPECT_EQ(
      meta.list_files(),
      (std::set<std::string>{hex + ".idx", hex + ".pos", hex + ".fast", hex + ".fieldnorm",
                             hex + ".term", hex + ".store", hex + ".store.temp", hex + ".0.del"}));

  // Changes what this existing meta lists: eight files become seven.
  meta.untrack_temp_docstore();
  EXPECT_FALSE(meta.list_files().contains(hex + ".store.temp"));
  EXPECT_EQ(meta.list_files().size(), 7u);

  const SegmentMeta deleted = meta.with_delete_meta(3, 42);
  EXPECT_EQ(deleted.relative_path(SegmentComponent::kDelete), hex + ".42.del");
  // 10 documents less 3 deleted. The original meta keeps its own state, as the last check shows.
  EXPECT_EQ(deleted.num_docs(), 7u);
  EXPECT_EQ(deleted.delete_opstamp(), std::optional<Opstamp>(42));
  EXPECT_TRUE(deleted.has_deletes());
  EXPECT_FALSE(meta.has_deletes());
}

TEST(SegmentMetaTest, MetasReadFromDiskDoNotTrackTheTemporaryStore) {
  auto inventory = SegmentMetaInventory::create();
  const SegmentMeta loaded = inventory->track(kId, 5, DeleteMeta{1, 9});
  EXPECT_FALSE(loaded.list_files().contains(std::string(kHex) + ".store.temp"));
  EXPECT_EQ(loaded.num_docs(), 4u);
}

TEST(SegmentMetaTest, InventoryListsOnlyMetasStillHeld) {
  auto inventory = SegmentMetaInventory::create();
  const SegmentMeta kept = inventory->new_segment_meta(SegmentId::generate_random(), 0);
  { const SegmentMeta dropped = inventory->new_segment_meta(SegmentId::generate_random(), 0); }
  // Makes a second meta with the same id, not an update of `kept`, so the inventory lists both.
  const SegmentMeta grown = kept.with_max_doc(17);

  std::vector<SegmentMeta> all = inventory->all();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].id(), kept.id());
  EXPECT_EQ(all[0].max_doc(), 0u);
  EXPECT_EQ(all[1].id(), kept.id());
  EXPECT_EQ(all[1].max_doc(), 17u);
  // The returned metas are handles too and would keep the entries alive, so they're released
  // before the last count.
  all.clear();

  { const SegmentMeta copy = grown; }
  EXPECT_EQ(inventory->all().size(), 2u) << "a copy going away leaves the meta alive";
}

}  // namespace
}  // namespace vorlane
