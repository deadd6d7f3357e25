#include "db/collectors.h"

namespace app {

std::optional<vorlane::Column<uint64_t>> optional_u64_column(const vorlane::SegmentReader& reader,
                                                             std::string_view name) {
  auto column = reader.fast_fields().u64(name);
  if (!column.ok()) return std::nullopt;
  return std::move(column).value();
}

void SegmentCountCollector::collect(vorlane::DocId doc, vorlane::Score) {
  const uint64_t timeu = timeu_ ? timeu_->first_or_default(doc, 0) : 0;
  const uint64_t code = source_type_ ? source_type_->first_or_default(doc, 0) : 0;
  const std::pair<uint32_t, uint64_t> key{uint32_t(timeu / 1000000000ULL), code};
  if (run_count_ != 0 && key != run_key_) flush_run();
  run_key_ = key;
  ++run_count_;
}

void SegmentCountCollector::flush_run() {
  if (run_count_ != 0) counts_[run_key_] += run_count_;
  run_count_ = 0;
}

DayCodeCounts SegmentCountCollector::harvest() && {
  flush_run();
  return std::move(counts_);
}

vorlane::Result<SegmentCountCollector> DailyCount::for_segment(
    vorlane::SegmentOrdinal, const vorlane::SegmentReader& reader) const {
  return SegmentCountCollector(optional_u64_column(reader, "timeu"),
                               optional_u64_column(reader, "source_type"));
}

vorlane::Result<DayCodeCounts> DailyCount::merge_fruits(std::vector<DayCodeCounts> fruits) const {
  DayCodeCounts total;
  for (DayCodeCounts& fruit : fruits) {
    for (const auto& [key, count] : fruit)
      total[key] += count;
  }
  return total;
}

vorlane::Result<IdCollector::Child> IdCollector::for_segment(
    vorlane::SegmentOrdinal, const vorlane::SegmentReader& reader) const {
  Fruit ids;
  const auto column = optional_u64_column(reader, "id");
  if (column) {
    for (vorlane::DocId doc = 0; doc < reader.max_doc(); ++doc) {
      if (reader.is_deleted(doc)) continue;
      if (const auto id = column->first(doc)) ids.insert(*id);
    }
  }
  return Child(std::move(ids));
}

vorlane::Result<IdCollector::Fruit> IdCollector::merge_fruits(std::vector<Fruit> fruits) const {
  Fruit all;
  for (Fruit& fruit : fruits)
    all.merge(fruit);
  return all;
}

vorlane::Result<InspectCollector::Child> InspectCollector::for_segment(
    vorlane::SegmentOrdinal ord, const vorlane::SegmentReader& reader) const {
  Fruit addresses;
  addresses.reserve(reader.num_docs());
  for (vorlane::DocId doc = 0; doc < reader.max_doc(); ++doc) {
    if (!reader.is_deleted(doc)) addresses.push_back(vorlane::DocAddress{ord, doc});
  }
  return Child(std::move(addresses));
}

vorlane::Result<InspectCollector::Fruit> InspectCollector::merge_fruits(
    std::vector<Fruit> fruits) const {
  Fruit all;
  for (Fruit& fruit : fruits)
    all.insert(all.end(), fruit.begin(), fruit.end());
  return all;
}

}  // namespace app
