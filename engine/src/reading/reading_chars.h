// The characters the reading mode knows, and a classifier for them built at
// compile time for UTF-8 and for Big5, so that a scan pays one or two table
// lookups per character.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "addrconv/encoding.h"

namespace addrconv::internal {

// What a character is to the reading. The numerals come first, so that one
// compare tells a numeral.
enum class ReadingKind : std::uint8_t {
  kOther,
  kAsciiDigit,    // 0-9
  kWideDigit,     // ０-９
  kChineseDigit,  // 一 to 九
  kZero,          // 零 〇 ○ Ｏ
  kTen,           // 十
  kHundred,       // 百
  kThousand,      // 千
  kTwenty,        // 廿
  kThirty,        // 卅
  kUnit,          // 鄰 號 室: a number part ends here (value kSignValue for 號)
  kFloor,         // 樓 Ｆ ｆ F: a number part ends here, and becomes F
  kPart,          // 段 巷 弄 衖: a number part ends here after a road or part
  kRoad,          // 路 街 道
  kJoiner,        // 之 and the dashes (value kDashValue), 、 ， , 及 至 到 ～ ~ (kListValue)
  kSpace,         // ASCII space, ideographic space
};

// The kinds other than the numerals have no digit value, so their value
// tells apart characters of one kind that act alike in most places:
// kOther with kBasementValue is Ｂ ｂ or B (a basement: it becomes B before a
// number); a kUnit with kSignValue is 號, after which a joined sub-number
// needs no unit of its own; a kFloor with kLetterValue is the ASCII F, the
// only unit of one byte; a dash joins a number's parts and becomes '-',
// a list joiner joins the items of a list or range and stays as written.
inline constexpr std::uint8_t kBasementValue = 1;
inline constexpr std::uint8_t kSignValue = 1;
inline constexpr std::uint8_t kLetterValue = 1;
inline constexpr std::uint8_t kDashValue = 0;
inline constexpr std::uint8_t kListValue = 1;

constexpr bool IsNumeral(ReadingKind kind) {
  return kind >= ReadingKind::kAsciiDigit && kind <= ReadingKind::kThirty;
}
// Characters that say "this numeral has a place value".
constexpr bool IsPlaceValue(ReadingKind kind) {
  return kind >= ReadingKind::kTen && IsNumeral(kind);
}

// One known character: its UTF-8 and Big5 spellings (big5 empty where code
// page 950 has no form for it), what it is, and its digit value.
struct ReadingChar {
  std::string_view utf8;
  std::string_view big5;
  ReadingKind kind;
  std::uint8_t value;
};

// Every character the reading knows. Two rows spell a character a second time
// in Big5: code page 950 reads A2 CC as 十 and A2 CE as 卅, as it does A4 51
// and A4 CA. Code page 950 has no form for 〇, for the dashes ‐ ‑ ‒ ― (U+2010
// to U+2012, U+2015) or for the minus sign −, so Big5 text never holds them.
inline constexpr ReadingChar kReadingChars[] = {
    {"0", "0", ReadingKind::kAsciiDigit, 0},
    {"1", "1", ReadingKind::kAsciiDigit, 1},
    {"2", "2", ReadingKind::kAsciiDigit, 2},
    {"3", "3", ReadingKind::kAsciiDigit, 3},
    {"4", "4", ReadingKind::kAsciiDigit, 4},
    {"5", "5", ReadingKind::kAsciiDigit, 5},
    {"6", "6", ReadingKind::kAsciiDigit, 6},
    {"7", "7", ReadingKind::kAsciiDigit, 7},
    {"8", "8", ReadingKind::kAsciiDigit, 8},
    {"9", "9", ReadingKind::kAsciiDigit, 9},
    {"０", "\xA2\xAF", ReadingKind::kWideDigit, 0},
    {"１", "\xA2\xB0", ReadingKind::kWideDigit, 1},
    {"２", "\xA2\xB1", ReadingKind::kWideDigit, 2},
    {"３", "\xA2\xB2", ReadingKind::kWideDigit, 3},
    {"４", "\xA2\xB3", ReadingKind::kWideDigit, 4},
    {"５", "\xA2\xB4", ReadingKind::kWideDigit, 5},
    {"６", "\xA2\xB5", ReadingKind::kWideDigit, 6},
    {"７", "\xA2\xB6", ReadingKind::kWideDigit, 7},
    {"８", "\xA2\xB7", ReadingKind::kWideDigit, 8},
    {"９", "\xA2\xB8", ReadingKind::kWideDigit, 9},
    {"一", "\xA4\x40", ReadingKind::kChineseDigit, 1},
    {"二", "\xA4\x47", ReadingKind::kChineseDigit, 2},
    {"三", "\xA4\x54", ReadingKind::kChineseDigit, 3},
    {"四", "\xA5\x7C", ReadingKind::kChineseDigit, 4},
    {"五", "\xA4\xAD", ReadingKind::kChineseDigit, 5},
    {"六", "\xA4\xBB", ReadingKind::kChineseDigit, 6},
    {"七", "\xA4\x43", ReadingKind::kChineseDigit, 7},
    {"八", "\xA4\x4B", ReadingKind::kChineseDigit, 8},
    {"九", "\xA4\x45", ReadingKind::kChineseDigit, 9},
    // The formal digits, as on cheques and in some typed lists.
    {"壹", "\xB3\xFC", ReadingKind::kChineseDigit, 1},
    {"貳", "\xB6\x4C", ReadingKind::kChineseDigit, 2},
    {"參", "\xB0\xD1", ReadingKind::kChineseDigit, 3},
    {"肆", "\xB8\x76", ReadingKind::kChineseDigit, 4},
    {"伍", "\xA5\xEE", ReadingKind::kChineseDigit, 5},
    {"陸", "\xB3\xB0", ReadingKind::kChineseDigit, 6},
    {"柒", "\xAC\x6D", ReadingKind::kChineseDigit, 7},
    {"捌", "\xAE\xC3", ReadingKind::kChineseDigit, 8},
    {"玖", "\xA8\x68", ReadingKind::kChineseDigit, 9},
    {"零", "\xB9\x73", ReadingKind::kZero, 0},
    {"〇", "", ReadingKind::kZero, 0},
    {"○", "\xA1\xB3", ReadingKind::kZero, 0},
    {"Ｏ", "\xA2\xDD", ReadingKind::kZero, 0},
    {"十", "\xA4\x51", ReadingKind::kTen, 0},
    {"十", "\xA2\xCC", ReadingKind::kTen, 0},
    {"拾", "\xAC\x42", ReadingKind::kTen, 0},
    {"百", "\xA6\xCA", ReadingKind::kHundred, 0},
    {"佰", "\xA8\xD5", ReadingKind::kHundred, 0},
    {"千", "\xA4\x64", ReadingKind::kThousand, 0},
    {"仟", "\xA5\x61", ReadingKind::kThousand, 0},
    {"廿", "\xA4\xDC", ReadingKind::kTwenty, 0},
    {"卅", "\xA4\xCA", ReadingKind::kThirty, 0},
    {"卅", "\xA2\xCE", ReadingKind::kThirty, 0},
    {"鄰", "\xBE\x46", ReadingKind::kUnit, 0},
    {"號", "\xB8\xB9", ReadingKind::kUnit, kSignValue},
    {"室", "\xAB\xC7", ReadingKind::kUnit, 0},
    {"樓", "\xBC\xD3", ReadingKind::kFloor, 0},
    {"Ｆ", "\xA2\xD4", ReadingKind::kFloor, 0},
    {"ｆ", "\xA2\xEE", ReadingKind::kFloor, 0},
    // The capital letters as typed on an ASCII keyboard (5F, B1), which
    // stay as they are; the small ones are no floor or basement there, so
    // that an ASCII text always comes back as written.
    {"F", "F", ReadingKind::kFloor, kLetterValue},
    {"Ｂ", "\xA2\xD0", ReadingKind::kOther, kBasementValue},
    {"ｂ", "\xA2\xEA", ReadingKind::kOther, kBasementValue},
    {"B", "B", ReadingKind::kOther, kBasementValue},
    {"段", "\xAC\x71", ReadingKind::kPart, 0},
    {"巷", "\xAB\xD1", ReadingKind::kPart, 0},
    {"弄", "\xA7\xCB", ReadingKind::kPart, 0},
    {"衖", "\xDB\xC1", ReadingKind::kPart, 0},
    {"路", "\xB8\xF4", ReadingKind::kRoad, 0},
    {"街", "\xB5\xF3", ReadingKind::kRoad, 0},
    {"道", "\xB9\x44", ReadingKind::kRoad, 0},
    {"之", "\xA4\xA7", ReadingKind::kJoiner, kDashValue},
    {"－", "\xA1\xD0", ReadingKind::kJoiner, kDashValue},
    {"-", "-", ReadingKind::kJoiner, kDashValue},
    {"\u2010", "", ReadingKind::kJoiner, kDashValue},          // hyphen
    {"\u2011", "", ReadingKind::kJoiner, kDashValue},          // non-breaking hyphen
    {"\u2012", "", ReadingKind::kJoiner, kDashValue},          // figure dash
    {"\u2013", "\xA1\x56", ReadingKind::kJoiner, kDashValue},  // en dash
    {"\u2014", "\xA1\x58", ReadingKind::kJoiner, kDashValue},  // em dash
    {"\u2015", "", ReadingKind::kJoiner, kDashValue},          // horizontal bar
    {"\u2212", "", ReadingKind::kJoiner, kDashValue},          // minus sign
    {"\u2500", "\xA2\x77", ReadingKind::kJoiner, kDashValue},  // box drawing, a Big5-era dash
    {"\uFE63", "\xA1\xDF", ReadingKind::kJoiner, kDashValue},  // small hyphen-minus
    {"、", "\xA1\x42", ReadingKind::kJoiner, kListValue},
    {"，", "\xA1\x41", ReadingKind::kJoiner, kListValue},
    {",", ",", ReadingKind::kJoiner, kListValue},
    {"及", "\xA4\xCE", ReadingKind::kJoiner, kListValue},
    {"至", "\xA6\xDC", ReadingKind::kJoiner, kListValue},
    {"到", "\xA8\xEC", ReadingKind::kJoiner, kListValue},
    {"～", "\xA1\xE3", ReadingKind::kJoiner, kListValue},
    {"~", "~", ReadingKind::kJoiner, kListValue},
    {" ", " ", ReadingKind::kSpace, 0},
    {"　", "\xA1\x40", ReadingKind::kSpace, 0},
};

// A classified character: what it is and its digit value as one code
// (kind * 16 + value), and its length in bytes.
struct Classified {
  // Words rather than bytes: a scan keeps them in registers, where the
  // compiler would merge bytes into partial registers or memory.
  unsigned code;
  unsigned length;

