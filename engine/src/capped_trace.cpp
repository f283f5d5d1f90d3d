/*
 * Tracks the joined size of the kept lines as they arrive; the first line refused closes the list
 * until Clear.
 */
#include "addrconv/capped_trace.h"

namespace addrconv {

void CappedTrace::Clear() {
  lines_.clear();
  used_ = 0;
  left_out_ = 0;
}

void CappedTrace::Append(std::string_view line) {
  const std::size_t cost = line.size() + (lines_.empty() ? 0 : 1);
  // used_ never exceeds budget_, so the subtraction cannot wrap. With budget 8, "abc" and "def"
  // use 7, and "g" costs 2 against 1 left.
  if (left_out_ == 0 && cost <= budget_ - used_) {
    lines_.emplace_back(line);
    used_ += cost;
  } else {
    ++left_out_;
  }
}

void CappedTrace::AppendReplacement(std::string_view source, std::string_view rest) {
  // Past the budget the line is only counted, so it is never built.
  if (left_out_ != 0) {
    ++left_out_;
    return;
  }
  TraceSink::AppendReplacement(source, rest);
}

std::string CappedTrace::Text() const {
  std::string text;
  // The extra 64 covers a line break and the closing line, at most 43 bytes in UTF-8 with a
  // 20-digit count.
  text.reserve(used_ + 64);
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (i != 0) text.push_back('\n');
    text.append(lines_[i]);
  }
  if (left_out_ != 0) {
    if (!lines_.empty()) text.push_back('\n');
    text.append(LeftOutLine(left_out_));
  }
  return text;
}

std::string CappedTrace::LeftOutLine(std::size_t count) {
  return "（以下省略 " + std::to_string(count) + " 行）";
}

}  // namespace addrconv
