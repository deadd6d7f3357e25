/*
 * Writes several sections into one file and finds them again by field and idx. build() runs
 * CompositeWrite over a VecWriter and returns the finished bytes, which tests compare literally,
 * reopen through CompositeFile or damage first. Section data comes first, then an index of starts
 * and addresses, then the index length in four bytes, so a reader has to begin at the end of the
 * file.
 */
#include "vorlane/directory/composite_file.h"

#include "support/test_support.h"

namespace vorlane {
namespace {

// Builds a composite file with the given sections (field, idx, content) in that order.
Bytes build(const std::vector<std::tuple<uint32_t, uint32_t, std::string>>& sections) {
  auto vec = std::make_unique<VecWriter>();
  // The raw pointer has to be taken before the move; composite then owns the writer, and the bytes
  // are read while composite is still in scope.
  VecWriter* sink = vec.get();
  CompositeWrite composite(std::move(vec));
  for (const auto& [field, idx, content] : sections) {
    // EXPECT rather than ASSERT, since an ASSERT cannot be used in a function that returns a
    // value.
    EXPECT_OK(composite.for_field_with_idx(Field(field), idx).write(content));
  }
  EXPECT_OK(composite.close());
  EXPECT_TRUE(sink->terminated());
  return sink->bytes();
}

TEST(CompositeFileTest, GoldenBytes) {
  // An index entry takes six bytes here, so the index length is 1 + 2 * 6 = 13. Starts are stored
  // as differences: the second section begins 3 bytes after the first.
  const Bytes file = build({{3, 0, "abc"}, {1, 0, "de"}});
  const Bytes expected = {
      'a',  'b', 'c', 'd', 'e',        // sections in opening order
      0x82,                            // two sections
      0x80, 3,   0,   0,   0,   0x80,  // start 0, field 3, idx 0
      0x83, 1,   0,   0,   0,   0x80,  // start +3, field 1, idx 0
      13,   0,   0,   0,               // index length
  };
  EXPECT_EQ(file, expected);
  EXPECT_EQ(build({}), (Bytes{0x80, 1, 0, 0, 0}));
}

TEST(CompositeFileTest, RoundTripWithEmptyAndMissingSections) {
  const FileSlice data = FileSlice::from_vector(
      build({{3, 0, "abc"}, {1, 0, ""}, {1, 1, "idx one"}, {0, 0, std::string(300, 'z')}}));
  ASSERT_OK_AND_ASSIGN(const CompositeFile file, CompositeFile::open(data));
  EXPECT_EQ(file.open_read(Field(3)).as_str(), "abc");
  EXPECT_EQ(file.open_read(Field(1)).as_str(), "");
  EXPECT_EQ(file.open_read_with_idx(Field(1), 1).as_str(), "idx one");
  EXPECT_EQ(file.open_read(Field(0)).as_str(), std::string(300, 'z'));
  // A section that was never written reads as empty, just like one written with no content; only
  // the count of sections below tells them apart.
  EXPECT_TRUE(file.open_read(Field(2)).empty());
  EXPECT_TRUE(file.open_read_with_idx(Field(3), 1).empty());
  EXPECT_EQ(file.sections().size(), 4u);

  ASSERT_OK_AND_ASSIGN(const CompositeFile none,
                       CompositeFile::open(FileSlice::from_vector(build({}))));
  EXPECT_TRUE(none.sections().empty());
}

TEST(CompositeFileTest, CorruptIndexGivesErrors) {
  // Each input breaks one rule of the index. In "start past data" the data is one byte but the
  // section starts at 2. In "truncated vint" the length 6 makes the index begin at the second
  // byte, where no byte ends the count. In "duplicate section" both entries carry field 1, idx 0.
  const struct {
    const char* name;
    Bytes file;
    const char* error;
  } cases[] = {
      {"too short", {1, 0}, "has no room for the section index length"},
      {"index longer than file", {0x80, 9, 0, 0, 0}, "section index of 9 bytes"},
      {"count too large", {0x85, 1, 0, 0, 0}, "section count 5 does not fit"},
      {"start past data", {'a', 0x81, 0x82, 0, 0, 0, 0, 0x80, 7, 0, 0, 0}, "starts past the data"},
      {"truncated vint", {0x81, 0x00, 0x00, 0, 0, 0, 0, 6, 0, 0, 0}, "Reach end of buffer"},
      {"trailing bytes", {0x80, 0x80, 2, 0, 0, 0}, "1 bytes left after the section index"},
      {"duplicate section",
       {0x82, 0x80, 1, 0, 0, 0, 0x80, 0x80, 1, 0, 0, 0, 0x80, 13, 0, 0, 0},
       "field 1 idx 0 has two sections"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(CompositeFile::open(FileSlice::from_vector(c.file)), IsErrorWith(c.error));
  }
}

TEST(CompositeFileTest, DamagedTrailersNeverReadOutside) {
  const Bytes file = build({{3, 0, "abc"}, {1, 0, "de"}, {7, 2, "fghij"}});
  for (size_t len = 0; len < file.size(); ++len) {
    const auto result =
        CompositeFile::open(FileSlice::from_vector(Bytes(file.begin(), file.begin() + len)));
    if (result.ok()) {
      for (const auto& [addr, section] : result->sections()) {
        EXPECT_LE(section.size(), len);
      }
    }
  }
  // The three contents take 10 bytes, so position 10 is the first byte of the index; flips here
  // reach the counts, starts, addresses and the trailing length.
  for (size_t pos = 10; pos < file.size(); ++pos) {
    for (uint8_t bit = 0; bit < 8; ++bit) {
      Bytes damaged = file;
      damaged[pos] ^= uint8_t(1u << bit);
      const auto result = CompositeFile::open(FileSlice::from_vector(damaged));
      if (result.ok()) {
        size_t total = 0;
        for (const auto& [addr, section] : result->sections())
          total += section.size();
        // Damaged starts may move the borders between sections, but together the sections must not
        // claim more bytes than the file has.
        EXPECT_LE(total, file.size());
      }
    }
  }
}

}  // namespace
}  // namespace vorlane
