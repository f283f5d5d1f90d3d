#include "LineByLine.h"

namespace addrconv::testing {

std::string LineByLine(const Converter& converter, std::string_view lines) {
  std::string out;
  while (!lines.empty()) {
    const std::size_t newline = lines.find('\n');
    const std::size_t next = newline == std::string_view::npos ? lines.size() : newline + 1;
    std::size_t text_end = newline == std::string_view::npos ? next : newline;
    if (newline != std::string_view::npos && text_end > 0 && lines[text_end - 1] == '\r') {
      --text_end;
    }
    converter.ConvertAppend(lines.substr(0, text_end), out);
    out.append(lines.substr(text_end, next - text_end));
    lines.remove_prefix(next);
  }
  return out;
}

}  // namespace addrconv::testing
