// The reading mode's scan, appending to a caller's buffer so that batch work
// converts many texts without a string per text.
#pragma once

#include <string>
#include <string_view>

#include "addrconv/conversion.h"
#include "addrconv/encoding.h"
#include "isa/dispatch.h"

namespace addrconv::internal {

// Appends ReadAddress(text, encoding, options, trace) to `out`; with `trace`
// the trace is written as ReadAddress writes it.
void ReadAddressAppend(std::string_view text, Encoding encoding, TConvertOptions options,
                       std::string& out, TraceSink* trace = nullptr);

// The same on `path`, which gives the same bytes on every path: its marks
// where it has them (ScanPath::kScalar and a path this processor lacks step
// through every character).
void ReadAddressAppendOn(ScanPath path, std::string_view text, Encoding encoding,
                         TConvertOptions options, std::string& out, TraceSink* trace = nullptr);

}  // namespace addrconv::internal
