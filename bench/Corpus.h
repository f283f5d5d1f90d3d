// Deterministic address corpora for the benchmarks: the same seed gives the
// same bytes on every machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "addrconv/encoding.h"

namespace addrconv::bench {

// `count` addresses in the style of the sample address, one per line, each
// ending in "\n", in UTF-8 or Big5.
std::string AddressCorpus(std::size_t count, Encoding encoding, std::uint32_t seed = 1);

// One line (no terminator) of about `bytes` bytes of numerals, road names
// and non-conversion strings, in UTF-8 or Big5.
std::string NumeralLine(std::size_t bytes, Encoding encoding);

// Calls `each_line(line)` for every line of `corpus`, without its "\n".
template <typename EachLine>
void ForEachLine(std::string_view corpus, EachLine each_line) {
  while (!corpus.empty()) {
    const std::size_t end = corpus.find('\n');
    each_line(corpus.substr(0, end));
    corpus.remove_prefix(end + 1);
  }
}

}  // namespace addrconv::bench
