// A slow reading of the reading mode's rules that follows them word for word:
// the text is cut into characters from its start, every run is looked at
// with its neighbours, the rules are applied over and over until no run
// changes, and a run with a place value is looked up among every spelling of
// every number from 10 to 9999. Tests and fuzzers compare ReadAddress with it.
#pragma once

#include <string>
#include <string_view>

#include "addrconv/conversion.h"
#include "addrconv/encoding.h"

namespace addrconv::reference {

std::string ReadAddressLiterally(std::string_view text, Encoding encoding, TConvertOptions options,
                                 TraceSink* trace = nullptr);

}  // namespace addrconv::reference
