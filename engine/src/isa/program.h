// Builds the vector scan's program (isa/vector.h) from a table set,
// at run time for any tables and at compile time for the built-in ones, with
// the same code, so that a converter can tell that its tables are the
// built-in ones by comparing programs. Everything here has internal linkage:
// files compiled for different instruction sets include it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "builtin_rows.h"
#include "isa/vector.h"

namespace addrconv::internal {
namespace {

// Turns lists of sources, replacements and non-conversion strings into the numbered form that the
// scan reads, and tells whether two such results are equal. Each distinct character gets an id in
// order of first appearance, and the compare chains, the pairs and the guard bits refer to
// characters by that id. The pairs are then grouped by first character, those alone in their group
// are marked, and runs of these are folded into ranges, each step reading what the one before it
// wrote. A table that does not fit ends the building early with `ok` still false and `program`
// only partly filled, so `ok` has to be read first.
struct BuiltProgram {
  bool ok = false;
  VectorProgram program;
};

// Requires tables that the single scan takes (whole, well-formed characters
// of more than one byte in sources and non-empty non-conversion strings).
// Gives ok == false when they are not of the shape the vector paths take.
constexpr BuiltProgram MakeVectorProgram(const std::string_view* sources,
                                         const std::string_view* replacements,
                                         std::size_t pair_count, const std::string_view* guards,
                                         std::size_t guard_count, bool big5) {
  BuiltProgram built;
  VectorProgram& program = built.program;
  const std::size_t width = big5 ? 2 : 3;
  program.big5 = big5;
  program.char_bytes = static_cast<std::uint8_t>(width);
  // In UTF-8 a first byte of E0..EF is what marks a three-byte character, so six bytes made of
  // three two-byte characters are refused although their length fits. In Big5 the length alone
  // decides, relying on the caller's well-formed input.
  const auto is_char = [&](std::string_view s) {
    return s.size() == width && (big5 || (static_cast<unsigned char>(s[0]) & 0xF0) == 0xE0);
  };

  std::string_view chars[VectorProgram::kMaxChars] = {};
  std::size_t char_count = 0;
  bool overflow = false;
  // Gives the character's id, adding it when it is new. A character used as a source and as a
  // guard shares one id, and so one compare in the scan.
  const auto char_id = [&](std::string_view c) -> std::size_t {
    for (std::size_t i = 0; i < char_count; ++i) {
      if (chars[i] == c) return i;
    }
    if (char_count == VectorProgram::kMaxChars) {
      // Id 0 only keeps later indices and shifts in bounds; the flag makes the whole build fail
      // once all characters are read.
      overflow = true;
      return 0;
    }
    chars[char_count] = c;
    return char_count++;
  };
  // Must come before the loops below, whose arrays hold kMaxPairs entries.
  if (pair_count > VectorProgram::kMaxPairs) return built;

  // Each pair's characters, then the pairs grouped by first character in
  // the order the groups first appear, pass order within a group.
  std::size_t first[VectorProgram::kMaxPairs] = {};
  std::size_t second[VectorProgram::kMaxPairs] = {};
  bool two[VectorProgram::kMaxPairs] = {};
  for (std::size_t i = 0; i < pair_count; ++i) {
    const std::string_view source = sources[i];
    // Refuses an empty replacement as well as a longer one, so that taking its first byte further
    // down is valid.
    if (replacements[i].size() != 1) return built;
    if (source.size() != width && source.size() != 2 * width) return built;
    if (!is_char(source.substr(0, width))) return built;
    first[i] = char_id(source.substr(0, width));
    if (source.size() == 2 * width) {
      if (!is_char(source.substr(width))) return built;
      second[i] = char_id(source.substr(width));
      two[i] = true;
    }
  }
  // A character that ends one two-character source and begins another
  // would let swallowing chain.
  for (std::size_t i = 0; i < pair_count; ++i) {
    for (std::size_t j = 0; j < pair_count; ++j) {
      // i == j is tested too, so a source that is the same character twice is refused as well.
      if (two[i] && two[j] && second[i] == first[j]) return built;
    }
  }
  for (std::size_t g = 0; g < guard_count; ++g) {
    if (guards[g].empty()) continue;
    if (!is_char(guards[g])) return built;
    program.guard_chars |= std::uint64_t{1} << char_id(guards[g]);
  }
  // Checked only here because guards add characters too.
  if (overflow) return built;
  program.char_count = static_cast<std::uint8_t>(char_count);

  // The compare chains: first bytes, then (UTF-8) first two bytes, each once.
  const auto byte_at = [&](std::size_t c, std::size_t k) {
    return static_cast<std::uint8_t>(chars[c][k]);
  };
  // Characters share the compares of their common first bytes: E4 B8 80 and E4 B8 83 need one
  // lead, one prefix and two last bytes.
  for (std::size_t c = 0; c < char_count; ++c) {
    std::size_t lead = 0;
    while (lead < program.lead_count && program.lead_value[lead] != byte_at(c, 0)) ++lead;
    if (lead == program.lead_count) {
      if (lead == VectorProgram::kMaxLeads) return built;
      program.lead_value[program.lead_count++] = byte_at(c, 0);
    }
    std::size_t parent = lead;
    if (!big5) {
      std::size_t prefix = 0;
      while (prefix < program.prefix_count && (program.prefix_lead[prefix] != lead ||
                                               program.prefix_value[prefix] != byte_at(c, 1))) {
        ++prefix;
      }
      // Needs no limit check: a character adds at most one prefix, and there are at most kMaxChars
      // characters.
      if (prefix == program.prefix_count) {
        program.prefix_lead[prefix] = static_cast<std::uint8_t>(lead);
        program.prefix_value[prefix] = byte_at(c, 1);
        ++program.prefix_count;
      }
      parent = prefix;
    }
    program.char_parent[c] = static_cast<std::uint8_t>(parent);
    program.char_value[c] = byte_at(c, width - 1);
  }

  bool placed[VectorProgram::kMaxPairs] = {};
  std::size_t out = 0;
  // Pairs with first characters A, B, A come out as A, A, B with starts_group true, false, true.
  // The scan clears its claimed positions at each such start, so a group must stay in one piece.
  for (std::size_t i = 0; i < pair_count; ++i) {
    if (placed[i]) continue;
    bool starts_group = true;
    for (std::size_t j = i; j < pair_count; ++j) {
      if (placed[j] || first[j] != first[i]) continue;
      placed[j] = true;
      const auto value = static_cast<std::uint8_t>(replacements[j][0]);
      std::size_t r = 0;
      while (r < program.replacement_count && program.replacement_value[r] != value) ++r;
      if (r == program.replacement_count) {
        if (r == VectorProgram::kMaxReplacements) return built;
        program.replacement_value[program.replacement_count++] = value;
      }
      // The last two flags are set further down, once the whole order is known. Ids stay below 64,
      // so none can equal kNoChar.
      program.pairs[out++] = {static_cast<std::uint8_t>(first[j]),
                              two[j] ? static_cast<std::uint8_t>(second[j]) : VectorProgram::kNoChar,
                              static_cast<std::uint8_t>(r), starts_group, false, false};
      starts_group = false;
    }
  }
  program.pair_count = static_cast<std::uint8_t>(out);
  for (std::size_t i = 0; i < out; ++i) {
    const bool group_of_one = program.pairs[i].starts_group &&
                              (i + 1 == out || program.pairs[i + 1].starts_group);
    program.pairs[i].alone = group_of_one && program.pairs[i].second == VectorProgram::kNoChar;
  }

  // Ranges: characters of lone pairs that nothing else needs, grouped by
  // parent and by what their replacement is short of their last byte.
  std::uint64_t needed = program.guard_chars;
  // The scan makes no mask of its own for a ranged character, so one that is a guard or the second
  // half of a source must keep its compare.
  for (std::size_t i = 0; i < out; ++i) {
    if (program.pairs[i].second != VectorProgram::kNoChar) {
      needed |= std::uint64_t{1} << program.pairs[i].second;
    }
  }
  constexpr std::size_t kMinRange = 4;
  for (std::size_t i = 0; i < out; ++i) {
    const VectorProgram::Pair& start = program.pairs[i];
    if (!start.alone || start.ranged || (needed >> start.first & 1)) continue;
    const std::uint8_t parent = program.char_parent[start.first];
    // The difference wraps modulo 256, as the scan's byte subtraction must undo it. A last byte of
    // 0x90 replaced by 0x30 gives 0x60.
    const auto delta = static_cast<std::uint8_t>(program.char_value[start.first] -
                                                 program.replacement_value[start.replacement]);
    // The pair whose character has last byte `value` and fits the run.
    const auto fitting = [&](unsigned value) -> std::size_t {
      for (std::size_t j = 0; j < out; ++j) {
        const VectorProgram::Pair& pair = program.pairs[j];
        if (!pair.alone || pair.ranged || (needed >> pair.first & 1)) continue;
        if (program.char_parent[pair.first] != parent ||
            program.char_value[pair.first] != value) {
          continue;
        }
        const auto d = static_cast<std::uint8_t>(program.char_value[pair.first] -
                                                 program.replacement_value[pair.replacement]);
        if (d == delta) return j;
      }
      return out;
    };
    // The run grows both ways because the pairs may be in any order: last bytes met as 0x93, 0x90,
    // 0x91, 0x92 with one delta still give the range 0x90..0x93.
    unsigned low = program.char_value[start.first];
    unsigned high = low;
    while (low > 0 && fitting(low - 1) != out) --low;
    while (high < 255 && fitting(high + 1) != out) ++high;
    // Pairs of a run that is too short, or that finds all ranges taken, stay unranged and keep
    // their compares.
    if (high - low + 1 < kMinRange || program.range_count == VectorProgram::kMaxRanges) continue;
    for (unsigned value = low; value <= high; ++value) {
      // The lookup has to precede the marking, because `fitting` passes over ranged pairs.
      VectorProgram::Pair& pair = program.pairs[fitting(value)];
      pair.ranged = true;
      program.ranged_chars |= std::uint64_t{1} << pair.first;
    }
    program.ranges[program.range_count++] = {parent, static_cast<std::uint8_t>(low),
                                             static_cast<std::uint8_t>(high), delta};
  }
  built.ok = true;
  return built;
}

// Both encodings take the same replacement column, and the order of the rows becomes the pass
// order within each group.
constexpr VectorProgram BuiltInProgram(bool big5) {
  constexpr std::size_t kPairs = sizeof(kPairRows) / sizeof(kPairRows[0]);
  constexpr std::size_t kGuards = sizeof(kNonConversionRows) / sizeof(kNonConversionRows[0]);
  std::string_view sources[kPairs] = {};
  std::string_view replacements[kPairs] = {};
  std::string_view guards[kGuards] = {};
  for (std::size_t i = 0; i < kPairs; ++i) {
    sources[i] = big5 ? kPairRows[i].big5 : kPairRows[i].utf8;
    replacements[i] = kPairRows[i].replacement;
  }
  for (std::size_t i = 0; i < kGuards; ++i) {
    guards[i] = big5 ? kNonConversionRows[i].big5 : kNonConversionRows[i].utf8;
  }
  return MakeVectorProgram(sources, replacements, kPairs, guards, kGuards, big5).program;
}

// Only entries below the counts are compared. Order matters: equal tables whose characters are
// numbered differently count as different programs.
constexpr bool SameProgram(const VectorProgram& a, const VectorProgram& b) {
  const auto same = [](const auto& x, const auto& y, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      if (x[i] != y[i]) return false;
    }
    return true;
  };
  // The counts come first, so that a's counts also bound the reads from b's arrays.
  if (a.big5 != b.big5 || a.char_bytes != b.char_bytes || a.lead_count != b.lead_count ||
      a.prefix_count != b.prefix_count || a.char_count != b.char_count ||
      a.guard_chars != b.guard_chars || a.pair_count != b.pair_count ||
      a.replacement_count != b.replacement_count ||
      !same(a.lead_value, b.lead_value, a.lead_count) ||
      !same(a.prefix_lead, b.prefix_lead, a.prefix_count) ||
      !same(a.prefix_value, b.prefix_value, a.prefix_count) ||
      !same(a.char_parent, b.char_parent, a.char_count) ||
      !same(a.char_value, b.char_value, a.char_count)) {
    return false;
  }
  for (std::size_t i = 0; i < a.pair_count; ++i) {
    const VectorProgram::Pair& x = a.pairs[i];
    const VectorProgram::Pair& y = b.pairs[i];
    if (x.first != y.first || x.second != y.second || x.replacement != y.replacement ||
        x.starts_group != y.starts_group || x.alone != y.alone || x.ranged != y.ranged) {
      return false;
    }
  }
  if (a.range_count != b.range_count || a.ranged_chars != b.ranged_chars) return false;
  for (std::size_t i = 0; i < a.range_count; ++i) {
    const VectorProgram::Range& x = a.ranges[i];
    const VectorProgram::Range& y = b.ranges[i];
    if (x.parent != y.parent || x.low != y.low || x.high != y.high || x.delta != y.delta) {
      return false;
    }
  }
  return same(a.replacement_value, b.replacement_value, a.replacement_count);
}

}  // namespace
}  // namespace addrconv::internal
