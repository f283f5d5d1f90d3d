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

// The slot of the character whose bytes begin at a position, from its
// first byte (the lead), its second (the middle) and its last (in Big5 the
// second as well):
//   hash = middle + by_lead[lead % 16] + by_last[last % 16]   (mod 256),
// two byte shuffles and two adds where a multiplied hash needs a multiply
// for each half of the positions and a merge. The slot is the hash's low
// six bits; the byte shuffles of the lookup clear a hash of 128 or more,
// so a position with such a hash holds none of the characters. Every
// character's hash is below 128, in UTF-8 below 64, and the slot holds its
// lead and last bytes, so that compares of those confirm it: in Big5 they
// are both of its bytes; in UTF-8 a position whose hash is below 64 and
// whose lead and last bytes are the slot's has the slot character's middle
// byte too, as the same was added to both. So the sixty characters share
// one table of 64 slots, which a multiplied hash of two bytes hardly ever
// fits them into, and UTF-8 needs no lookup of the middle byte.
struct ReadingTable {
  static constexpr int kSlots = 64;
  bool ok = false;
  std::uint8_t by_lead[16] = {};
  std::uint8_t by_last[16] = {};
  // What each slot expects. An empty slot's code is 0, so that a position
  // that matches it has none.
  std::uint8_t lead[kSlots] = {};
  std::uint8_t last[kSlots] = {};
  std::uint8_t code[kSlots] = {};  // the code of reading_chars.h of its character
};

constexpr bool IsRangedDigit(ReadingKind kind) {
  return kind == ReadingKind::kAsciiDigit || kind == ReadingKind::kWideDigit;
}

// `by_lead` and `by_last` must give each character a slot of its own and
// a hash below the bound: a search for them would pass the compiler's
// limits, so they were found once by a random search and are checked here.
constexpr ReadingTable MakeReadingTable(bool big5, const std::uint8_t (&by_lead)[16],
                                        const std::uint8_t (&by_last)[16]) {
  ReadingTable table;
  const unsigned bound = big5 ? 128 : 64;
  std::uint64_t used = 0;
  for (const ReadingChar& c : kReadingChars) {
    const std::string_view spelling = big5 ? c.big5 : c.utf8;
    if (IsRangedDigit(c.kind) || spelling.size() < 2) continue;
    if (spelling.size() != (big5 ? 2u : 3u)) return table;
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(spelling[i]); };
    const unsigned lead = b(0);
    const unsigned last = b(spelling.size() - 1);
    const unsigned hash = (b(1) + by_lead[lead & 15] + by_last[last & 15]) & 0xFF;
    const unsigned slot = hash % ReadingTable::kSlots;
    const std::uint8_t code = reading_detail::Code(c.kind, c.value);
    if (hash >= bound) return table;
    if ((used >> slot & 1) != 0) {
      // 十 and 卅 have a row for each Big5 form: UTF-8 meets them twice.
      if (table.lead[slot] != lead || table.last[slot] != last || table.code[slot] != code) {
        return table;
      }
      continue;
    }
    used |= std::uint64_t{1} << slot;
    table.lead[slot] = static_cast<std::uint8_t>(lead);
    table.last[slot] = static_cast<std::uint8_t>(last);
    table.code[slot] = code;
  }
  for (unsigned i = 0; i < 16; ++i) {
    table.by_lead[i] = by_lead[i];
    table.by_last[i] = by_last[i];
  }
  table.ok = true;
  return table;
}

constexpr ReadingTable kReadingTableUtf8 =
    MakeReadingTable(false, {121, 66, 67, 74, 20, 59, 40, 25, 36, 51, 240, 243, 203, 77, 118, 2},
                     {106, 84, 66, 103, 69, 81, 100, 76, 100, 92, 110, 95, 87, 80, 80, 73});
constexpr ReadingTable kReadingTableBig5 = MakeReadingTable(
    true, {110, 60, 160, 88, 214, 228, 121, 210, 48, 53, 220, 99, 236, 227, 19, 18},
    {252, 250, 241, 93, 240, 38, 181, 243, 189, 112, 221, 225, 182, 204, 159, 184});
static_assert(kReadingTableUtf8.ok && kReadingTableBig5.ok, "each character has a slot of its own");

// The ASCII characters the reading knows, by the two nibbles of their byte:
// code = low[b % 16] + high[b / 16] where class_low[b % 16] and
// high[b / 16] share a bit, else 0, so that three byte shuffles give them.
// A byte of 0x80 or more finds 0 in the tables by the low nibble, whose
// shuffles take it for an index to clear.
struct AsciiTables {
  bool ok = false;
  std::uint8_t low[16] = {};
  std::uint8_t high[16] = {};
  std::uint8_t class_low[16] = {};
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
  for (int round = 0; round < 32; ++round) {
    for (unsigned b = 0; b < 128; ++b) {
      const std::uint8_t code = reading_detail::kAscii[b];
      const unsigned lo = b % 16, hi = b / 16;
      if (code == 0) continue;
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
