#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "vorlane/vorlane.h"

// The program's collectors on the engine's collector protocol. All read fast fields only.
namespace app {

// (day YYYYMMDD, source-type code) and the number of matching posts, sorted by key, each
// key once.
using DayCode = std::pair<uint32_t, uint64_t>;
using DayCodeCounts = std::vector<std::pair<DayCode, uint32_t>>;

// Counts the matching live posts of one segment per day (timeu / 10^9, 0 when absent) and
// source-type code (0 when absent).
class SegmentCountCollector {
 public:
  using Fruit = DayCodeCounts;
  SegmentCountCollector(std::optional<vorlane::Column<uint64_t>> timeu,
                        std::optional<vorlane::Column<uint64_t>> source_type)
      : timeu_(std::move(timeu)), source_type_(std::move(source_type)) {}
  void collect(vorlane::DocId doc, vorlane::Score score);
  void collect_block(std::span<const vorlane::DocId> docs);
  Fruit harvest() &&;

 private:
  void count(uint64_t timeu, uint64_t code) {
    const uint32_t day = uint32_t(timeu / 1000000000ULL);
    if (day != run_day_) {
      flush_run();
      run_day_ = day;
    }
    for (Slot& slot : run_) {
      if (slot.count != 0 && slot.code != code) continue;
      slot.code = code;
      ++slot.count;
      return;
    }
    // A third code within one day's run: rare, so the run simply ends here.
    flush_run();
    run_[0] = Slot{code, 1};
  }
  void flush_run();

  // One network's count within the current run.
  struct Slot {
    uint64_t code = 0;
    uint32_t count = 0;
  };

  std::optional<vorlane::Column<uint64_t>> timeu_;
  std::optional<vorlane::Column<uint64_t>> source_type_;
  DayCodeCounts counts_;
  // Posts are mostly imported in time order, so matches come in long runs of one day, the
  // two networks interleaved: a run is counted here, per network, and added to counts_ when
  // its day ends.
  uint32_t run_day_ = 0;
  std::array<Slot, 2> run_{};
};

// Per-day counts of the matching posts of all segments.
class DailyCount {
 public:
  using Fruit = DayCodeCounts;
  using Child = SegmentCountCollector;
  vorlane::Result<Child> for_segment(vorlane::SegmentOrdinal ord,
                                     const vorlane::SegmentReader& reader) const;
  bool requires_scoring() const { return false; }
  vorlane::Result<Fruit> merge_fruits(std::vector<Fruit> fruits) const;
};

// The sum of per-segment counts, each sorted by key with each key once; the same.
DayCodeCounts merge_day_code_counts(std::span<const DayCodeCounts* const> parts);

// The u64 fast column `name` of a segment, or nothing when the segment has none.
std::optional<vorlane::Column<uint64_t>> optional_u64_column(const vorlane::SegmentReader& reader,
                                                             std::string_view name);

}  // namespace app
