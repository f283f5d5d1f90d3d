// A slow reading of the conversion rules that follows them word for word:
// every search starts afresh on a new copy of the remaining text, characters
// are found by walking from its start, and the non-conversion check searches
// the remaining text each time. Tests compare the engine against it.
#pragma once

#include <string>
#include <string_view>

#include "addrconv/conversion.h"

namespace addrconv::reference {

// The front that coAfterLastNonConversion keeps; empty without it.
std::string KeptFrontLiterally(std::string_view input, StringList non_conversion,
                               TConvertOptions options, Encoding encoding);

ConvertResult ConvertTextLiterally(std::string_view input, StringList sources,
                                   StringList replacements, StringList non_conversion,
                                   TConvertOptions options, Encoding encoding,
                                   TraceSink* trace = nullptr);

}  // namespace addrconv::reference
