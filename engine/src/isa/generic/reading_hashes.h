// The tables with which a vector path finds the characters the reading
// knows (reading_chars.h), built at compile time. ASCII ones and the
// full-width digits are found by ranges and compares; the others (一 to 九,
// the formal digits, the zeros, 十 百 千 廿 卅 and their formal forms, and
// the units, parts, roads, joiners and spaces) are scattered over the CJK
// block, so each position's 16-bit key (Big5: its two bytes; UTF-8: its
// second and third bytes) is hashed to one of 64 slots, and the slot holds
// the key it expects (and in UTF-8 the lead byte), so that compares of whole
// bytes confirm the character, and its code. The numerals and the others
// have a table each: the 60 would not fit one table of 64 without two
// sharing a slot. Like every kernel here, everything has internal linkage.
#pragma once

#include <cstdint>

#include "reading/reading_chars.h"

namespace addrconv::internal {
namespace {

struct ReadingHash {
  static constexpr int kSlots = 64;
  // The characters in the table: the numerals, or the others.
  enum class Set : std::uint8_t { kNumerals, kOthers };
  bool ok = false;
  // slot = the low six bits of (key * multiplier) >> 16.
  std::uint16_t multiplier = 0;
  // An empty slot expects a key that hashes elsewhere, so nothing matches it.
  std::uint8_t key_low[kSlots] = {};
  std::uint8_t key_high[kSlots] = {};
  std::uint8_t lead[kSlots] = {};  // UTF-8: the lead byte expected
  std::uint8_t code[kSlots] = {};  // the code of reading_chars.h of its character
};

constexpr bool IsRangedDigit(ReadingKind kind) {
  return kind == ReadingKind::kAsciiDigit || kind == ReadingKind::kWideDigit;
}

// `multiplier` must give every character of the set its own slot: a search
// over 1 to 65535 at compile time would pass the compiler's limits, so it is
// found once by hand (the first that fits) and checked here.
constexpr ReadingHash MakeReadingHash(bool big5, ReadingHash::Set set, std::uint16_t multiplier) {
  ReadingHash hash;
  std::uint16_t keys[ReadingHash::kSlots] = {};
  std::uint8_t leads[ReadingHash::kSlots] = {};
  std::uint8_t codes[ReadingHash::kSlots] = {};
  int count = 0;
  for (const ReadingChar& c : kReadingChars) {
    const std::string_view spelling = big5 ? c.big5 : c.utf8;
    if (IsNumeral(c.kind) != (set == ReadingHash::Set::kNumerals) || IsRangedDigit(c.kind) ||
        spelling.size() < 2) {
      continue;
    }
    if (spelling.size() != (big5 ? 2u : 3u) || count == ReadingHash::kSlots) return hash;
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(spelling[i]); };
    const auto key = big5 ? static_cast<std::uint16_t>(b(0) | b(1) << 8)
                          : static_cast<std::uint16_t>(b(1) | b(2) << 8);
    const std::uint8_t lead = big5 ? 0 : b(0);
    bool seen = false;  // 十 and 卅 have two rows for their two Big5 forms
    for (int k = 0; k < count; ++k) seen = seen || (keys[k] == key && leads[k] == lead);
    if (seen) continue;
    keys[count] = key;
    leads[count] = lead;
    codes[count] = reading_detail::Code(c.kind, c.value);
    ++count;
  }
  const auto slot_of = [](unsigned key, unsigned multiplier) {
    return (key * multiplier) >> 16 & 63;
  };
  std::uint64_t used = 0;
  for (int c = 0; c < count; ++c) {
    const unsigned slot = slot_of(keys[c], multiplier);
    if ((used >> slot & 1) != 0) return hash;
    used |= std::uint64_t{1} << slot;
  }
  hash.ok = true;
  hash.multiplier = multiplier;
  // An empty slot expects the first key, which hashes elsewhere.
  for (int s = 0; s < ReadingHash::kSlots; ++s) {
    hash.key_low[s] = static_cast<std::uint8_t>(keys[0] & 0xFF);
    hash.key_high[s] = static_cast<std::uint8_t>(keys[0] >> 8);
    hash.lead[s] = leads[0];
  }
  for (int c = 0; c < count; ++c) {
    const unsigned slot = slot_of(keys[c], hash.multiplier);
    hash.key_low[slot] = static_cast<std::uint8_t>(keys[c] & 0xFF);
    hash.key_high[slot] = static_cast<std::uint8_t>(keys[c] >> 8);
    hash.lead[slot] = leads[c];
    hash.code[slot] = codes[c];
  }
  return hash;
}

constexpr ReadingHash kNumeralHashUtf8 = MakeReadingHash(false, ReadingHash::Set::kNumerals, 4937);
constexpr ReadingHash kNumeralHashBig5 = MakeReadingHash(true, ReadingHash::Set::kNumerals, 12614);
constexpr ReadingHash kOthersHashUtf8 = MakeReadingHash(false, ReadingHash::Set::kOthers, 4634);
constexpr ReadingHash kOthersHashBig5 = MakeReadingHash(true, ReadingHash::Set::kOthers, 5934);
static_assert(kNumeralHashUtf8.ok && kNumeralHashBig5.ok && kOthersHashUtf8.ok &&
                  kOthersHashBig5.ok,
              "each character has a slot of its own");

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