  ReadingKind kind() const { return static_cast<ReadingKind>(code >> 4); }
  std::uint8_t value() const { return code & 15; }
  // IsNumeral(kind()) in one compare.
  bool numeral() const { return static_cast<std::uint8_t>(code - 16) < 9 * 16; }
};

namespace reading_detail {

// A code is kind * 16 + value.
constexpr std::uint8_t Code(ReadingKind kind, std::uint8_t value) {
  return static_cast<std::uint8_t>(static_cast<unsigned>(kind) * 16 + value);
}

// The two-byte key of a character: its code point below U+10000 in UTF-8,
// lead * 256 + trail in Big5; 0 for single-byte characters.
constexpr unsigned Key(std::string_view spelling, bool big5) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(spelling[i]); };
  if (spelling.size() < 2) return 0;
  if (big5) return b(0) * 256u + b(1);
  if (spelling.size() == 2) return (b(0) & 0x1Fu) << 6 | (b(1) & 0x3Fu);
  return (b(0) & 0x0Fu) << 12 | (b(1) & 0x3Fu) << 6 | (b(2) & 0x3Fu);
}

constexpr std::array<std::uint8_t, 128> MakeAsciiTable() {
  std::array<std::uint8_t, 128> table{};
  for (const ReadingChar& c : kReadingChars) {
    if (c.utf8.size() == 1) table[static_cast<unsigned char>(c.utf8[0])] = Code(c.kind, c.value);
  }
  return table;
}

