/*
 * Checks that a trace with a byte budget keeps the first lines that fit and counts the rest. A
 * line costs its bytes, plus one for the line break before it unless it is the first. The tests
 * append lines by hand, then let both kinds of conversion write to a capped and an uncapped sink
 * and compare the two.
 */
#include "addrconv/capped_trace.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "addrconv/reading.h"
#include "addrconv/tables.h"

namespace addrconv {
namespace {

// Breaks go between lines and not after the last, so the size of the result is what the budget
// counts.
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
  // With budget 8, "abc" and "defgh" would need 3 + 1 + 5 = 9 bytes, so "defgh" is left out. The
  // "" after it would still fit at 4 bytes but is counted too, since what is kept has to be a
  // prefix without gaps.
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
    // The count line comes on top of the budget: it appears even where the kept lines fill the
    // budget.
    if (c.left_out != 0) shown.push_back(CappedTrace::LeftOutLine(c.left_out));
    EXPECT_EQ(trace.Text(), Joined(shown));
  }
}

TEST(CappedTraceTest, ClearStartsAFreshBudget) {
  CappedTrace trace(4);
  trace.Append("abcd");
  trace.Append("e");
  EXPECT_EQ(trace.left_out(), 1u);
  // The overflow by "e" closed the trace. Clear has to reopen it as well as drop the lines and the
  // count, or "wxyz" would be counted instead of kept.
  trace.Clear();
  trace.Append("wxyz");
  EXPECT_EQ(trace.lines(), std::vector<std::string>{"wxyz"});
  EXPECT_EQ(trace.left_out(), 0u);
  EXPECT_EQ(trace.Text(), "wxyz");
}

// ConvertText and ReadAddress hand their replacements to AppendReplacement,
// which the cap counts without building the line once past the budget: what
// it keeps must still be the start of the whole trace, as long as it fits,
// and the count the rest of it.
TEST(CappedTraceTest, KeepsTheStartOfAConversionsTrace) {
  const ConversionTables& tables = BuiltInTables(Encoding::kUtf8);
  std::string text;
  for (int i = 0; i < 3; ++i) text += SampleAddress(Encoding::kUtf8);
  const std::vector<std::pair<const char*, std::function<void(TraceSink&)>>> conversions = {
      {"literal",
       [&](TraceSink& trace) {
         ConvertText(text, tables.sources, tables.replacements, tables.non_conversion,
                     {coReplaceAll}, Encoding::kUtf8, &trace);
       }},
      {"reading", [&](TraceSink& trace) { ReadAddress(text, Encoding::kUtf8, {}, &trace); }},
  };
  for (const auto& [name, convert] : conversions) {
    SCOPED_TRACE(name);
    TraceLines full;
    convert(full);
    // A literal trace begins with the text itself and an empty line: 0 has no room for the text,
    // text.size() fits it exactly, and one byte more pays for the break before the empty line.
    for (std::size_t budget : {std::size_t{0}, text.size(), text.size() + 1, std::size_t{2000},
                               CappedTrace::kMemoBudgetBytes}) {
      SCOPED_TRACE(budget);
      CappedTrace capped(budget);
      // A conversion has to clear this line first; if it stayed, the prefix or the sum of kept and
      // left-out lines would be wrong.
      capped.Append("left over from an earlier text");
      convert(capped);
      const std::vector<std::string>& kept = capped.lines();
      ASSERT_LE(kept.size(), full.lines().size());
      EXPECT_EQ(kept,
                std::vector<std::string>(full.lines().begin(), full.lines().begin() + kept.size()));
      EXPECT_EQ(kept.size() + capped.left_out(), full.lines().size());
      if (capped.left_out() != 0) {
        // The first line left out is the one that did not fit.
        const std::size_t used = Joined(kept).size();
        EXPECT_GT(used + (kept.empty() ? 0 : 1) + full.lines()[kept.size()].size(), budget);
      }
    }
  }
}

TEST(CappedTraceTest, LeftOutLineGivesTheCount) {
  EXPECT_EQ(CappedTrace::LeftOutLine(12345), "（以下省略 12345 行）");
}

}  // namespace
}  // namespace addrconv
