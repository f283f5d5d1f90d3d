// The tables of the hashed vector scan, built at compile time from a
// program of the vector scan (single_scan_program.h). That scan finds every
// character that matters with two table lookups per position instead of a
// compare per byte value: the 16-bit key of the character that would begin
// at a position (Big5: its two bytes; UTF-8: its second and third bytes) is
// hashed to one of 64 slots; the slot holds the key it expects, so one
// compare of words confirms the character, and a word of what the scan
// needs to know about it (in UTF-8 also the lead byte it expects).
//
// It takes only programs of the built-in tables' shape: every group is one
// lone one-character pair, except at most one group that holds a
// two-character source (as 二十) followed by the lone pair of its first
// character with the same replacement (二); at most 16 replacement bytes.
// Like single_scan_program.h, everything here has internal linkage.
#pragma once

#include <cstdint>

#include "single_scan_vector.h"

namespace addrconv::internal {
namespace {

struct HashedTables {
  static constexpr int kSlots = 64;
  // The class byte of a slot: flags in the high bits, the index of the
  // replacement byte in the low four (so that one byte shuffle gives it).
  static constexpr std::uint8_t kGuard = 0x80;    // a non-conversion character
  static constexpr std::uint8_t kFirst = 0x40;    // begins the two-character source
  static constexpr std::uint8_t kSecond = 0x20;   // ends it
  static constexpr std::uint8_t kConvert = 0x10;  // replaced when unprotected

  bool ok = false;
  // slot = the low six bits of (key * multiplier) >> 16: one high-half
  // multiply, whose result the word permutes take as it is.
  std::uint16_t multiplier = 0;
  // The key a slot expects; an empty slot holds a key that hashes elsewhere,
  // so that nothing matches it.
  alignas(64) std::uint16_t key[kSlots] = {};
  // Low byte: the lead byte expected (UTF-8) or 0 (Big5); high byte: the
  // class byte. Empty slots hold 0.
  alignas(64) std::uint16_t info[kSlots] = {};
  // The replacement bytes by index, repeated for each 16-byte lane.
  alignas(64) std::uint8_t replacement[64] = {};
};

constexpr HashedTables MakeHashedTables(const VectorProgram& program) {
  HashedTables tables;
  const unsigned chars = program.char_count;
  if (chars == 0 || chars > HashedTables::kSlots || program.replacement_count > 16) return tables;
  std::uint16_t keys[VectorProgram::kMaxChars] = {};
  std::uint8_t leads[VectorProgram::kMaxChars] = {};
  std::uint8_t classes[VectorProgram::kMaxChars] = {};
  for (unsigned c = 0; c < chars; ++c) {
    const unsigned parent = program.char_parent[c];
    if (program.big5) {
      keys[c] = static_cast<std::uint16_t>(program.lead_value[parent] | program.char_value[c] << 8);
    } else {
      leads[c] = program.lead_value[program.prefix_lead[parent]];
      keys[c] =
          static_cast<std::uint16_t>(program.prefix_value[parent] | program.char_value[c] << 8);
    }
    if (program.guard_chars >> c & 1) classes[c] = HashedTables::kGuard;
  }

  // The groups: lone pairs, and at most one two-character source followed
  // by its first character's lone pair with the same replacement.
  bool two_seen = false;
  const unsigned pairs = program.pair_count;
  for (unsigned i = 0; i < pairs; ++i) {
    const VectorProgram::Pair& pair = program.pairs[i];
    if (!pair.starts_group) return tables;
    const auto code = static_cast<std::uint8_t>(pair.replacement);
    if (pair.second == VectorProgram::kNoChar) {
      if (i + 1 < pairs && !program.pairs[i + 1].starts_group) return tables;
      // A character may end the two-character source and be replaced alone.
      if ((classes[pair.first] & ~HashedTables::kSecond) != 0) return tables;
      classes[pair.first] |= HashedTables::kConvert | code;
      continue;
    }
    if (two_seen || i + 1 == pairs) return tables;
    const VectorProgram::Pair& lone = program.pairs[i + 1];
    if (lone.starts_group || lone.first != pair.first || lone.second != VectorProgram::kNoChar ||
        lone.replacement != pair.replacement || (i + 2 < pairs && !program.pairs[i + 2].starts_group)) {
      return tables;
    }
    if (classes[pair.first] != 0 || (classes[pair.second] & (HashedTables::kGuard |
                                                               HashedTables::kSecond)) != 0) {
      return tables;
    }
    two_seen = true;
    classes[pair.first] = HashedTables::kConvert | HashedTables::kFirst | code;
    classes[pair.second] |= HashedTables::kSecond;
    ++i;
  }
  // A second character that nothing replaces on its own still needs a
  // convertible first character to matter; one that is a guard cannot be
  // (sources and non-conversion strings share no character).

  // The first multiplier that gives every character its own slot.
  for (unsigned multiplier = 1; multiplier < 65536 && !tables.ok; ++multiplier) {
    std::uint64_t used = 0;
    bool fits = true;
    for (unsigned c = 0; c < chars && fits; ++c) {
      const unsigned slot = (keys[c] * multiplier) >> 16 & 63;
      fits = (used >> slot & 1) == 0;
      used |= std::uint64_t{1} << slot;
    }
    if (!fits) continue;
    tables.ok = true;
    tables.multiplier = static_cast<std::uint16_t>(multiplier);
  }
  if (!tables.ok) return tables;
  const auto slot_of = [&](std::uint16_t key) {
    return (key * unsigned{tables.multiplier}) >> 16 & 63;
  };
  // The first character's slot is its own; in every other empty one its key
  // hashes elsewhere.
  for (unsigned s = 0; s < HashedTables::kSlots; ++s) tables.key[s] = keys[0];
  for (unsigned c = 0; c < chars; ++c) {
    tables.key[slot_of(keys[c])] = keys[c];
    tables.info[slot_of(keys[c])] = static_cast<std::uint16_t>(leads[c] | classes[c] << 8);
  }
  for (unsigned i = 0; i < 64; ++i) {
    tables.replacement[i] = program.replacement_value[i % 16 < program.replacement_count ? i % 16 : 0];
  }
  return tables;
}

}  // namespace
}  // namespace addrconv::internal
