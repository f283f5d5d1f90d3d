// A trace destination that keeps memory bounded, for the window's memo and
// the Python package: the trace of a long text grows with the square of its
// length, so past a budget only the number of further lines is kept.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "addrconv/conversion.h"

namespace addrconv {

// Keeps trace lines in order until the next one would take the text past
// `budget_bytes` (line breaks between lines count one byte each); from then
// on every line, however short, is only counted, so what is kept is always a
// prefix of the trace.
//
//   CappedTrace trace(8);
//   trace.Append("abc"); trace.Append("def"); trace.Append("g");
//   trace.Text();  // "abc\ndef\n（以下省略 1 行）"
class CappedTrace final : public TraceSink {
 public:
  // What the memo shows: 64 MB of UTF-8, which holds the whole trace of a
  // pasted list of about 150 addresses (10,000 characters give 55 MB).
  static constexpr std::size_t kMemoBudgetBytes = 64u * 1024u * 1024u;

  explicit CappedTrace(std::size_t budget_bytes = kMemoBudgetBytes) : budget_(budget_bytes) {}

  void Clear() override;
  void Append(std::string_view line) override;
  void AppendReplacement(std::string_view source, std::string_view rest) override;

  const std::vector<std::string>& lines() const { return lines_; }
  std::size_t left_out() const { return left_out_; }

  // The kept lines joined by "\n", followed by one line giving the number of
  // lines left out when there are any. A trace of n lines gives n - 1 line
  // breaks, so two empty lines give "\n".
  std::string Text() const;

  // The closing line for `count` lines left out.
  static std::string LeftOutLine(std::size_t count);

 private:
  std::size_t budget_;
  std::size_t used_ = 0;
  std::size_t left_out_ = 0;
  std::vector<std::string> lines_;
};

}  // namespace addrconv
