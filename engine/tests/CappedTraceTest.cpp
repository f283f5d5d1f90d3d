#include "addrconv/capped_trace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace addrconv {
namespace {

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) text += (i == 0 ? "" : "\n") + lines[i];
  return text;
}

TEST(CappedTraceTest, KeepsAPrefixWithinTheBudget) {
  struct Case {
    const char* name;
    std::size_t budget;
    std::vector<std::string> appended;
    std::vector<std::string> kept;
    std::size_t left_out;
  };
  const std::vector<std::string> abc = {"abc", "def", "g"};
  const std::vector<Case> cases = {
      {"EverythingFits", 100, abc, abc, 0},
      // 3 + 1 + 3 + 1 + 1: the line breaks count.
      {"FillsTheBudgetExactly", 9, abc, abc, 0},
      {"OneByteShort", 8, abc, {"abc", "def"}, 1},
      {"AShortLineAfterAnOverflowIsNotKept", 8, {"abc", "defgh", "", "i"}, {"abc"}, 3},
      {"FirstLineAloneIsTooLong", 2, abc, {}, 3},
      {"EmptyLinesCostTheirLineBreak", 1, {"", "", ""}, {"", ""}, 1},
      {"ZeroBudgetStillKeepsAnEmptyFirstLine", 0, {"", "a"}, {""}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CappedTrace trace(c.budget);
    for (const std::string& line : c.appended) trace.Append(line);
    EXPECT_EQ(trace.lines(), c.kept);
    EXPECT_EQ(trace.left_out(), c.left_out);
    std::vector<std::string> shown = c.kept;
    if (c.left_out != 0) shown.push_back(CappedTrace::LeftOutLine(c.left_out));
    EXPECT_EQ(trace.Text(), Joined(shown));
  }
}

TEST(CappedTraceTest, ClearStartsAFreshBudget) {
  CappedTrace trace(4);
  trace.Append("abcd");
  trace.Append("e");
  EXPECT_EQ(trace.left_out(), 1u);
  trace.Clear();
  trace.Append("wxyz");
  EXPECT_EQ(trace.lines(), std::vector<std::string>{"wxyz"});
  EXPECT_EQ(trace.left_out(), 0u);
  EXPECT_EQ(trace.Text(), "wxyz");
}

TEST(CappedTraceTest, LeftOutLineGivesTheCount) {
  EXPECT_EQ(CappedTrace::LeftOutLine(12345), "（以下省略 12345 行）");
}

}  // namespace
}  // namespace addrconv