// UTF-8: one code per code point below U+10000 (64 KiB, of which a scan of
// Chinese text touches the 20 KiB of the CJK block).
constexpr std::array<std::uint8_t, 65536> MakeUtf8Table() {
  std::array<std::uint8_t, 65536> table{};
  for (const ReadingChar& c : kReadingChars) {
    const unsigned key = Key(c.utf8, false);
    if (key != 0) table[key] = Code(c.kind, c.value);
  }
  return table;
}

// Big5: one code per pair of bytes from 0x80 on, kNotPair where the first is
// no lead byte or the second no trail byte, so that one lookup also says
// where the character ends.
inline constexpr std::uint8_t kNotPair = 0xFF;  // kind kSpace with value 15: no character's
constexpr std::array<std::uint8_t, 32768> MakeBig5Table() {
  std::array<std::uint8_t, 32768> table{};
  for (unsigned lead = 0x80; lead <= 0xFF; ++lead) {
    for (unsigned trail = 0; trail <= 0xFF; ++trail) {
      const bool pair = IsBig5LeadByte(static_cast<unsigned char>(lead)) &&
                        IsBig5TrailByte(static_cast<unsigned char>(trail));
      table[(lead - 0x80) * 256 + trail] = pair ? 0 : kNotPair;
    }
  }
  for (const ReadingChar& c : kReadingChars) {
    const unsigned key = Key(c.big5, true);
    if (key != 0) table[key - 0x8000] = Code(c.kind, c.value);
  }
  return table;
}

