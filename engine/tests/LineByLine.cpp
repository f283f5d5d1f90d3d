/*
 * Appends each line's converted text and then its untouched terminator to one string, keeping the
 * block's order.
 */
#include "LineByLine.h"

#include "lines.h"

namespace addrconv::testing {

std::string LineByLine(const Converter& converter, std::string_view lines) {
  std::string out;
  internal::ForEachLine(lines, [&](const internal::Line& line) {
    converter.ConvertAppend(line.text, out);
    out.append(line.terminator);
  });
  return out;
}

}  // namespace addrconv::testing
