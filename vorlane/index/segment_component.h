#pragma once

#include <string_view>

namespace vorlane {

// The files of one segment; each is named segment id + extension (segment_meta.h).
enum class SegmentComponent {
  kPostings,    // ".idx": postings
  kPositions,   // ".pos": positions
  kFastFields,  // ".fast": fast-field columns
  kFieldNorms,  // ".fieldnorm": field norms
  kTerms,       // ".term": term dictionaries
  kStore,       // ".store": document store
  kTempStore,   // ".store.temp": store of a segment being sorted
  kDelete,      // "." + delete opstamp + ".del": deleted-document bit set
};

inline constexpr SegmentComponent kAllSegmentComponents[] = {
    SegmentComponent::kPostings,   SegmentComponent::kPositions, SegmentComponent::kFastFields,
    SegmentComponent::kFieldNorms, SegmentComponent::kTerms,     SegmentComponent::kStore,
    SegmentComponent::kTempStore,  SegmentComponent::kDelete,
};

// The file extension with its leading dot (".del" for deletes; the opstamp goes before it).
constexpr std::string_view segment_component_extension(SegmentComponent component) {
  switch (component) {
    case SegmentComponent::kPostings:
      return ".idx";
    case SegmentComponent::kPositions:
      return ".pos";
    case SegmentComponent::kFastFields:
      return ".fast";
    case SegmentComponent::kFieldNorms:
      return ".fieldnorm";
    case SegmentComponent::kTerms:
      return ".term";
    case SegmentComponent::kStore:
      return ".store";
    case SegmentComponent::kTempStore:
      return ".store.temp";
    case SegmentComponent::kDelete:
      return ".del";
  }
  return "";
}

}  // namespace vorlane
