// A deterministic table of addresses as an export would write it, for
// measuring the records reader and the filter on CSV and TSV.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "addrconv/encoding.h"

namespace addrconv::bench {

// A header row and `rows` records of six columns (id, name, address, phone,
// date, note), the address third, in UTF-8 (with a byte-order mark) or Big5,
// every record ending in "\r\n". For CSV, about one address in four is
// quoted (some of those hold a comma or a doubled quote), names with a comma
// are quoted, and one note in fifty is a quoted field holding a line break.
// For TSV nothing is quoted and fields hold no tab.
std::string TableCorpus(std::size_t rows, Encoding encoding, bool tsv = false,
                        std::uint32_t seed = 1);

}  // namespace addrconv::bench
