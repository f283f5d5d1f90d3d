// The reading mode: reads the numbers of an address (neighbourhood, section,
// lane, alley, number, floor, room) into ASCII and leaves the numerals of
// place names as written, where the literal tables would rewrite both.
//
//   ReadAddress("臺北市中山區中山北路二段四十五巷十二號十樓", Encoding::kUtf8, {})
//     == "臺北市中山區中山北路2段45巷12號10F"
//
// The full contract, with worked examples, is written below ReadAddress.
#pragma once

#include <string>
#include <string_view>

#include "addrconv/conversion.h"
#include "addrconv/encoding.h"

namespace addrconv {

// Reads `text` (bytes in `encoding`). Only coAfterLastNonConversion of
// `options` counts: the front up to and including the last 區 里 鄉 路 街 is
// kept as written. With `trace`, the trace is cleared and gets the input, an
// empty line and one line per converted run: the run as written + "->" + the
// rest of the text.
std::string ReadAddress(std::string_view text, Encoding encoding, TConvertOptions options,
                        TraceSink* trace = nullptr);

}  // namespace addrconv
