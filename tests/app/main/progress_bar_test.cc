#include "main/progress_bar.h"

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace app {
namespace {

std::string drawn(uint64_t position) {
  const uint64_t cells = position * 40 / 100;
  std::string count = std::to_string(position);
  count.insert(0, 3 - count.size(), ' ');
  return "\r[" + std::string(cells, '#') + std::string(40 - cells, '-') + "] " + count + "/100";
}

TEST(ProgressBarTest, MovesOnlyForwardAndRedrawsOnlyWhenItMoves) {
  std::ostringstream out;
  ProgressBar bar(out, 100, true);
  bar.advance_to(0);
  EXPECT_EQ(out.str(), "");
  bar.advance_to(5);
  bar.advance_to(3);
  bar.advance_to(5);
  bar.advance_to(37);
  bar.advance_to(250);
  bar.advance_to(100);
  EXPECT_EQ(bar.position(), 100u);
  bar.finish();
  EXPECT_EQ(out.str(), drawn(5) + drawn(37) + drawn(100) + "\n");
}

TEST(ProgressBarTest, AHiddenBarOrOneNeverDrawnWritesNothing) {
  std::ostringstream out;
  ProgressBar hidden(out, 100, false);
  hidden.advance_to(50);
  hidden.finish();
  EXPECT_EQ(hidden.position(), 50u);
  ProgressBar idle(out, 100, true);
  idle.finish();
  EXPECT_EQ(out.str(), "");
}

TEST(ProgressBarTest, PositionIsTheRoundedFractionWithinTheBar) {
  const std::vector<std::pair<float, uint64_t>> cases = {
      {-0.5f, 0},  {std::nanf(""), 0}, {0.0f, 0},     {0.004f, 0}, {0.006f, 1},
      {0.37f, 37}, {0.994f, 99},       {0.996f, 100}, {1.0f, 100}, {2.5f, 100},
  };
  for (const auto& [fraction, position] : cases) {
    EXPECT_EQ(bar_position(fraction, 100), position) << fraction;
  }
}

}  // namespace
}  // namespace app
