#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace vorlane {

// One candidate of a top-n selection: a feature (score) and a document (a segment-local
// doc id, or a DocAddress when merging segments).
template <typename Feature, typename Doc>
struct ComparableDoc {
  Feature feature;
  Doc doc;

  friend bool operator==(const ComparableDoc&, const ComparableDoc&) = default;
};

namespace detail {

// A strict order on features in which a NaN ranks below every number, so that a stray NaN
// score cannot break the selection.
template <typename Feature>
bool feature_less(const Feature& a, const Feature& b) {
  if constexpr (std::is_floating_point_v<Feature>) {
    if (std::isnan(a)) return !std::isnan(b);
    if (std::isnan(b)) return false;
  }
  return a < b;
}

}  // namespace detail

// The ranking of candidates: the larger feature first, equal features by ascending doc.
template <typename Feature, typename Doc>
bool ranks_before(const ComparableDoc<Feature, Doc>& a, const ComparableDoc<Feature, Doc>& b) {
  if (detail::feature_less(b.feature, a.feature)) return true;
  if (detail::feature_less(a.feature, b.feature)) return false;
  return a.doc < b.doc;
}

// Exact selection of the top_n best candidates in linear amortised time: candidates
// gather in a buffer of twice the wanted count; when it is full, a partial reordering
// keeps the best top_n and remembers the feature of the next best as a threshold below
// which later candidates are dropped at once. Candidates equal to the threshold stay,
// so ties are decided by doc at the end. Not thread-safe.
template <typename Feature, typename Doc>
class TopNComputer {
 public:
  using Entry = ComparableDoc<Feature, Doc>;

  explicit TopNComputer(size_t top_n) : top_n_(top_n), capacity_(2 * std::max<size_t>(top_n, 1)) {
    buffer_.reserve(capacity_);
  }

  void push(Feature feature, Doc doc) {
    if (threshold_ && detail::feature_less(feature, *threshold_)) return;
    if (buffer_.size() == capacity_) {
      const Feature next_best = truncate();
      if (!threshold_ || detail::feature_less(*threshold_, next_best)) threshold_ = next_best;
    }
    buffer_.push_back(Entry{feature, doc});
    ++accepted_;
  }

  // A feature that every one of the best top_n candidates so far reaches (none before
  // top_n were pushed): a candidate below it can no longer enter the selection, so callers
  // may skip work for such candidates. It is the feature of the last of them, refreshed
  // once top_n / 8 more candidates were accepted (amortised constant time per candidate),
  // and raises the drop threshold.
  std::optional<Feature> floor() {
    if (buffer_.size() < top_n_ || top_n_ == 0) return std::nullopt;
    if (floor_ && accepted_ - floor_accepted_ < std::max<size_t>(1, top_n_ / 8)) return floor_;
    if (buffer_.size() > top_n_) truncate();
    Feature lowest = buffer_.front().feature;
    for (const Entry& entry : buffer_) {
      if (detail::feature_less(entry.feature, lowest)) lowest = entry.feature;
    }
    threshold_ = lowest;
    floor_ = lowest;
    floor_accepted_ = accepted_;
    return floor_;
  }
  // How many of the best top_n places are taken.
  size_t size() const { return std::min(buffer_.size(), top_n_); }

  // The feature below which candidates are dropped; none until the buffer first filled.
  const std::optional<Feature>& threshold() const { return threshold_; }
  size_t top_n() const { return top_n_; }

  // The best top_n candidates, best first.
  std::vector<Entry> into_sorted_vec() && {
    if (buffer_.size() > top_n_) truncate();
    std::sort(buffer_.begin(), buffer_.end(), ranks_before<Feature, Doc>);
    return std::move(buffer_);
  }

 private:
  // Keeps the best top_n entries and returns the feature of the next best one.
  // REQUIRES: buffer_.size() > top_n_.
  Feature truncate() {
    std::nth_element(buffer_.begin(), buffer_.begin() + long(top_n_), buffer_.end(),
                     ranks_before<Feature, Doc>);
    const Feature next_best = buffer_[top_n_].feature;
    buffer_.erase(buffer_.begin() + long(top_n_), buffer_.end());
    return next_best;
  }

  size_t top_n_;
  size_t capacity_;
  std::vector<Entry> buffer_;
  std::optional<Feature> threshold_;
  std::optional<Feature> floor_;
  size_t accepted_ = 0;
  size_t floor_accepted_ = 0;
};

// The page of the best candidates from the `offset`-th on, best first.
template <typename Feature, typename Doc>
std::vector<std::pair<Feature, Doc>> into_page(TopNComputer<Feature, Doc>&& top, size_t offset) {
  std::vector<std::pair<Feature, Doc>> page;
  const std::vector<ComparableDoc<Feature, Doc>> sorted = std::move(top).into_sorted_vec();
  for (size_t i = offset; i < sorted.size(); ++i) {
    page.emplace_back(sorted[i].feature, sorted[i].doc);
  }
  return page;
}

}  // namespace vorlane
