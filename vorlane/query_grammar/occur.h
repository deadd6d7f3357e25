#pragma once

#include <cstdint>
#include <string_view>

namespace vorlane {

// The role of one member of a boolean combination: the member may match (kShould), has to
// match (kMust) or must not match (kMustNot). Shared by the user-input tree of the query
// grammar and by the boolean query.
enum class Occur : uint8_t {
  kShould,
  kMust,
  kMustNot,
};

// "Should", "Must" or "MustNot", for logs and explanations.
constexpr std::string_view occur_name(Occur occur) {
  switch (occur) {
    case Occur::kShould:
      return "Should";
    case Occur::kMust:
      return "Must";
    case Occur::kMustNot:
      return "MustNot";
  }
  return "Should";
}

}  // namespace vorlane
