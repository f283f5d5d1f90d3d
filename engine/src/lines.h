// Where the lines of a block of text begin and end, for everything that
// converts or frames text line by line: the engine, its tests and the filter.
// Header only, with nothing but the standard library, so that any part of
// the project can include it (the isa/ folders excepted: it is portable
// inline code).
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

namespace addrconv::internal {

// One line of a block: its text, and its terminator right after it.
struct Line {
  std::string_view text;
  // "\n" or "\r\n"; empty for a last line that has no '\n'.
  std::string_view terminator;
};

// Calls `f(Line)` for each line of `block` in order. A line ends after a
// '\n'; a '\r' right before that '\n' belongs to the terminator, and any
// other '\r' to the text. Example: "a\r\nb\rc\nd" gives {"a", "\r\n"},
// {"b\rc", "\n"} and {"d", ""}; an empty block gives no line.
template <class F>
void ForEachLine(std::string_view block, F&& f) {
  std::size_t pos = 0;
  while (pos < block.size()) {
    const void* found = std::memchr(block.data() + pos, '\n', block.size() - pos);
    const std::size_t next =
        found ? static_cast<std::size_t>(static_cast<const char*>(found) - block.data()) + 1
              : block.size();
    std::size_t text_end = found ? next - 1 : next;
    if (found && text_end > pos && block[text_end - 1] == '\r') --text_end;
    f(Line{block.substr(pos, text_end - pos), block.substr(text_end, next - text_end)});
    pos = next;
  }
}

}  // namespace addrconv::internal
