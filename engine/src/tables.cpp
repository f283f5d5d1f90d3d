#include "addrconv/tables.h"

namespace addrconv {
namespace {
// Each row: the source as UTF-8, the same source in Big5, its replacement.
struct PairRow {
  std::string_view utf8;
  std::string_view big5;
  std::string_view replacement;
};
// The order is the order of the passes: 二十 before 二 and 十, the full-width
// forms before the numerals, 一 before 之, 樓 last.
constexpr PairRow kPairs[] = {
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

constexpr GuardRow kNonConversion[] = {
    {"區", "\xB0\xCF"}, {"里", "\xA8\xBD"}, {"鄉", "\xB6\x6D"},
    {"路", "\xB8\xF4"}, {"街", "\xB5\xF3"},
};

constexpr std::string_view kSampleUtf8 =
    "台北市四維區六合里２３鄰五福三路四段四弄十五巷３９號之一 六樓";
constexpr std::string_view kSampleBig5 =
    "\xA5\x78\xA5\x5F\xA5\xAB\xA5\x7C\xBA\xFB\xB0\xCF\xA4\xBB\xA6\x58\xA8\xBD\xA2\xB1\xA2\xB2\xBE"
    "\x46\xA4\xAD\xBA\xD6\xA4\x54"
    "\xB8\xF4\xA5\x7C\xAC\x71\xA5\x7C\xA7\xCB\xA4\x51\xA4\xAD\xAB\xD1\xA2\xB2\xA2\xB8\xB8\xB9\xA4"
    "\xA7\xA4\x40\x20\xA4\xBB\xBC\xD3";

ConversionTables MakeTables(bool big5) {
  ConversionTables tables;
  for (const PairRow& row : kPairs) {
    tables.sources.emplace_back(big5 ? row.big5 : row.utf8);
    tables.replacements.emplace_back(row.replacement);
  }
  for (const GuardRow& row : kNonConversion) {
    tables.non_conversion.emplace_back(big5 ? row.big5 : row.utf8);
  }
  return tables;
}

}  // namespace

const ConversionTables& BuiltInTables(Encoding encoding) {
  static const ConversionTables utf8 = MakeTables(false);
  static const ConversionTables big5 = MakeTables(true);
  return encoding == Encoding::kBig5 ? big5 : utf8;
}

std::string_view SampleAddress(Encoding encoding) {
  return encoding == Encoding::kBig5 ? kSampleBig5 : kSampleUtf8;
}

}  // namespace addrconv
