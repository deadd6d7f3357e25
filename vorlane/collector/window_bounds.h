#pragma once

#include <concepts>
#include <cstdint>
#include <span>

namespace vorlane {

// Upper bounds of a segment scorer's values per window of `window_docs` consecutive
// documents: every document d scores at most bounds[d / window_docs]. A segment scorer
// offering them (a `WindowBounds<Feature> window_bounds() const` member) lets a top-n
// search skip the windows that cannot reach its top, which makes a page ranked by a
// column that follows the document order (a date of posts added in time order) cost a
// few windows instead of every match.
template <typename Feature>
struct WindowBounds {
  uint32_t window_docs = 0;
  std::span<const Feature> bounds;
};

template <typename S, typename Feature>
concept WindowBoundedScorer = requires(const S& scorer) {
  { scorer.window_bounds() } -> std::convertible_to<WindowBounds<Feature>>;
};

}  // namespace vorlane
