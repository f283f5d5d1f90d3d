// The tables with which a vector path finds the characters the reading
// knows (reading_chars.h), built at compile time. The full-width digits are
// found by a range and compares, ASCII ones by byte shuffles of their
// nibbles; all the others (一 to 九, the formal digits, the zeros, 十 百 千
// 廿 卅 and their formal forms, and the units, parts, roads, joiners and
// spaces) are scattered over the CJK block and are found in one table of
// 64 slots. Like every kernel here, everything has internal linkage.
#pragma once

#include <cstdint>

#include "reading/reading_chars.h"

namespace addrconv::internal {
namespace {

// The slot of the character whose bytes begin at a position: one of its
// bytes, the free one, plus two table entries picked by nibbles of the
// others, the checked ones,
//   UTF-8: hash = middle + first[lead % 16] + second[last % 16]
//   Big5:  hash = lead + first[trail % 16] + second[trail / 16]
// (mod 256): two byte shuffles and two adds, where a multiplied hash needs
// a multiply for each half of the positions and a merge. Every
// character's hash is its slot, below 64, and the slot holds its checked
// bytes: a position whose hash is below 64 and whose checked bytes are the
// slot's has the slot character's free byte too, as the same was added to
// both. So a compare of each checked byte and a test of the hash's top
// two bits confirm a character, and the sixty-three characters share one
// table of 64 slots, which a multiplied hash of two bytes hardly ever fits
// them into.
struct ReadingTable {
  static constexpr int kSlots = 64;
  bool ok = false;
  std::uint8_t first[16] = {};
  std::uint8_t second[16] = {};
  // What each slot expects: UTF-8 checks the lead and the last byte, Big5
  // only the last. An empty slot's code is 0, so that a position that
  // matches it has none.
  std::uint8_t lead[kSlots] = {};
  std::uint8_t last[kSlots] = {};
  std::uint8_t code[kSlots] = {};  // the code of reading_chars.h of its character
};

constexpr bool IsRangedDigit(ReadingKind kind) {
  return kind == ReadingKind::kAsciiDigit || kind == ReadingKind::kWideDigit;
}

// `first` and `second` must give each character a slot of its own, below
// 64: a search for them would pass the compiler's limits, so they were
// found by a random search (scripts/find-reading-hashes.cpp, seed 3) and
// are checked here.
constexpr ReadingTable MakeReadingTable(bool big5, const std::uint8_t (&first)[16],
                                        const std::uint8_t (&second)[16]) {
  ReadingTable table;
  std::uint64_t used = 0;
  for (const ReadingChar& c : kReadingChars) {
    const std::string_view spelling = big5 ? c.big5 : c.utf8;
    if (IsRangedDigit(c.kind) || spelling.size() < 2) continue;
    if (spelling.size() != (big5 ? 2u : 3u)) return table;
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(spelling[i]); };
    const unsigned lead = b(0);
    const unsigned last = b(spelling.size() - 1);
    const unsigned hash = big5 ? (lead + first[last % 16] + second[last / 16]) & 0xFF
                               : (b(1) + first[lead % 16] + second[last % 16]) & 0xFF;
    const std::uint8_t code = reading_detail::Code(c.kind, c.value);
    if (hash >= ReadingTable::kSlots) return table;
    if ((used >> hash & 1) != 0) {
      // 十 and 卅 have a row for each Big5 form: UTF-8 meets them twice.
      if (table.lead[hash] != lead || table.last[hash] != last || table.code[hash] != code) {
        return table;
      }
      continue;
    }
    used |= std::uint64_t{1} << hash;
    table.lead[hash] = static_cast<std::uint8_t>(lead);
    table.last[hash] = static_cast<std::uint8_t>(last);
    table.code[hash] = code;
  }
  for (unsigned i = 0; i < 16; ++i) {
    table.first[i] = first[i];
    table.second[i] = second[i];
  }
  table.ok = true;
  return table;
}

constexpr ReadingTable kReadingTableUtf8 =
    MakeReadingTable(false, {10, 189, 88, 98, 21, 67, 46, 64, 72, 83, 160, 57, 201, 163, 155, 46},
                     {76, 74, 83, 58, 55, 93, 81, 34, 20, 68, 84, 58, 70, 69, 76, 51});
constexpr ReadingTable kReadingTableBig5 =
    MakeReadingTable(true, {90, 64, 80, 60, 43, 86, 63, 66, 86, 77, 100, 81, 73, 94, 68, 57},
                     {136, 27, 21, 236, 35, 71, 50, 65, 77, 123, 26, 46, 34, 57, 40, 31});
static_assert(kReadingTableUtf8.ok && kReadingTableBig5.ok, "each character has a slot of its own");

// The ASCII characters the reading knows, by the two nibbles of their byte:
// code = low[b % 16] + high[b / 16] where class_low[b % 16] and
// high[b / 16] share a bit, else 0, so that three byte shuffles give them.
// A byte of 0x80 or more finds 0 in the tables by the low nibble, whose
// shuffles take it for an index to clear.
// The capital letters (F, B), whose codes no such sums give, are the row of
// high nibble 4 and come from a table of their own by the low nibble.
struct AsciiTables {
  static constexpr unsigned kLetterRow = 4;
  bool ok = false;
  std::uint8_t low[16] = {};
  std::uint8_t high[16] = {};
  std::uint8_t class_low[16] = {};
  std::uint8_t letters[16] = {};
};

// Each known character fixes one part of its code from the other, so the
// parts of a set of characters linked by their nibbles follow from one of
// them: `seeds` give the first high part of each set, in the order of the
// sets' first bytes. They were chosen by hand so that the classes tell
// every byte apart, which is checked here.
constexpr AsciiTables MakeAsciiTables(const std::uint8_t (&seeds)[2]) {
  AsciiTables tables;
  bool low_set[16] = {};
  bool high_set[16] = {};
  unsigned sets = 0;
  // The letters' row has a high part of 0, which no class shares.
  high_set[AsciiTables::kLetterRow] = true;
  for (unsigned lo = 0; lo < 16; ++lo) {
    tables.letters[lo] = reading_detail::kAscii[AsciiTables::kLetterRow * 16 + lo];
  }
  for (int round = 0; round < 32; ++round) {
    for (unsigned b = 0; b < 128; ++b) {
      const std::uint8_t code = reading_detail::kAscii[b];
      const unsigned lo = b % 16, hi = b / 16;
      if (code == 0 || hi == AsciiTables::kLetterRow) continue;
      if (high_set[hi] && !low_set[lo]) {
        tables.low[lo] = static_cast<std::uint8_t>(code - tables.high[hi]);
        low_set[lo] = true;
      } else if (low_set[lo] && !high_set[hi]) {
        tables.high[hi] = static_cast<std::uint8_t>(code - tables.low[lo]);
        high_set[hi] = true;
      }
    }
    for (unsigned b = 0; b < 128; ++b) {
      if (reading_detail::kAscii[b] != 0 && !high_set[b / 16] && !low_set[b % 16]) {
        if (sets == 2) return tables;
        tables.high[b / 16] = seeds[sets++];
        high_set[b / 16] = true;
        break;
      }
    }
  }
  // A low nibble's class: the bits of no high part it does not go with.
  for (unsigned lo = 0; lo < 16; ++lo) {
    std::uint8_t others = 0;
    for (unsigned hi = 0; hi < 8; ++hi) {
      if (reading_detail::kAscii[hi * 16 + lo] == 0) others |= tables.high[hi];
    }
    tables.class_low[lo] = static_cast<std::uint8_t>(~others);
  }
  for (unsigned b = 0; b < 128; ++b) {
    const std::uint8_t code = reading_detail::kAscii[b];
    const unsigned lo = b % 16, hi = b / 16;
    if (hi == AsciiTables::kLetterRow) {
      if (tables.high[hi] != 0) return tables;
      continue;
    }
    const bool found = (tables.class_low[lo] & tables.high[hi]) != 0;
    if (found != (code != 0)) return tables;
    if (found && static_cast<std::uint8_t>(tables.low[lo] + tables.high[hi]) != code) {
      return tables;
    }
  }
  tables.ok = true;
  return tables;
}

constexpr AsciiTables kAsciiTables = MakeAsciiTables({0x20, 0x01});
static_assert(kAsciiTables.ok, "the ASCII codes are sums of a low and a high part, told apart");

// The full-width digits ０ to ９: one lead (UTF-8: a lead and a second byte)
// and a range of last bytes.
constexpr std::uint8_t kWideDigitUtf8[3] = {0xEF, 0xBC, 0x90};
constexpr std::uint8_t kWideDigitBig5[2] = {0xA2, 0xAF};
static_assert(
    reading_detail::kUtf8Codes[0xFF10] ==
            static_cast<std::uint8_t>(static_cast<unsigned>(ReadingKind::kWideDigit) * 16) &&
        reading_detail::kUtf8Codes[0xFF19] ==
            static_cast<std::uint8_t>(static_cast<unsigned>(ReadingKind::kWideDigit) * 16 + 9),
    "０ is EF BC 90, ９ EF BC 99");
static_assert(
    reading_detail::kBig5Codes[0xA2AF - 0x8000] ==
            static_cast<std::uint8_t>(static_cast<unsigned>(ReadingKind::kWideDigit) * 16) &&
        reading_detail::kBig5Codes[0xA2B8 - 0x8000] ==
            static_cast<std::uint8_t>(static_cast<unsigned>(ReadingKind::kWideDigit) * 16 + 9),
    "０ is A2 AF, ９ A2 B8 in Big5");

}  // namespace
}  // namespace addrconv::internal
