// The tables of the hashed vector scan, built at compile time from a
// program of the vector scan (isa/program.h). That scan finds every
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
// Like isa/program.h, everything here has internal linkage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "isa/generic/big5_starts.h"
#include "isa/program.h"
#include "isa/vector.h"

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
        lone.replacement != pair.replacement ||
        (i + 2 < pairs && !program.pairs[i + 2].starts_group)) {
      return tables;
    }
    if (classes[pair.first] != 0 ||
        (classes[pair.second] & (HashedTables::kGuard | HashedTables::kSecond)) != 0) {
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
    tables.replacement[i] =
        program.replacement_value[i % 16 < program.replacement_count ? i % 16 : 0];
  }
  return tables;
}

constexpr HashedTables kHashedUtf8 = MakeHashedTables(BuiltInProgram(false));
constexpr HashedTables kHashedBig5 = MakeHashedTables(BuiltInProgram(true));
static_assert(kHashedUtf8.ok && kHashedBig5.ok, "the built-in tables fit the hashed scan");

// The masks of one window, one bit per position, for the classes of the
// characters that begin there (Big5: only where the scalar scan stands).
struct HashedMasks {
  std::uint64_t guard, first, second, convert;
  // Where the scalar scan would stand.
  std::uint64_t char_start;
};

// Windows of kL-byte characters begin kHashedStep<kL> bytes apart, whatever
// the text: a step that followed the characters would hang every window's
// loads on the last window's lookups, a chain far longer than the window's
// own work. Positions before the step are committed: the look-ahead of each
// (the second character of a two-character source and the one after it)
// lies in the window. So a window may begin inside a character, and what
// the windows before it decided about its first bytes comes with it.
template <unsigned kL>
constexpr unsigned kHashedStep = 64 - 2 * kL;

struct HashedCarry {
  // Bytes at the window's start inside a character begun before it.
  std::uint64_t inside = 0;
  // Characters that a two-character source before the window swallowed.
  std::uint64_t swallowed = 0;
  // Bytes of characters decided before the window that are not written.
  std::uint64_t dropped = 0;
};

// Where UTF-8 characters begin, given where the three-byte ones do.
inline std::uint64_t Utf8CharStarts(std::uint64_t three, const HashedCarry& carry) {
  return ~(three << 1 | three << 2 | carry.inside);
}

// Where Big5 characters begin (big5_starts.h), the window's first byte
// inside a character when the window before began it.
inline std::uint64_t Big5CharStarts(std::uint64_t lead, std::uint64_t trail,
                                    const HashedCarry& carry) {
  return Big5CharStarts(lead, trail, carry.inside);
}

// What a window writes, and how far the scan moves on.
struct HashedStep {
  std::uint64_t replaced;  // positions that take their replacement byte
  std::uint64_t keep;      // positions whose byte is written
  unsigned step;
};

// Where a window's output ends, and how far the scan moves on from it (a
// plain struct: these files instantiate no standard templates, which the
// linker could pick up for code of other instruction sets).
struct WindowEnd {
  char* out;
  unsigned step;
};

// The rules as mask arithmetic: a character is protected when a guard
// follows; the two-character source takes its first character's position
// unless a guard follows its second, which it swallows. A window moves on
// by kHashedStep and hands `carry` to the next one. The text's last window
// (kLast) moves on instead to where the scalar scan would stand next, so
// that the scan can go on from there: the first character that begins from
// the step on, or the one after it when it is swallowed.
template <unsigned kL, bool kLast>
inline HashedStep DecideHashed(const HashedMasks& m, HashedCarry& carry) {
  constexpr unsigned kStep = kHashedStep<kL>;
  constexpr std::uint64_t kCommit = (std::uint64_t{1} << kStep) - 1;
  const std::uint64_t pair = m.first & (m.second >> kL) & ~(m.guard >> (2 * kL)) & kCommit;
  const std::uint64_t swallowed = pair << kL | carry.swallowed;
  HashedStep out;
  out.replaced = m.convert & ~(m.guard >> kL) & ~swallowed & kCommit;
  const std::uint64_t gone = out.replaced | swallowed;
  std::uint64_t dropped = gone << 1 | swallowed | carry.dropped;
  if constexpr (kL == 3) dropped |= gone << 2;
  if constexpr (kLast) {
    // A swallowed character begins at that place or before it: nothing but
    // the inside of its first character lies between the step and it.
    out.step = static_cast<unsigned>(__builtin_ctzll(m.char_start & ~kCommit));
    const std::uint64_t swallowed_there = swallowed >> out.step & 1;
    out.keep = ~dropped & (out.step >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << out.step) - 1);
    out.step += static_cast<unsigned>(swallowed_there) * kL;
  } else {
    out.step = kStep;
    out.keep = ~dropped & kCommit;
    carry.inside = ~m.char_start >> kStep & ((std::uint64_t{1} << (kL - 1)) - 1);
    carry.swallowed = swallowed >> kStep;
    carry.dropped = dropped >> kStep;
  }
  return out;
}

// Runs a kernel's `window(last, p, carry, o)`, which converts the window at
// p and returns a WindowEnd: windows a step apart while another fits after
// them, then the last one. The text from pos must hold a window and the
// look-ahead of its last character (64 + kL bytes).
template <unsigned kL, class Window>
__attribute__((target("bmi2"))) inline std::size_t RunHashedWindows(const Window& window,
                                                                    const unsigned char* text,
                                                                    std::size_t size,
                                                                    std::size_t pos, char*& out) {
  char* o = out;
  HashedCarry carry;
  while (size - pos >= 64 + kL + kHashedStep<kL>) {
    o = window(std::false_type{}, text + pos, carry, o).out;
    pos += kHashedStep<kL>;
  }
  const WindowEnd last = window(std::true_type{}, text + pos, carry, o);
  out = last.out;
  return pos + last.step;
}

// For each set of kept bytes among eight, the bits of those bytes.
struct ByteMasks {
  std::uint64_t mask[256];
};
constexpr ByteMasks MakeByteMasks() {
  ByteMasks masks{};
  for (unsigned set = 0; set < 256; ++set) {
    for (unsigned bit = 0; bit < 8; ++bit) {
      if (set >> bit & 1) masks.mask[set] |= std::uint64_t{0xFF} << (8 * bit);
    }
  }
  return masks;
}
constexpr ByteMasks kByteMasks = MakeByteMasks();

// Writes the kept bytes of a window to `o`, gathered eight at a time by
// pext, which runs beside the vector work rather than on the shuffle port
// that the lookups need; stores up to 8 bytes past the returned end. The
// window is read from memory: taking the groups out of a register would
// cost a shuffle each.
__attribute__((target("bmi2"))) inline char* GatherKept(char* o, const unsigned char* bytes,
                                                        std::uint64_t keep) {
#pragma GCC unroll 8
  for (unsigned g = 0; g < 8; ++g) {
    const unsigned set = keep >> (8 * g) & 0xFF;
    std::uint64_t group;
    __builtin_memcpy(&group, bytes + 8 * g, 8);
    const std::uint64_t packed = __builtin_ia32_pext_di(group, kByteMasks.mask[set]);
    __builtin_memcpy(o, &packed, 8);
    o += __builtin_popcount(set);
  }
  return o;
}

}  // namespace
}  // namespace addrconv::internal
