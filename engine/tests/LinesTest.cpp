// The line walker that the engine, its tests and the filter cut lines with.
#include "lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace addrconv {
namespace {

// The lines as "text|terminator" with the terminator's bytes spelled out.
std::vector<std::string> Lines(std::string_view block) {
  std::vector<std::string> lines;
  internal::ForEachLine(block, [&](const internal::Line& line) {
    std::string terminator;
    for (char c : line.terminator) terminator += c == '\r' ? "CR" : "LF";
    lines.push_back(std::string(line.text) + "|" + terminator);
  });
  return lines;
}

TEST(LinesTest, CutsAfterEachLineFeedAndTakesTheCarriageReturnBeforeIt) {
  struct Case {
    const char* behaviour;
    std::string block;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"an empty block has no line", "", {}},
      {"a last line without a terminator", "a\nb", {"a|LF", "b|"}},
      {"CR LF is one terminator", "a\r\nb\r\n", {"a|CRLF", "b|CRLF"}},
      {"a lone CR stays in its line", "a\rb\nc\r", {"a\rb|LF", "c\r|"}},
      {"empty lines", "\n\r\n\n", {"|LF", "|CRLF", "|LF"}},
      {"only the CR right before LF", "a\r\r\n", {"a\r|CRLF"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.behaviour);
    EXPECT_EQ(Lines(c.block), c.lines);
  }
}

// The pieces put together again are the block, and no piece holds a '\n'
// but at its end.
TEST(LinesTest, LinesJoinBackIntoTheBlock) {
  const std::string block = "\r\n\r\r\nab\n\n\rc\r\n\r";
  std::string joined;
  internal::ForEachLine(block, [&](const internal::Line& line) {
    EXPECT_EQ(line.text.find('\n'), std::string_view::npos);
    EXPECT_EQ(line.terminator.data(), line.text.data() + line.text.size());
    joined.append(line.text).append(line.terminator);
  });
  EXPECT_EQ(joined, block);
}

}  // namespace
}  // namespace addrconv
