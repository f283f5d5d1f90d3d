// The built-in conversion tables and the sample address, in table order.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "addrconv/encoding.h"

namespace addrconv {

// The three lists that a conversion is given. sources[i] -> replacements[i]
// is pair i; the order of the pairs is the order of the passes.
struct ConversionTables {
  std::vector<std::string> sources;
  std::vector<std::string> replacements;
  std::vector<std::string> non_conversion;
};

// The 25 pairs that turn full-width digits, Ｏ, Chinese numerals, 之, － and 樓
// into ASCII, and the five non-conversion strings 區 里 鄉 路 街, spelled in
// `encoding`. Single-byte text has no spelling of its own for them and gets
// the UTF-8 bytes.
const ConversionTables& BuiltInTables(Encoding encoding);

// The address that the window starts with:
// 台北市四維區六合里２３鄰五福三路四段四弄十五巷３９號之一 六樓 (61 bytes in Big5).
std::string_view SampleAddress(Encoding encoding);

}  // namespace addrconv
