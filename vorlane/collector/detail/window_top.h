#pragma once

// The window skipping of top-n searches by a scorer with window bounds (window_bounds.h).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <optional>
#include <span>
#include <vector>

#include "vorlane/collector/doc_address.h"
#include "vorlane/collector/top_n_computer.h"
#include "vorlane/collector/window_bounds.h"
#include "vorlane/core/result.h"
#include "vorlane/query/doc_set.h"
#include "vorlane/query/weight.h"
#include "vorlane/segment/segment_reader.h"

namespace vorlane::detail {

// At most this many scorers are made per segment to visit windows out of document order;
// past it, the rest of the segment is read in one forward pass (which still skips windows
// below the top). Bounds the cost when the order of the values has nothing to do with the
// document order.
inline constexpr int kMaxWindowScorers = 8;

// Collects the top of one segment into `top`. Rounds take the best remaining windows by
// bound, as many as should hold the matches still wanted (by the match density: the
// scorer's size hint at first, then what the visited windows held), and read them in
// document order; the search ends once no remaining window can beat the top's floor.
// Returns the number of alive matches of the segment when every window was read (nothing
// was skipped), else nothing.
template <typename Feature, typename SegmentScorer>
Result<std::optional<uint64_t>> collect_windows(const Weight& weight, SegmentOrdinal ord,
                                                const SegmentReader& reader,
                                                const SegmentScorer& score,
                                                const WindowBounds<Feature>& wb,
                                                TopNComputer<Feature, DocAddress>& top) {
  const uint32_t max_doc = reader.max_doc();
  const size_t num_windows = wb.bounds.size();
  const AliveBitSet* alive = reader.alive_bitset();
  ScorerPtr scorer;
  DocId consumed = 0;          // the scorer has passed every document below this one
  DocId current = kEndOfDocs;  // the scorer's document, kept to pass empty windows by
  int scorers_made = 0;
  std::optional<Feature> floor = top.floor();
  uint64_t docs_seen = 0;
  uint64_t matches_seen = 0;
  uint64_t alive_matches = 0;
  size_t windows_read = 0;

  auto below_floor = [&floor](const Feature& bound) {
    return floor && feature_less(bound, *floor);
  };
  // Positions a scorer on the first match >= begin, making a new one when the current
  // one has gone past it.
  auto scorer_at = [&](DocId begin) -> Result<void> {
    if (!scorer || consumed > begin) {
      VL_TRY_ASSIGN(scorer, weight.scorer(reader, 1.0f));
      ++scorers_made;
      consumed = 0;
    }
    if (scorer->doc() < begin) scorer->seek(begin);
    current = scorer->doc();
    return docset_status(*scorer);
  };
  auto visit = [&](size_t window) -> Result<void> {
    const DocId begin = DocId(window * wb.window_docs);
    const DocId end = DocId(std::min<uint64_t>(max_doc, uint64_t(begin) + wb.window_docs));
    ++windows_read;
    docs_seen += end - begin;
    if (scorer && consumed <= begin && current >= end) {
      // The scorer's next match lies past the window: a sparse query passes most windows
      // here, without a call into the scorer.
      consumed = end;
      return {};
    }
    VL_TRY(scorer_at(begin));
    DocId doc = current;
    for (; doc < end; doc = scorer->advance()) {
      ++matches_seen;
      if (alive == nullptr || alive->is_alive(doc)) {
        ++alive_matches;
        top.push(score(doc), DocAddress{ord, doc});
      }
    }
    current = doc;
    consumed = end;
    VL_TRY(docset_status(*scorer));
    floor = top.floor();
    return {};
  };

  VL_TRY(scorer_at(0));
  // A segment without a match (a rare word in most segments) is read whole at once.
  if (current == kEndOfDocs) return std::optional<uint64_t>(0);
  const double hinted =
      max_doc == 0 ? 1.0 : std::min(1.0, double(scorer->size_hint()) / double(max_doc));
  // How many of the `left` best windows the next round reads.
  auto round_len = [&](size_t left) {
    const double density = docs_seen == 0      ? hinted
                           : matches_seen == 0 ? 0.5 / double(docs_seen)
                                               : double(matches_seen) / double(docs_seen);
    const size_t wanted = floor ? top.top_n() : top.top_n() - top.size();
    size_t count = size_t(std::ceil(double(wanted) / std::max(density * wb.window_docs, 1e-9)));
    if (scorers_made >= kMaxWindowScorers) count = left;
    return std::clamp<size_t>(count, 1, left);
  };
  if (round_len(num_windows) == num_windows) {
    // One round takes every window: they are read in document order, unranked.
    for (size_t w = 0; w < num_windows; ++w) {
      if (current == kEndOfDocs) {
        // The scorer is done: the windows left hold no match, as if read.
        windows_read += num_windows - w;
        break;
      }
      if (!below_floor(wb.bounds[w])) VL_TRY(visit(w));
    }
  } else {
    std::vector<uint32_t> order(num_windows);
    std::iota(order.begin(), order.end(), uint32_t(0));
    std::stable_sort(order.begin(), order.end(), [&wb](uint32_t a, uint32_t b) {
      return feature_less(wb.bounds[b], wb.bounds[a]);
    });
    std::vector<uint32_t> round;
    for (size_t next = 0; next < num_windows;) {
      if (below_floor(wb.bounds[order[next]])) break;  // the windows left are no better
      const size_t count = round_len(num_windows - next);
      round.assign(order.begin() + long(next), order.begin() + long(next + count));
      next += count;
      std::sort(round.begin(), round.end());
      for (const uint32_t w : round) {
        if (!below_floor(wb.bounds[w])) VL_TRY(visit(w));
      }
    }
  }
  if (windows_read < num_windows) return std::optional<uint64_t>();
  return std::optional<uint64_t>(alive_matches);
}

// The page [offset, offset + limit) of the best documents of all segments by a scorer
// with window bounds: segments from the best bound down, each skipped when its best bound
// cannot reach the top. Gives exactly the page of an exhaustive search (equal features
// ordered by ascending address).
// `make_scorer` returns a Result<SegmentScorer> for a segment reader. With `count`, also
// counts the alive matches of all segments: as a by-product where a segment was read
// whole, through Weight::count elsewhere.
template <typename Feature, typename SegmentScorer, typename Factory>
Result<std::vector<std::pair<Feature, DocAddress>>> collect_top_by_windows(
    const Weight& weight, std::span<const SegmentReader> readers, size_t limit, size_t offset,
    const Factory& make_scorer, uint64_t* count = nullptr) {
  struct Segment {
    SegmentOrdinal ord;
    SegmentScorer scorer;
    WindowBounds<Feature> wb;
    Feature best;
  };
  std::vector<Segment> segments;
  segments.reserve(readers.size());
  TopNComputer<Feature, DocAddress> top(limit + offset);
  for (SegmentOrdinal ord = 0; ord < readers.size(); ++ord) {
    const SegmentReader& reader = readers[ord];
    if (reader.max_doc() == 0) continue;
    VL_TRY_ASSIGN(SegmentScorer scorer, make_scorer(reader));
    const WindowBounds<Feature> wb = scorer.window_bounds();
    const uint64_t expected =
        wb.window_docs == 0 ? 0
                            : (uint64_t(reader.max_doc()) + wb.window_docs - 1) / wb.window_docs;
    if (wb.bounds.size() != expected || expected == 0) {
      // No usable bounds: every match of the segment competes.
      VL_TRY_ASSIGN(ScorerPtr docs, weight.scorer(reader, 1.0f));
      const AliveBitSet* alive = reader.alive_bitset();
      for (DocId doc = docs->doc(); doc != kEndOfDocs; doc = docs->advance()) {
        if (alive == nullptr || alive->is_alive(doc)) {
          if (count != nullptr) ++*count;
          top.push(scorer(doc), DocAddress{ord, doc});
        }
      }
      VL_TRY(docset_status(*docs));
      continue;
    }
    const Feature best =
        *std::max_element(wb.bounds.begin(), wb.bounds.end(), feature_less<Feature>);
    segments.push_back(Segment{ord, std::move(scorer), wb, best});
  }
  std::stable_sort(segments.begin(), segments.end(),
                   [](const Segment& a, const Segment& b) { return feature_less(b.best, a.best); });
  bool skipping = false;  // once a segment is below the floor, so are the rest
  for (const Segment& segment : segments) {
    const SegmentReader& reader = readers[segment.ord];
    if (!skipping) {
      const std::optional<Feature> floor = top.floor();
      skipping = floor && feature_less(segment.best, *floor);
    }
    std::optional<uint64_t> matches;
    if (!skipping) {
      VL_TRY_ASSIGN(matches,
                    collect_windows(weight, segment.ord, reader, segment.scorer, segment.wb, top));
    }
    if (count == nullptr) {
      if (skipping) break;
      continue;
    }
    if (!matches) {
      VL_TRY_ASSIGN(matches, weight.count(reader));
    }
    *count += *matches;
  }
  return into_page(std::move(top), offset);
}

}  // namespace vorlane::detail
