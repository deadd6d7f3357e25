#include <algorithm>
#include <map>
#include <random>

#include "vorlane/core/vint.h"
#include "vorlane/indexer/byte_stream.h"
#include "vorlane/indexer/memory_arena.h"
#include "vorlane/indexer/postings_writer.h"
#include "vorlane/indexer/recorder.h"
#include "vorlane/indexer/shared_arena_hashmap.h"

#include "support/test_support.h"

namespace vorlane {
namespace {

TEST(MemoryArenaTest, AllocationThatDoesNotFitStartsANewPage) {
  MemoryArena arena;
  const ArenaAddr a = arena.allocate(MemoryArena::kPageSize - 10);
  const ArenaAddr b = arena.allocate(10);
  const ArenaAddr c = arena.allocate(11);
  EXPECT_EQ(a, 0u);
  EXPECT_EQ(b, MemoryArena::kPageSize - 10);
  EXPECT_EQ(c, 1u << 20) << "page 1, offset 0";
  EXPECT_EQ(arena.mem_usage(), 2u * MemoryArena::kPageSize);
  arena.write<uint32_t>(c, 0xDEADBEEF);
  EXPECT_EQ(arena.read<uint32_t>(c), 0xDEADBEEFu);
}

TEST(ByteStreamTest, InterleavedStreamsReadBackAcrossGrowingBlocks) {
  MemoryArena arena;
  std::mt19937 rng(1);
  std::vector<ByteStream> streams(5);
  std::vector<Bytes> expected(5);
  for (int round = 0; round < 4000; ++round) {
    const size_t s = rng() % streams.size();
    Bytes chunk(rng() % 40);
    for (uint8_t& b : chunk)
      b = uint8_t(rng());
    streams[s].write(arena, chunk);
    put_bytes(expected[s], chunk);
  }
  for (size_t s = 0; s < streams.size(); ++s) {
    Bytes out;
    streams[s].read_to_end(arena, out);
    EXPECT_EQ(out, expected[s]) << "stream " << s;
  }
  Bytes empty;
  ByteStream().read_to_end(arena, empty);
  EXPECT_TRUE(empty.empty());
}

// Numbers are encoded in place while the block has room for the longest one, through a
// buffer otherwise: either way a stream reads back as the plain encoding, also when a
// number ends a block exactly or would have crossed into the next one.
TEST(ByteStreamTest, NumbersReadBackAsTheirEncodingAcrossBlockEnds) {
  MemoryArena arena;
  std::mt19937 rng(7);
  std::vector<ByteStream> streams(3);
  std::vector<Bytes> expected(3);
  for (int round = 0; round < 20000; ++round) {
    const size_t s = rng() % streams.size();
    if (rng() % 8 == 0) {
      const Bytes chunk(rng() % 12, uint8_t(round));
      streams[s].write(arena, chunk);
      put_bytes(expected[s], chunk);
      continue;
    }
    // From one byte (below 2^7) to ten (2^63 and above).
    const uint64_t value = rng() % 4 == 0 ? ~uint64_t(0) >> (rng() % 64) : uint64_t(rng() % 300);
    streams[s].write_vint(arena, value);
    write_vint(value, expected[s]);
  }
  for (size_t s = 0; s < streams.size(); ++s) {
    Bytes out;
    streams[s].read_to_end(arena, out);
    EXPECT_EQ(out, expected[s]) << "stream " << s;
  }
}

TEST(ByteStreamTest, BlocksGrowFromEightBytesAndStopAt32K) {
  MemoryArena arena;
  ByteStream stream;
  const Bytes eight(8, 1);
  stream.write(arena, eight);
  EXPECT_EQ(stream.num_blocks, 3);
  EXPECT_EQ(stream.remaining, 0);
  stream.write(arena, Bytes{2});
  EXPECT_EQ(stream.num_blocks, 4);
  EXPECT_EQ(stream.remaining, 15);
  const Bytes big(200000, 3);
  stream.write(arena, big);
  Bytes out;
  stream.read_to_end(arena, out);
  EXPECT_EQ(out.size(), 8u + 1 + big.size());
  EXPECT_LE(stream.remaining, 32768);
}

TEST(SharedArenaHashMapTest, AgreesWithStdMapThroughManyResizes) {
  MemoryArena arena;
  SharedArenaHashMap map(8);
  std::map<std::string, uint32_t> oracle;
  std::mt19937 rng(3);
  for (uint32_t i = 0; i < 50000; ++i) {
    std::string key = "k" + std::to_string(rng() % 20000);
    if (i % 7 == 0) key += std::string(rng() % 300, 'x');
    auto [addr, inserted] = map.find_or_insert<uint32_t>(as_bytes(key), 0u, arena);
    EXPECT_EQ(inserted, oracle.count(key) == 0);
    arena.write<uint32_t>(addr, arena.read<uint32_t>(addr) + 1);
    ++oracle[key];
  }
  EXPECT_EQ(map.len(), oracle.size());
  EXPECT_LE(2 * map.len(), map.capacity());
  size_t seen = 0;
  map.for_each(arena, [&](ByteSpan key, ArenaAddr value) {
    EXPECT_EQ(arena.read<uint32_t>(value), oracle.at(std::string(as_string_view(key))));
    ++seen;
  });
  EXPECT_EQ(seen, oracle.size());
}

// A hash shared by many keys makes one long probe run: each key must still find its own
// entry, before and after the table doubles, and prefetching must change nothing.
TEST(SharedArenaHashMapTest, KeysSharingAHashStayApartThroughResizes) {
  MemoryArena arena;
  SharedArenaHashMap map(8);
  // The last hash's first probe wraps around to slot 0.
  const std::vector<uint32_t> hashes = {0, 7, 0xFFFFFFFF};
  std::map<std::string, uint32_t> oracle;
  for (uint32_t round = 0; round < 3; ++round) {
    for (uint32_t i = 0; i < 300; ++i) {
      const std::string key = "k" + std::to_string(i);
      const uint32_t hash = hashes[i % hashes.size()];
      map.prefetch_slot(hash);
      map.prefetch_entry(hash, arena);
      auto [addr, inserted] = map.find_or_insert_hashed<uint32_t>(as_bytes(key), hash, 0u, arena);
      EXPECT_EQ(inserted, round == 0) << key;
      arena.write<uint32_t>(addr, arena.read<uint32_t>(addr) + i);
      oracle[key] += i;
    }
  }
  EXPECT_EQ(map.len(), 300u);
  map.for_each(arena, [&](ByteSpan key, ArenaAddr value) {
    EXPECT_EQ(arena.read<uint32_t>(value), oracle.at(std::string(as_string_view(key))));
  });
}

TEST(SharedArenaHashMapTest, HashedLookupsMeetPlainOnes) {
  MemoryArena arena;
  SharedArenaHashMap map(8);
  const std::string long_key(SharedArenaHashMap::kMaxKeyLen + 10, 'z');
  for (const std::string& key : {std::string("a"), std::string(), long_key}) {
    auto [addr, inserted] = map.find_or_insert<uint32_t>(as_bytes(key), 5u, arena);
    EXPECT_TRUE(inserted);
    auto [again, inserted_again] = map.find_or_insert_hashed<uint32_t>(
        as_bytes(key), SharedArenaHashMap::hash_key(as_bytes(key)), 6u, arena);
    EXPECT_FALSE(inserted_again);
    EXPECT_EQ(again, addr);
  }
  // A key is filed under its first kMaxKeyLen bytes, however it is looked up.
  const std::string longer = long_key + "more";
  EXPECT_EQ(SharedArenaHashMap::hash_key(as_bytes(longer)),
            SharedArenaHashMap::hash_key(as_bytes(long_key)));
  EXPECT_FALSE(map.find_or_insert<uint32_t>(as_bytes(longer), 7u, arena).second);
  EXPECT_EQ(map.len(), 3u);
}

TEST(SharedArenaHashMapTest, InitialCapacityFollowsTheBudget) {
  const std::vector<std::pair<size_t, size_t>> cases = {
      {16000000, 524288}, {32000000, 524288}, {24579, 1024}, {49152, 1024}, {49155, 2048}};
  for (const auto& [budget, capacity] : cases) {
    ASSERT_OK_AND_ASSIGN(const size_t cap, compute_initial_table_capacity(budget));
    EXPECT_EQ(cap, capacity) << budget;
  }
  EXPECT_THAT(compute_initial_table_capacity(24578),
              IsErrorWith("per thread memory budget (=24578) is too small. Raise the memory "
                          "budget or lower the number of threads."));
}

// Feeds random documents to a recorder as the segment writer does and checks that the
// decode gives them back.
template <typename R>
void check_recorder_round_trip(bool keeps_freqs, bool keeps_positions) {
  MemoryArena arena;
  R rec;
  std::mt19937 rng(5);
  RecordedPostings expected;
  DocId doc = rng() % 3;
  for (int d = 0; d < 300; ++d) {
    if (d > 0) rec.close_doc(arena);
    rec.new_doc(doc, arena);
    RecordedDoc e{doc, 0, uint32_t(expected.positions.size()), 0};
    uint32_t pos = 0;
    const uint32_t tf = 1 + rng() % 5;
    for (uint32_t k = 0; k < tf; ++k) {
      pos += rng() % 100;
      rec.record_position(pos, arena);
      if (keeps_positions) expected.positions.push_back(pos);
    }
    e.term_freq = keeps_freqs ? tf : 0;
    e.positions_end = uint32_t(expected.positions.size());
    if (!keeps_positions) e.positions_begin = e.positions_end = 0;
    expected.docs.push_back(e);
    doc += 1 + rng() % (d % 50 == 0 ? 100000 : 10);
  }
  Bytes scratch;
  RecordedPostings out;
  rec.decode(arena, scratch, out);
  ASSERT_EQ(out.docs.size(), expected.docs.size());
  for (size_t i = 0; i < out.docs.size(); ++i) {
    EXPECT_EQ(out.docs[i].doc, expected.docs[i].doc);
    EXPECT_EQ(out.docs[i].term_freq, expected.docs[i].term_freq);
    EXPECT_EQ(out.docs[i].positions_begin, expected.docs[i].positions_begin);
    EXPECT_EQ(out.docs[i].positions_end, expected.docs[i].positions_end);
  }
  EXPECT_EQ(out.positions, expected.positions);
}

TEST(RecorderTest, DecodeGivesBackWhatWasRecorded) {
  check_recorder_round_trip<DocIdRecorder>(false, false);
  check_recorder_round_trip<TermFrequencyRecorder>(true, false);
  check_recorder_round_trip<TfAndPositionRecorder>(true, true);
}

// Every term of `ctx` with its decoded postings.
std::map<std::string, std::vector<std::pair<DocId, std::vector<uint32_t>>>> recorded(
    const IndexingContext& ctx) {
  std::map<std::string, std::vector<std::pair<DocId, std::vector<uint32_t>>>> out;
  Bytes scratch;
  for (const TermEntry& term : sorted_terms(ctx)) {
    RecordedPostings postings;
    ctx.arena.read<TfAndPositionRecorder>(term.recorder).decode(ctx.arena, scratch, postings);
    auto& docs =
        out[std::to_string(term.field.field_id()) + ":" + std::string(as_string_view(term.value))];
    for (const RecordedDoc& doc : postings.docs) {
      docs.emplace_back(doc.doc,
                        std::vector<uint32_t>(postings.positions.begin() + doc.positions_begin,
                                              postings.positions.begin() + doc.positions_end));
    }
  }
  return out;
}

// Occurrences that wait in PendingTerms, across several fills and with a word repeated
// within one run, end up as the same postings as occurrences recorded one by one.
TEST(PendingTermsTest, RecordsWhatSubscribingOneByOneWould) {
  SpecializedPostingsWriter<TfAndPositionRecorder> writers[2];
  IndexingContext direct(8);
  IndexingContext batched(8);
  std::mt19937 rng(11);
  size_t fills = 0;
  for (DocId doc = 0; doc < 100; ++doc) {
    const uint32_t num_tokens = rng() % 700;  // many documents span more than one fill
    for (uint32_t position = 0; position < num_tokens; ++position) {
      const uint32_t field = rng() % 2;
      const Bytes header = {0, 0, 0, uint8_t(field), 's'};
      const std::string word = "w" + std::to_string(rng() % (doc % 3 == 0 ? 5 : 3000));
      Bytes term = header;
      term.insert(term.end(), word.begin(), word.end());
      writers[field].subscribe(doc, position, term, direct);
      batched.pending.add(writers[field], doc, position, header, as_bytes(word));
      if (batched.pending.full()) {
        record_pending(batched);
        ++fills;
      }
    }
    if (doc % 5 == 0) record_pending(batched);  // a run may also span documents
  }
  record_pending(batched);
  EXPECT_TRUE(batched.pending.empty());
  EXPECT_GT(fills, 20u);
  EXPECT_EQ(batched.term_index.len(), direct.term_index.len());
  EXPECT_EQ(recorded(batched), recorded(direct));
}

// Terms come out of sorted_terms by field id, then by their bytes compared unsigned, a
// value before every longer one it begins. Sorted eight bytes at a time past any shared
// prefix, so the table holds values that tie on eight bytes and differ after, prefixes
// ending inside or at the end of an eight-byte step, zero bytes against the end of a
// value, 0xFF against 0x00, long values sharing most of their bytes, and random values
// over a small alphabet that meet every case at every depth.
TEST(SortedTermsTest, OrdersByFieldThenBytesAsAPlainComparisonWould) {
  std::vector<std::pair<uint32_t, std::string>> terms;
  const std::string z(1, '\0');
  for (const std::string& value :
       std::vector<std::string>{std::string(),
                                z,
                                z + z,
                                "a",
                                "a" + z,
                                "a" + z + z,
                                "abcdefg",
                                "abcdefgh",
                                "abcdefghi",
                                "abcdefgh" + z,
                                "abcdefghabcdefgh",
                                "abcdefghabcdefg",
                                "abcdefghabcdefghi",
                                "abcdefghabcdefgi",
                                "abcdefgiabcdefgh",
                                std::string("\xff"),
                                std::string("\xff\x00", 2),
                                std::string("\x7f"),
                                std::string("\x80"),
                                "https://social.example/@me/93065754344947712",
                                "https://social.example/@me/93065754344947713",
                                "https://social.example/@me/9306575434",
                                "https://social.example/@me/930657543449477120",
                                "https://social.example/@you/1"}) {
    terms.emplace_back(1, value);
    terms.emplace_back(300, value);  // a field id above one byte
  }
  const std::string shared(900, 'x');
  for (int i = 0; i < 40; ++i) {
    terms.emplace_back(2, shared + std::to_string(i * 7919 % 1000));
    terms.emplace_back(2, shared.substr(0, 880 + i));
  }
  std::mt19937 rng(5);
  const char alphabet[] = {'\0', 'a', '\xff'};
  for (int i = 0; i < 3000; ++i) {
    std::string value(rng() % 30, '\0');
    for (char& c : value)
      c = alphabet[rng() % 3];
    terms.emplace_back(rng() % 2 == 0 ? 0 : 2, value);
  }
  std::sort(terms.begin(), terms.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return std::lexicographical_compare(a.second.begin(), a.second.end(), b.second.begin(),
                                        b.second.end(),
                                        [](char x, char y) { return uint8_t(x) < uint8_t(y); });
  });
  terms.erase(std::unique(terms.begin(), terms.end()), terms.end());

