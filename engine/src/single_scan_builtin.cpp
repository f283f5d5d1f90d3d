#include "single_scan_builtin.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "builtin_rows.h"

namespace addrconv::internal {
namespace {

// What the scan knows of a character, from its 16-bit index (a Big5
// character's two bytes, a three-byte UTF-8 character's code point): the
// byte that replaces it, or kGuard when a non-conversion string is this
// character; 0 for every other character.
constexpr std::uint8_t kGuard = 0x80;
using ClassTable = std::array<std::uint8_t, 1u << 16>;

constexpr std::uint32_t Big5Index(std::string_view c) {
  return std::uint32_t{static_cast<unsigned char>(c[0])} << 8 | static_cast<unsigned char>(c[1]);
}

constexpr std::uint32_t Utf8Index(std::string_view c) {
  return (std::uint32_t{static_cast<unsigned char>(c[0])} & 0x0F) << 12 |
         (std::uint32_t{static_cast<unsigned char>(c[1])} & 0x3F) << 6 |
         (std::uint32_t{static_cast<unsigned char>(c[2])} & 0x3F);
}

constexpr std::string_view Spelling(const PairRow& row, bool big5) {
  return big5 ? row.big5 : row.utf8;
}

// The rules below hold for these tables only: every source but the first
// is one character with a one-byte ASCII replacement, the first is 二 and
// 十 with the replacement of 二, and every non-conversion string is one
// character. Checked here so that a change to the tables cannot silently
// leave this scan behind.
constexpr bool RowsFitTheScan(bool big5) {
  const std::size_t char_size = big5 ? 2 : 3;
  const std::string_view er = Spelling(kPairRows[13], big5);
  const std::string_view shi = Spelling(kPairRows[21], big5);
  const std::string_view first = Spelling(kPairRows[0], big5);
  if (er.size() != char_size || shi.size() != char_size) return false;
  if (first.size() != 2 * char_size || first.substr(0, char_size) != er ||
      first.substr(char_size) != shi || kPairRows[0].replacement != kPairRows[13].replacement) {
    return false;
  }
  for (std::size_t i = 1; i < std::size(kPairRows); ++i) {
    const PairRow& row = kPairRows[i];
    if (Spelling(row, big5).size() != char_size || row.replacement.size() != 1) return false;
    const auto r = static_cast<unsigned char>(row.replacement[0]);
    if (r == 0 || r >= 0x80) return false;
    if (big5 && static_cast<unsigned char>(row.big5[0]) < 0xA1) return false;
    if (!big5 && (static_cast<unsigned char>(row.utf8[0]) & 0xF0) != 0xE0) return false;
    for (std::size_t j = 1; j < i; ++j) {
      if (Spelling(kPairRows[j], big5) == Spelling(row, big5)) return false;
    }
  }
  for (const GuardRow& row : kNonConversionRows) {
    if ((big5 ? row.big5 : row.utf8).size() != char_size) return false;
  }
  return true;
}
static_assert(RowsFitTheScan(false) && RowsFitTheScan(true));

constexpr ClassTable MakeClassTable(bool big5) {
  ClassTable table{};
  for (std::size_t i = 1; i < std::size(kPairRows); ++i) {
    const std::string_view c = Spelling(kPairRows[i], big5);
    table[big5 ? Big5Index(c) : Utf8Index(c)] =
        static_cast<std::uint8_t>(kPairRows[i].replacement[0]);
  }
  for (const GuardRow& row : kNonConversionRows) {
    table[big5 ? Big5Index(row.big5) : Utf8Index(row.utf8)] = kGuard;
  }
  return table;
}

constexpr ClassTable kUtf8Classes = MakeClassTable(false);
constexpr ClassTable kBig5Classes = MakeClassTable(true);
constexpr std::uint32_t kUtf8Er = Utf8Index(kPairRows[13].utf8);
constexpr std::uint32_t kUtf8Shi = Utf8Index(kPairRows[21].utf8);
constexpr std::uint32_t kBig5Er = Big5Index(kPairRows[13].big5);
constexpr std::uint32_t kBig5Shi = Big5Index(kPairRows[21].big5);

// One character (or a byte that is a character of its own) where the scan
// stands.
struct Unit {
  std::uint32_t length;  // 1, 2 (Big5) or 3 (UTF-8)
  std::uint32_t index;   // 0 unless a two- or three-byte character
  std::uint8_t klass;
};

// A three-byte UTF-8 character (1110xxxx 10xxxxxx 10xxxxxx) is a character
// wherever it stands, since no byte of it can be inside another; every other
// byte is a character of its own to the scan, as no source or non-conversion
// string holds one.
inline Unit Utf8UnitAt(const unsigned char* p) {
  const std::uint32_t w = std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16;
  const bool three = (w & 0xC0C0F0u) == 0x8080E0u;
  const std::uint32_t code = (w & 0x0Fu) << 12 | (w & 0x3F00u) >> 2 | (w >> 16 & 0x3Fu);
  const std::uint32_t index = three ? code : 0;
  return {1 + 2 * static_cast<std::uint32_t>(three), index, kUtf8Classes[index]};
}

// A lead byte followed by a trail byte is a character; any other byte is one
// of its own. Two bytes that are no pair never spell a source or a
// non-conversion string, so their class is 0 as it should be.
inline Unit Big5UnitAt(const unsigned char* p) {
  const unsigned char lead = p[0];
  const unsigned char trail = p[1];
  const bool pair = static_cast<unsigned char>(lead - 0x81) < 0x7E &&
                    (static_cast<unsigned char>(trail - 0x40) < 0x3F ||
                     static_cast<unsigned char>(trail - 0xA1) < 0x5E);
  const std::uint32_t index = std::uint32_t{lead} << 8 | trail;
  return {1 + static_cast<std::uint32_t>(pair), pair ? index : 0, kBig5Classes[index]};
}

// Converts the characters that begin before `stop`; bytes up to stop + 8 must
// be readable. The text's end reads as zero bytes, which begin no character
// and spell nothing, so a copy of the last bytes with zeros after it
// converts as the end of the text does.
//
// Each character is replaced by its byte unless a non-conversion string
// follows it; 十 after 二 is dropped besides, since 二十 (before 二 and 十 in
// the table, and replaced like 二) takes both when nothing protects the
// pair, and nothing protects it exactly when nothing protects the 十.
template <bool kBig5>
char* Run(const unsigned char* bytes, std::size_t& at, std::size_t stop, char* o,
          bool& after_er) {
  constexpr std::uint32_t kEr = kBig5 ? kBig5Er : kUtf8Er;
  constexpr std::uint32_t kShi = kBig5 ? kBig5Shi : kUtf8Shi;
  const auto unit_at = [](const unsigned char* p) { return kBig5 ? Big5UnitAt(p) : Utf8UnitAt(p); };
  // Locals, not the references: the stores through `o` may alias anything.
  std::size_t pos = at;
  bool er = after_er;
  Unit unit = unit_at(bytes + pos);
  while (pos < stop) {
    const std::size_t next_pos = pos + unit.length;
    const Unit next = unit_at(bytes + next_pos);
    const std::uint32_t replacement = unit.klass & 0x7Fu;
    const bool replace = replacement != 0 && (next.klass & kGuard) == 0;
    const bool drop = replace && er && unit.index == kShi;
    // Always store the character and then its first byte, so that which of
    // the two it is decides only how far the output moves.
    const unsigned char first = bytes[pos];
    std::memcpy(o, bytes + pos, kBig5 ? 2 : 4);
    o[0] = static_cast<char>(replace ? replacement : first);
    o += replace ? 1 - static_cast<std::size_t>(drop) : unit.length;
    er = unit.index == kEr;
    pos = next_pos;
    unit = next;
  }
  at = pos;
  after_er = er;
  return o;
}

template <bool kBig5>
char* ScanBuiltInIn(const unsigned char* text, std::size_t size, std::size_t pos, char* o) {
  constexpr std::size_t kLookAhead = 8;
  bool after_er = false;
  if (size - pos > kLookAhead) o = Run<kBig5>(text, pos, size - kLookAhead, o, after_er);
  // The last characters from a copy with zeros after it: the look-ahead and
  // what the run's last character took beyond its stop, at most 10 bytes.
  unsigned char tail[32] = {};
  const std::size_t left = size - pos;
  std::memcpy(tail, text + pos, left);
  std::size_t at = 0;
  return Run<kBig5>(tail, at, left, o, after_er);
}

}  // namespace

bool IsBuiltInTables(const ConversionTables& tables, Encoding encoding) {
  if (encoding != Encoding::kUtf8 && encoding != Encoding::kBig5) return false;
  const bool big5 = encoding == Encoding::kBig5;
  if (tables.sources.size() != std::size(kPairRows) ||
      tables.replacements.size() != std::size(kPairRows) ||
      tables.non_conversion.size() != std::size(kNonConversionRows)) {
    return false;
  }
  for (std::size_t i = 0; i < std::size(kPairRows); ++i) {
    if (tables.sources[i] != Spelling(kPairRows[i], big5) ||
        tables.replacements[i] != kPairRows[i].replacement) {
      return false;
    }
  }
  for (std::size_t i = 0; i < std::size(kNonConversionRows); ++i) {
    if (tables.non_conversion[i] !=
        (big5 ? kNonConversionRows[i].big5 : kNonConversionRows[i].utf8)) {
      return false;
    }
  }
  return true;
}

char* ScanBuiltIn(Encoding encoding, const unsigned char* text, std::size_t size,
                  std::size_t pos, char* o) {
  return encoding == Encoding::kBig5 ? ScanBuiltInIn<true>(text, size, pos, o)
                                     : ScanBuiltInIn<false>(text, size, pos, o);
}

}  // namespace addrconv::internal
