// Builds the vector scan's program (single_scan_vector.h) from a table set,
// at run time for any tables and at compile time for the built-in ones, with
// the same code, so that a converter can tell that its tables are the
// built-in ones by comparing programs. Everything here has internal linkage:
// files compiled for different instruction sets include it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "builtin_rows.h"
#include "single_scan_vector.h"

namespace addrconv::internal {
namespace {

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
  const auto is_char = [&](std::string_view s) {
    return s.size() == width && (big5 || (static_cast<unsigned char>(s[0]) & 0xF0) == 0xE0);
  };

  std::string_view chars[VectorProgram::kMaxChars] = {};
  std::size_t char_count = 0;
  bool overflow = false;
  const auto char_id = [&](std::string_view c) -> std::size_t {
    for (std::size_t i = 0; i < char_count; ++i) {
      if (chars[i] == c) return i;
    }
    if (char_count == VectorProgram::kMaxChars) {
      overflow = true;
      return 0;
    }
    chars[char_count] = c;
    return char_count++;
  };
  if (pair_count > VectorProgram::kMaxPairs) return built;

  // Each pair's characters, then the pairs grouped by first character in
  // the order the groups first appear, pass order within a group.
  std::size_t first[VectorProgram::kMaxPairs] = {};
  std::size_t second[VectorProgram::kMaxPairs] = {};
  bool two[VectorProgram::kMaxPairs] = {};
  for (std::size_t i = 0; i < pair_count; ++i) {
    const std::string_view source = sources[i];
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
      if (two[i] && two[j] && second[i] == first[j]) return built;
    }
  }
  for (std::size_t g = 0; g < guard_count; ++g) {
    if (guards[g].empty()) continue;
    if (!is_char(guards[g])) return built;
    program.guard_chars |= std::uint64_t{1} << char_id(guards[g]);
  }
  if (overflow) return built;
  program.char_count = static_cast<std::uint8_t>(char_count);

  // Byte tests, each once, ordered by offset and value.
  std::uint16_t tests[VectorProgram::kMaxTests] = {};  // offset << 8 | value
  std::size_t test_count = 0;
  for (std::size_t c = 0; c < char_count; ++c) {
    for (std::size_t k = 0; k < width; ++k) {
      const auto test =
          static_cast<std::uint16_t>(k << 8 | static_cast<unsigned char>(chars[c][k]));
      bool known = false;
      for (std::size_t t = 0; t < test_count; ++t) known = known || tests[t] == test;
      if (known) continue;
      if (test_count == VectorProgram::kMaxTests) return built;
      std::size_t at = test_count++;
      while (at > 0 && tests[at - 1] > test) {
        tests[at] = tests[at - 1];
        --at;
      }
      tests[at] = test;
    }
  }
  for (std::size_t t = 0; t < test_count; ++t) {
    program.test_value[t] = static_cast<std::uint8_t>(tests[t] & 0xFF);
  }
  for (std::size_t k = 0; k <= 3; ++k) {
    std::size_t begin = 0;
    while (begin < test_count && (tests[begin] >> 8) < k) ++begin;
    program.test_begin[k] = static_cast<std::uint8_t>(begin);
  }
  for (std::size_t c = 0; c < char_count; ++c) {
    for (std::size_t k = 0; k < width; ++k) {
      const auto test =
          static_cast<std::uint16_t>(k << 8 | static_cast<unsigned char>(chars[c][k]));
      for (std::size_t t = 0; t < test_count; ++t) {
        if (tests[t] == test) program.char_tests[c][k] = static_cast<std::uint8_t>(t);
      }
    }
  }

  bool placed[VectorProgram::kMaxPairs] = {};
  std::size_t out = 0;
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
      program.pairs[out++] = {static_cast<std::uint8_t>(first[j]),
                              two[j] ? static_cast<std::uint8_t>(second[j]) : VectorProgram::kNoChar,
                              static_cast<std::uint8_t>(r), starts_group};
      starts_group = false;
    }
  }
  program.pair_count = static_cast<std::uint8_t>(out);
  built.ok = true;
  return built;
}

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

constexpr bool SameProgram(const VectorProgram& a, const VectorProgram& b) {
  const auto same = [](const auto& x, const auto& y, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      if (x[i] != y[i]) return false;
    }
    return true;
  };
  if (a.big5 != b.big5 || a.char_bytes != b.char_bytes || a.char_count != b.char_count ||
      a.guard_chars != b.guard_chars || a.pair_count != b.pair_count ||
      a.replacement_count != b.replacement_count || !same(a.test_begin, b.test_begin, 4) ||
      !same(a.test_value, b.test_value, a.test_begin[3])) {
    return false;
  }
  for (std::size_t c = 0; c < a.char_count; ++c) {
    if (!same(a.char_tests[c], b.char_tests[c], 3)) return false;
  }
  for (std::size_t i = 0; i < a.pair_count; ++i) {
    const VectorProgram::Pair& x = a.pairs[i];
    const VectorProgram::Pair& y = b.pairs[i];
    if (x.first != y.first || x.second != y.second || x.replacement != y.replacement ||
        x.starts_group != y.starts_group) {
      return false;
    }
  }
  return same(a.replacement_value, b.replacement_value, a.replacement_count);
}

}  // namespace
}  // namespace addrconv::internal
