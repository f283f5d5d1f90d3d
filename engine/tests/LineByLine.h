// ConvertLinesAppend as its contract reads, for comparing the whole-block
// scan with: one ConvertAppend per line, the terminator copied after it.
#pragma once

#include <string>
#include <string_view>

#include "addrconv/converter.h"

namespace addrconv::testing {

std::string LineByLine(const Converter& converter, std::string_view lines);

}  // namespace addrconv::testing