inline constexpr auto kAscii = MakeAsciiTable();
inline constexpr auto kBig5Codes = MakeBig5Table();
inline constexpr auto kUtf8Codes = MakeUtf8Table();

}  // namespace reading_detail

// The character that begins at `p` (p < end). Every character the reading
// knows beyond ASCII is three bytes long, so only those are decoded: any other
// byte of 0x80 or above is taken as an unknown character of one byte. That
// differs from the boundaries of encoding.h only inside sequences that hold
// no known character (a lead byte followed by continuation bytes), and a
// run of unknown characters reads the same however it is cut.
inline Classified ClassifyUtf8(const unsigned char* p, const unsigned char* end) {
  using namespace reading_detail;
  const unsigned b = p[0];
  if (b < 0x80) return {kAscii[b], 1};
  if (end - p >= 3 && IsUtf8ThreeByteShape(p)) return {kUtf8Codes[Utf8Index3(p)], 3};
  return {0, 1};
}

inline Classified ClassifyBig5(const unsigned char* p, const unsigned char* end) {
  using namespace reading_detail;
  const unsigned char b = p[0];
  if (b < 0x80) return {kAscii[b], 1};
  if (end - p < 2) return {0, 1};
  const std::uint8_t code = kBig5Codes[(b - 0x80) * 256 + p[1]];
  return code == kNotPair ? Classified{0, 1} : Classified{code, 2};
}

// Single-byte text: every byte is a character; only ASCII ones are known.
inline Classified ClassifySingleByte(const unsigned char* p, const unsigned char*) {
  using namespace reading_detail;
  return {p[0] < 0x80 ? kAscii[p[0]] : std::uint8_t{0}, 1};
}

}  // namespace addrconv::internal
