/*
 * Checks the text of an import's progress, from single lines up to a bar that shares the terminal
 * with log output. The plain functions turn a view of the import and a width into one line, so
 * their tests compare strings. The bar tests feed phases and progress into a bar, which draws
 * through a status line onto a fake terminal, while a hand-moved clock makes redraw times, rates
 * and remaining time exact. Most of them then replay the written bytes into screen lines and
 * compare what a user would see.
 */
#include "main/progress_bar.h"

#include <cmath>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/logging.h"
#include "main/terminal_log.h"
#include "main/terminal_text.h"

namespace app {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// A terminal of a chosen width that keeps everything written to it and can say what a
// user sees: the last state of each line after carriage returns and erases.
class FakeTerminal final : public Terminal {
 public:
  explicit FakeTerminal(size_t columns) : columns_(columns) {}
  size_t columns() override { return columns_; }
  void write(std::string_view text) override { written_ += text; }

  void resize(size_t columns) { columns_ = columns; }
  const std::string& written() const { return written_; }
  // The screen's lines: "\r" goes back to the start of the line, "\x1b[K" erases to its
  // end, "\n" starts a new one.
  std::vector<std::string> screen() const {
    // Starting with one empty line means that output ending in a newline leaves an empty last
    // string, which is why several expected screens end in "".
    std::vector<std::string> lines(1);
    size_t column = 0;
    for (size_t i = 0; i < written_.size(); ++i) {
      std::string& line = lines.back();
      if (written_.compare(i, 3, "\x1b[K") == 0) {
        // The column never exceeds the line's length, so this resize can cut a tail but never
        // pads. The loop's own increment skips the third byte of the sequence.
        line.resize(column);
        i += 2;
      } else if (written_[i] == '\r') {
        column = 0;
      } else if (written_[i] == '\n') {
        lines.emplace_back();
        column = 0;
      } else {
        // After a carriage return new bytes overwrite old ones and a longer old tail stays, so a
        // redraw that forgot to erase would show up in the result. Columns are counted in bytes
        // here, which works because the cursor moves back only to column 0.
        if (column < line.size())
          line[column] = written_[i];
        else
          line += written_[i];
        ++column;
      }
    }
    return lines;
  }

