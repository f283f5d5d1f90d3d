// The front of a text that coAfterLastNonConversion keeps unconverted; shared
// by the literal passes and the single scan so that both cut in one place.
#pragma once

#include <cstddef>
#include <string_view>

#include "addrconv/conversion.h"

namespace addrconv::internal {

// Bytes up to and including the non-conversion string whose first occurrence
// (in upper-cased copies under coIgnoreCase) starts furthest right; the
// earlier list entry wins a tie; 0 when none occurs.
std::size_t KeptFrontLength(std::string_view input, StringList non_conversion,
                            TConvertOptions options, Encoding encoding);

}  // namespace addrconv::internal
