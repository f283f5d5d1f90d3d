/*
 * Copies the compiled-in rows into the lists a conversion takes, as one set per encoding, and
 * holds a sample address spelled in both.
 */
#include "addrconv/tables.h"

#include "builtin_rows.h"

namespace addrconv {
namespace {
constexpr std::string_view kSampleUtf8 =
    "台北市四維區六合里２３鄰五福三路四段四弄十五巷３９號之一 六樓";
constexpr std::string_view kSampleBig5 =
    "\xA5\x78\xA5\x5F\xA5\xAB\xA5\x7C\xBA\xFB\xB0\xCF\xA4\xBB\xA6\x58\xA8\xBD\xA2\xB1\xA2\xB2\xBE"
    "\x46\xA4\xAD\xBA\xD6\xA4\x54"
    "\xB8\xF4\xA5\x7C\xAC\x71\xA5\x7C\xA7\xCB\xA4\x51\xA4\xAD\xAB\xD1\xA2\xB2\xA2\xB8\xB8\xB9\xA4"
    "\xA7\xA4\x40\x20\xA4\xBB\xBC\xD3";

ConversionTables MakeTables(bool big5) {
  ConversionTables tables;
  // One row fills both lists, so sources[i] and replacements[i] stay a pair. Row order is the
  // order of the passes: with 二 and 十 before 二十, 二十五 would become 215 instead of 25.
  for (const internal::PairRow& row : internal::kPairRows) {
    tables.sources.emplace_back(big5 ? row.big5 : row.utf8);
    tables.replacements.emplace_back(row.replacement);
  }
  for (const internal::GuardRow& row : internal::kNonConversionRows) {
    tables.non_conversion.emplace_back(big5 ? row.big5 : row.utf8);
  }
  return tables;
}

}  // namespace

const ConversionTables& BuiltInTables(Encoding encoding) {
  // Both sets are built on the first call, once even when threads race, and the returned reference
  // stays valid until the program ends.
  static const ConversionTables utf8 = MakeTables(false);
  static const ConversionTables big5 = MakeTables(true);
  return encoding == Encoding::kBig5 ? big5 : utf8;
}

std::string_view SampleAddress(Encoding encoding) {
  return encoding == Encoding::kBig5 ? kSampleBig5 : kSampleUtf8;
}

}  // namespace addrconv