 private:
  size_t columns_;
  std::string written_;
};

// A clock the test moves by hand.
struct FakeClock {
  double now = 1000;
  ProgressBar::Clock clock() {
    // The lambda holds a pointer to this object, so the clock must outlive the bar using it and
    // stay in place; the tests declare it before the bar.
    return [this] { return now; };
  }
};

ProgressView indexing_view() {
  ProgressView view;
  view.name = "twitter-2023-01-01-abcdef0123456789.zip";
  view.phase = "indexing";
  // 0.45 of the 30 cells is 13.5, and the expected bar has 13 filled: a cell counts once it is
  // complete.
  view.fraction = 0.45;
  view.posts = 12345;
  view.rate = 617.25;
  view.seconds_left = 25;
  view.seconds = 21;
  return view;
}

TEST(ProgressLineTest, AWideTerminalShowsEverything) {
  EXPECT_EQ(progress_line(indexing_view(), 200),
            "twitter-2023-01-01-abcdef0123456789.zip  indexing "
            "[#############-----------------]   45%  12345 posts  0:25 left  617 posts/s");
}

TEST(ProgressLineTest, EveryWidthFitsAndTheLeastNeededPartsGoFirst) {
  const ProgressView view = indexing_view();
  for (size_t width = 200; width >= 1; --width) {
    SCOPED_TRACE(width);
    const std::string line = progress_line(view, width);
    // One column stays free at the right edge, except that a terminal of width 1 may still get one
    // column.
    EXPECT_LE(display_width(line), width > 1 ? width - 1 : 1);
    // The percentage stays until the very narrowest lines.
    if (width >= 20) {
      EXPECT_THAT(line, HasSubstr("45%"));
    }
  }
  // Which parts a line of a given width keeps.
  struct Case {
    size_t width;
    std::vector<std::string> shown;
    std::vector<std::string> left_out;
  };
  // As the width shrinks the rate goes first, then the time left, the post count and finally the
  // bar itself, while phase and percentage remain.
  const std::vector<Case> cases = {
      {100, {"twitter-2023", "indexing [", "45%", "12345 posts", "0:25 left", "617 posts/s"}, {}},
      {72, {"indexing [", "45%", "12345 posts", "0:25 left"}, {"posts/s"}},
      {60, {"indexing [", "45%", "12345 posts"}, {"left", "posts/s"}},
      {45, {"indexing [", "45%"}, {"12345", "left"}},
      {30, {"indexing", "45%"}, {"[", "12345"}},
  };
  for (const Case& c : cases) {
    const std::string line = progress_line(view, c.width);
    for (const std::string& part : c.shown)
      EXPECT_THAT(line, HasSubstr(part)) << c.width;
    for (const std::string& part : c.left_out)
      EXPECT_THAT(line, Not(HasSubstr(part))) << c.width;
  }
}

TEST(ProgressLineTest, NamesAreCutByColumnsAndCannotSendEscapes) {
  ProgressView view = indexing_view();
  view.name = "\x1b[31m微博-archive-with-a-long-name.zip";
  const std::string line = progress_line(view, 50);
  EXPECT_THAT(line, Not(HasSubstr("\x1b")));
  // The escape byte becomes a space and the rest of the sequence stays as harmless plain text.
  EXPECT_THAT(line, StartsWith(" [31m微博"));
  EXPECT_LE(display_width(line), 49u);
  EXPECT_THAT(line, HasSubstr("\u2026"));
}

TEST(ProgressLineTest, TimesAndEndLines) {
  EXPECT_EQ(clock_text(0), "0:00");
  EXPECT_EQ(clock_text(7.4), "0:07");
  // 754 seconds are 12 * 60 + 34; the hours field appears only once it is needed, as in the next
  // case. Fractions are dropped and negative times count as zero.
  EXPECT_EQ(clock_text(754), "12:34");
  EXPECT_EQ(clock_text(3723), "1:02:03");
  EXPECT_EQ(clock_text(-5), "0:00");
  ProgressView view = indexing_view();
  view.fraction = 1;
  // The rate is taken from the view: 12345 posts over 21 seconds would give about 587, not 617.
  EXPECT_EQ(done_line(view, 200),
            "twitter-2023-01-01-abcdef0123456789.zip  done: 12345 posts in 0:21 (617 posts/s)");
  view.phase = "committing";
  EXPECT_EQ(failed_line(view, "failed to commit: disk full\nsecond line", 200),
            "twitter-2023-01-01-abcdef0123456789.zip  failed while committing, after 12345 "
            "posts: failed to commit: disk full second line");
  EXPECT_EQ(display_width(failed_line(view, std::string(300, 'x'), 80)), 79u);
}

// A whole import as the terminal shows it: each phase drawn, redraws at most every tenth
// of a second, the rate and the time left once a second is behind, and one clean last line.
TEST(ProgressBarTest, AnImportOnAFakeTerminal) {
  FakeTerminal terminal(100);
  StatusLine line(terminal);
  FakeClock time;
  ProgressBar bar(&line, "/home/me/archives/cats.zip", time.clock());
  bar.phase(ImportPhase::kReading);
  EXPECT_THAT(terminal.screen().back(), StartsWith("cats.zip  reading [----------"));
  time.now += 0.5;
  bar.phase(ImportPhase::kIndexing);
  EXPECT_THAT(terminal.screen().back(), HasSubstr("indexing"));
  const size_t drawn = terminal.written().size();
  bar.progress(0.001f, 1);
  time.now += 0.05;
  bar.progress(0.002f, 2);  // too soon to redraw
  EXPECT_EQ(terminal.written().size(), drawn);
  time.now += 1.95;  // two seconds of indexing
  // 500 posts in two seconds give 250 posts/s, and a quarter done in two seconds leaves six for
  // the other three quarters.
  bar.progress(0.25f, 500);
  EXPECT_EQ(terminal.screen().back(),
            "cats.zip  indexing [#######-----------------------]   25%  500 posts  0:06 left  "
            "250 posts/s");
  time.now += 6;
  bar.progress(1.0f, 2000);
  bar.phase(ImportPhase::kCommitting);
  EXPECT_THAT(terminal.screen().back(), StartsWith("cats.zip  committing [####"));
  EXPECT_THAT(terminal.screen().back(), Not(HasSubstr("left")));
  bar.phase(ImportPhase::kMerging);
  time.now += 2;
  bar.finish();
  // The time covers all phases, 0.5 + 2 + 6 + 2 = 10.5 seconds shown as 0:10, but the rate is
  // still that of indexing, 2000 posts in 8 seconds.
  EXPECT_EQ(terminal.screen(),
            (std::vector<std::string>{"cats.zip  done: 2000 posts in 0:10 (250 posts/s)", ""}));
  // Nothing more after the end.
  const std::string at_end = terminal.written();
  bar.progress(1.0f, 3000);
  bar.fail("late");
  EXPECT_EQ(terminal.written(), at_end);
}

TEST(ProgressBarTest, AFailureLeavesTheErrorAndANarrowTerminalANarrowLine) {
  FakeTerminal terminal(40);
  StatusLine line(terminal);
  FakeClock time;
  ProgressBar bar(&line, "broken.zip", time.clock());
  bar.phase(ImportPhase::kReading);
  bar.phase(ImportPhase::kIndexing);
  time.now += 3;
  bar.progress(0.5f, 7);
  for (const std::string& shown : terminal.screen())
    EXPECT_LE(display_width(shown), 39u) << shown;
  // The full message fits only if the width is asked for again at this draw, not remembered from
  // the start.
  terminal.resize(120);
  bar.fail("could not read tweets.js: unexpected end of data");
  EXPECT_EQ(terminal.screen(),
            (std::vector<std::string>{"broken.zip  failed while indexing, after 7 posts: could "
                                      "not read tweets.js: unexpected end of data",
                                      ""}));
}

TEST(ProgressBarTest, WithoutATerminalNothingIsDrawn) {
  FakeClock time;
  // With no status line the bar still keeps its view up to date.
  ProgressBar bar(nullptr, "cats.zip", time.clock());
  bar.phase(ImportPhase::kIndexing);
  time.now += 2;
  bar.progress(0.5f, 10);
  EXPECT_EQ(bar.view().posts, 10u);
  EXPECT_DOUBLE_EQ(bar.view().fraction, 0.5);
  bar.finish();
}

TEST(ProgressBarTest, FractionsOnlyMoveForwardAndStayWithinTheBar) {
  FakeClock time;
  ProgressBar bar(nullptr, "cats.zip", time.clock());
  bar.phase(ImportPhase::kIndexing);
  // The steps run on one bar, so each expected value depends on those before: a smaller, negative
  // or NaN fraction leaves 0.3 standing, and 7 is capped at 1.
  const std::vector<std::pair<float, double>> steps = {
      {0.3f, 0.3}, {0.1f, 0.3}, {std::nanf(""), 0.3}, {-1.0f, 0.3}, {7.0f, 1.0}};
  for (const auto& [fraction, shown] : steps) {
    bar.progress(fraction, 0);
    EXPECT_NEAR(bar.view().fraction, shown, 1e-6) << fraction;
  }
}

// Log lines from any thread land above the bar, which is drawn again below them.
TEST(StatusLineTest, LogLinesArePrintedAboveTheBar) {
  FakeTerminal terminal(80);
  StatusLine line(terminal);
  line.show("cats.zip  indexing [###---]  50%");
  line.print_above([&] { terminal.write("a log line\n"); });
  // No empty last line here, since the redrawn bar occupies it without a newline; after finish
  // nothing is redrawn, so the next screen does end in one.
  EXPECT_EQ(terminal.screen(),
            (std::vector<std::string>{"a log line", "cats.zip  indexing [###---]  50%"}));
  line.finish("cats.zip  done");
  line.print_above([&] { terminal.write("after\n"); });
  EXPECT_EQ(terminal.screen(),
            (std::vector<std::string>{"a log line", "cats.zip  done", "after", ""}));

  // Through the logger: the line the sink writes comes between the clear and the redraw.
  FakeTerminal shown(80);
  StatusLine bar(shown);
  bar.show("the bar");
  {
    const std::shared_ptr<void> guard = log_above(bar);
    ASSERT_NE(guard, nullptr);
    log("fennrake::test").warn("a warning");
    // A redraw has the bar's text between the return and the erase, so this sequence can come only
    // from clearing the line.
    EXPECT_THAT(shown.written(), HasSubstr("\r\x1b[K"));
    EXPECT_THAT(shown.written(), testing::EndsWith("\rthe bar\x1b[K"));
  }
  const size_t before = shown.written().size();
  // The guard has gone out of scope, so log lines no longer reach this terminal.
  log("fennrake::test").warn("after the guard");
  EXPECT_EQ(shown.written().size(), before);
}

TEST(TerminalTextTest, WidthsCutsAndControlCharacters) {
  const std::vector<std::pair<std::string, size_t>> widths = {
      {"", 0}, {"abc", 3}, {"微博", 4}, {"e\u0301", 1}, {"💀x", 3}, {"\xff", 1}};
  for (const auto& [text, width] : widths)
    EXPECT_EQ(display_width(text), width) << text;
  EXPECT_EQ(fit_to_width("abcdef", 6), "abcdef");
  EXPECT_EQ(fit_to_width("abcdef", 5), "abcd\u2026");
  EXPECT_EQ(fit_to_width("微博微博", 5), "微博\u2026");
  // The ellipsis needs one column, and a second wide character would make five, so the result
  // fills just three of the four.
  EXPECT_EQ(fit_to_width("微博微博", 4), "微\u2026");
  EXPECT_EQ(fit_to_width("abc", 0), "");
  // The two bytes c2 9b encode one control character and become one space. The literal is split
  // because "d" would otherwise be read as part of the hex escape.
  EXPECT_EQ(printable("a\tb\nc\x1b[2J\x7f\xc2\x9b"
                      "d\xff"),
            "a b c [2J  d ");
}

}  // namespace
}  // namespace app
