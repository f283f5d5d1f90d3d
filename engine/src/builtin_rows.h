// The built-in tables as compile-time data, in table order: tables.cpp makes
// the ConversionTables from them, and the vector scan builds its program for
// them at compile time.
#pragma once

#include <string_view>

namespace addrconv::internal {

// Each row: the source as UTF-8, the same source in Big5, its replacement.
struct PairRow {
  std::string_view utf8;
  std::string_view big5;
  std::string_view replacement;
};
// The order is the order of the passes: 二十 before 二 and 十, the full-width
// forms before the numerals, 一 before 之, 樓 last.
inline constexpr PairRow kPairRows[] = {
    {"二十", "\xA4\x47\xA4\x51", "2"}, {"０", "\xA2\xAF", "0"}, {"１", "\xA2\xB0", "1"},
    {"２", "\xA2\xB1", "2"},           {"３", "\xA2\xB2", "3"}, {"４", "\xA2\xB3", "4"},
    {"５", "\xA2\xB4", "5"},           {"６", "\xA2\xB5", "6"}, {"７", "\xA2\xB6", "7"},
    {"８", "\xA2\xB7", "8"},           {"９", "\xA2\xB8", "9"}, {"Ｏ", "\xA2\xDD", "0"},
    {"一", "\xA4\x40", "1"},           {"二", "\xA4\x47", "2"}, {"三", "\xA4\x54", "3"},
    {"四", "\xA5\x7C", "4"},           {"五", "\xA4\xAD", "5"}, {"六", "\xA4\xBB", "6"},
    {"七", "\xA4\x43", "7"},           {"八", "\xA4\x4B", "8"}, {"九", "\xA4\x45", "9"},
    {"十", "\xA4\x51", "1"},           {"之", "\xA4\xA7", "-"}, {"－", "\xA1\xD0", "-"},
    {"樓", "\xBC\xD3", "F"},
};

struct GuardRow {
  std::string_view utf8;
  std::string_view big5;
};

inline constexpr GuardRow kNonConversionRows[] = {
    {"區", "\xB0\xCF"}, {"里", "\xA8\xBD"}, {"鄉", "\xB6\x6D"},
    {"路", "\xB8\xF4"}, {"街", "\xB5\xF3"},
};

}  // namespace addrconv::internal
