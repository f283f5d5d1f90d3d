// Deterministic address corpora for the benchmarks: the same seed gives the
// same bytes on every machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "addrconv/encoding.h"

namespace addrconv::bench {

// `count` addresses in the style of the sample address, one per line, each
// ending in "\n", in UTF-8 or Big5.
std::string AddressCorpus(std::size_t count, Encoding encoding, std::uint32_t seed = 1);

// One line (no terminator) of about `bytes` bytes of numerals, road names
// and non-conversion strings, in UTF-8 or Big5.
std::string NumeralLine(std::size_t bytes, Encoding encoding);

}  // namespace addrconv::bench