  SpecializedPostingsWriter<DocIdRecorder> writer;
  IndexingContext ctx(8);
  std::vector<std::pair<uint32_t, std::string>> shuffled = terms;
  std::shuffle(shuffled.begin(), shuffled.end(), rng);
  for (const auto& [field, value] : shuffled) {
    Bytes term = {uint8_t(field >> 24), uint8_t(field >> 16), uint8_t(field >> 8), uint8_t(field),
                  's'};
    term.insert(term.end(), value.begin(), value.end());
    writer.subscribe(DocId(value.size()), 0, term, ctx);
  }
  std::vector<std::pair<uint32_t, std::string>> got;
  for (const TermEntry& term : sorted_terms(ctx)) {
    got.emplace_back(term.field.field_id(), std::string(as_string_view(term.value)));
    EXPECT_EQ(ctx.arena.read<DocIdRecorder>(term.recorder).current_doc, DocId(term.value.size()))
        << "each term keeps its own recorder";
  }
  EXPECT_EQ(got, terms);
  EXPECT_TRUE(sorted_terms(IndexingContext(8)).empty());
}

TEST(RecorderTest, FirstDocumentIsWrittenAsItsOwnId) {
  MemoryArena arena;
  TfAndPositionRecorder rec;
  rec.new_doc(300, arena);
  rec.record_position(0, arena);
  rec.close_doc(arena);
  Bytes bytes;
  rec.stream.read_to_end(arena, bytes);
  EXPECT_EQ(bytes, (Bytes{0x2C, 0x82, 0x81, 0x80}));
}

}  // namespace
}  // namespace vorlane
