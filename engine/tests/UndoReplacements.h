// Puts the sources back where the single scan reported its replacements, so
// tests and fuzzers can check that nothing else of the text was touched.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "addrconv/tables.h"
#include "scan/single_scan.h"

namespace addrconv::testing {

// The text that `output` was converted from, or nullopt when the output does
// not hold each reported replacement where the spans put it.
std::optional<std::string> UndoReplacements(std::string_view output,
                                            const std::vector<internal::ReplacementSpan>& spans,
                                            const ConversionTables& tables);

}  // namespace addrconv::testing
