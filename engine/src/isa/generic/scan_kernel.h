// The vector single scan, written once over a small interface to the
// instruction set (`V`, the wrapper in each path's folder). Everything here
// has internal linkage, so each path's files compile it for their own
// target only. Include nothing here that other files could instantiate (no
// standard templates).
//
// The scan looks at a window of 64 bytes at a time, one bit per position in
// 64-bit masks:
//   - it finds every character that matters by comparing bytes;
//   - in Big5 it works out where characters begin: a byte that is no trail
//     byte, or follows a byte that is no lead byte, always begins one; in a
//     run of other bytes the characters alternate from the run's start;
//   - it decides each pair's occurrences with mask arithmetic: an occurrence
//     is protected when a non-conversion character follows it, and the first
//     pair of its group that matches unprotected takes the position; a
//     two-character source swallows the character after its first;
//   - it commits the positions before 56, whose look-ahead lies in the
//     window, up to the first place from 56 on where the scalar scan would
//     stand, writes the kept bytes with one compaction, and moves on from
//     there.
#pragma once

#include <cstddef>
#include <cstdint>

#include "isa/program.h"
#include "isa/vector.h"

namespace addrconv::internal {
namespace {

constexpr std::uint64_t kCommitted = (std::uint64_t{1} << 56) - 1;
constexpr std::uint64_t kEvenBits = 0x5555555555555555u;

// f(0), ..., f(n - 1); unrolled when the program is known when compiling,
// so that every index in f becomes a constant.
template <bool kUnroll, class F>
inline void Repeat(unsigned n, F&& f) {
  if constexpr (kUnroll) {
#pragma GCC unroll 128
    for (unsigned i = 0; i < n; ++i) f(i);
  } else {
    for (unsigned i = 0; i < n; ++i) f(i);
  }
}

inline std::uint64_t LowBits(unsigned n) {
  return n >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
}

// With `kFixed`, the program is known when compiling: the loops below unroll
// and every index and byte in them becomes a constant.
template <class V, bool kBig5, const VectorProgram* kFixed>
std::size_t VectorScan(const VectorProgram& given, const unsigned char* text, std::size_t size,
                       std::size_t pos, char*& out) {
  constexpr unsigned kL = kBig5 ? 2 : 3;
  const VectorProgram& program = kFixed != nullptr ? *kFixed : given;
  using Vec = typename V::Vec;
  if (size - pos < 64 + kL) return pos;
  // Known bytes become constants; others are broadcast once per call.
  constexpr bool kKnown = kFixed != nullptr;
  Vec lead_byte[kKnown ? 1 : VectorProgram::kMaxLeads];
  Vec prefix_byte[kKnown ? 1 : VectorProgram::kMaxChars];
  Vec char_byte[kKnown ? 1 : VectorProgram::kMaxChars];
  Vec replacement[kKnown ? 1 : VectorProgram::kMaxReplacements];
  if constexpr (!kKnown) {
    for (unsigned i = 0; i < VectorProgram::kMaxLeads; ++i) {
      lead_byte[i] = V::Broadcast(program.lead_value[i]);
    }
    for (unsigned i = 0; i < VectorProgram::kMaxChars; ++i) {
      prefix_byte[i] = V::Broadcast(program.prefix_value[i]);
      char_byte[i] = V::Broadcast(program.char_value[i]);
    }
    for (unsigned r = 0; r < VectorProgram::kMaxReplacements; ++r) {
      replacement[r] = V::Broadcast(program.replacement_value[r]);
    }
  }
  // Hidden from the optimiser, which would otherwise fold the loads back
  // into broadcasts.
  const unsigned char* splats = V::SplatBase();
  asm("" : "+r"(splats));
  const auto known_or = [&splats](std::uint8_t value, const Vec* broadcast, unsigned i) {
    if constexpr (kKnown) {
      return V::Splat(splats, value);
    } else {
      (void)value;
      (void)splats;
      return broadcast[i];
    }
  };
  // Any byte as a vector, for the few that the ranges need.
  const auto byte = [&splats](std::uint8_t value) {
    if constexpr (kKnown) {
      return V::Splat(splats, value);
    } else {
      (void)splats;
      return V::Broadcast(value);
    }
  };
  const auto replacement_byte = [&](unsigned r) {
    return known_or(program.replacement_value[r], replacement, r);
  };
  // The counts, within the arrays' bounds whatever the program says.
  const unsigned lead_count = program.lead_count < VectorProgram::kMaxLeads
                                  ? program.lead_count : VectorProgram::kMaxLeads;
  const unsigned prefix_count = program.prefix_count < VectorProgram::kMaxChars
                                    ? program.prefix_count : VectorProgram::kMaxChars;
  const unsigned char_count = program.char_count < VectorProgram::kMaxChars
                                  ? program.char_count : VectorProgram::kMaxChars;
  const unsigned pair_count = program.pair_count < VectorProgram::kMaxPairs
                                  ? program.pair_count : VectorProgram::kMaxPairs;
  const unsigned range_count = program.range_count < VectorProgram::kMaxRanges
                                   ? program.range_count : VectorProgram::kMaxRanges;
  const unsigned replacement_count = program.replacement_count < VectorProgram::kMaxReplacements
                                         ? program.replacement_count
                                         : VectorProgram::kMaxReplacements;
  std::uint64_t leads[VectorProgram::kMaxLeads];
  std::uint64_t prefixes[VectorProgram::kMaxChars];
  std::uint64_t chars[VectorProgram::kMaxChars];
  std::uint64_t by_replacement[VectorProgram::kMaxReplacements];
  char* o = out;

  while (size - pos >= 64 + kL) {
    const unsigned char* p = text + pos;
    Vec v[kL];
    for (unsigned k = 0; k < kL; ++k) v[k] = V::Load(p + k);
    // Where the scalar scan would stand: char_start holds the positions
    // where a character begins.
    std::uint64_t char_start;
    if constexpr (kBig5) {
      const std::uint64_t lead = V::Lead(v[0]);
      const std::uint64_t trail = V::Trail(v[0]);
      // Second bytes of a lead-trail pair if the byte before begins a
      // character; position 0 begins one by the caller's word.
      const std::uint64_t pairable = trail & (lead << 1);
      const std::uint64_t run_starts = pairable & ~(pairable << 1);
      // Runs that follow a character start at an even position: adding
      // their lowest bit clears them.
      const std::uint64_t even_runs = pairable & ~(pairable + (run_starts & ~kEvenBits));
      char_start = ~pairable | (even_runs & kEvenBits) | (pairable & ~even_runs & ~kEvenBits);
    } else {
      // A three-byte shape is one step of the scalar scan, whether or not
      // the character is well formed; every other byte is a step of its own.
      const std::uint64_t three = V::ThreeByteLead(v[0]) & V::Continuation(v[1]) &
                                  V::Continuation(v[2]);
      char_start = ~(three << 1 | three << 2);
    }

    std::uint64_t guard = 0;
    Repeat<kKnown>(lead_count, [&](unsigned l) {
      leads[l] = V::Eq(v[0], known_or(program.lead_value[l], lead_byte, l));
      if constexpr (kBig5) leads[l] &= char_start;
    });
    if constexpr (!kBig5) {
      Repeat<kKnown>(prefix_count, [&](unsigned i) {
        prefixes[i] = V::EqUnder(leads[program.prefix_lead[i]], v[1],
                                 known_or(program.prefix_value[i], prefix_byte, i));
      });
    }
    const std::uint64_t* parents = kBig5 ? leads : prefixes;
    Repeat<kKnown>(char_count, [&](unsigned c) {
      if (program.ranged_chars >> c & 1) return;
      chars[c] = V::EqUnder(parents[program.char_parent[c]], v[kL - 1],
                            known_or(program.char_value[c], char_byte, c));
      if (program.guard_chars >> c & 1) guard |= chars[c];
    });

    std::uint64_t one_char = 0;
    std::uint64_t two_char = 0;
    std::uint64_t claimed = 0;
    // Lone pairs are gathered by replacement and decided together.
    std::uint64_t alone[VectorProgram::kMaxReplacements];
    Repeat<kKnown>(replacement_count, [&](unsigned r) { by_replacement[r] = alone[r] = 0; });
    Repeat<kKnown>(pair_count, [&](unsigned i) {
      const VectorProgram::Pair& pair = program.pairs[i];
      if (pair.starts_group) claimed = 0;
      if (pair.ranged) return;
      if (pair.alone) {
        alone[pair.replacement] |= chars[pair.first];
        return;
      }
      std::uint64_t m = chars[pair.first] & kCommitted;
      if (pair.second == VectorProgram::kNoChar) {
        m &= ~(guard >> kL);
        m &= ~claimed;
        one_char |= m;
      } else {
        m &= chars[pair.second] >> kL & ~(guard >> (2 * kL));
        m &= ~claimed;
        two_char |= m;
      }
      claimed |= m;
      by_replacement[pair.replacement] |= m;
    });
    const std::uint64_t unguarded = ~(guard >> kL) & kCommitted;
    Repeat<kKnown>(replacement_count, [&](unsigned r) {
      const std::uint64_t m = alone[r] & unguarded;
      one_char |= m;
      by_replacement[r] |= m;
    });
    std::uint64_t ranged[VectorProgram::kMaxRanges] = {};
    Repeat<kKnown>(range_count, [&](unsigned k) {
      const VectorProgram::Range& range = program.ranges[k];
      ranged[k] = V::RangeUnder(parents[range.parent], v[kL - 1], byte(range.low),
                                byte(range.high)) &
                  unguarded;
      one_char |= ranged[k];
    });
    const std::uint64_t swallowed = two_char << kL;
    one_char &= ~swallowed;
    const std::uint64_t next = char_start & ~swallowed & ~kCommitted;
    const unsigned step = static_cast<unsigned>(__builtin_ctzll(next));

    if ((one_char | two_char) == 0) {
      V::Store(o, v[0]);
      o += step;
    } else {
      std::uint64_t dropped = 0;
      for (unsigned k = 1; k < kL; ++k) dropped |= one_char << k;
      for (unsigned k = 1; k < 2 * kL; ++k) dropped |= two_char << k;
      const std::uint64_t keep = ~dropped & LowBits(step);
      Repeat<kKnown>(replacement_count, [&](unsigned r) { by_replacement[r] &= ~swallowed; });
      Vec replaced = v[0];
      Repeat<kKnown>(range_count, [&](unsigned k) {
        replaced = V::SubtractWhere(replaced, ranged[k], v[kL - 1], byte(program.ranges[k].delta));
      });
      o = V::Compact(o, replaced, keep, by_replacement, replacement_byte, program.replacement_value,
                     replacement_count);
    }
    pos += step;
  }
  out = o;
  return pos;
}

constexpr VectorProgram kBuiltInUtf8 = BuiltInProgram(false);
constexpr VectorProgram kBuiltInBig5 = BuiltInProgram(true);

// The scan for a program: compiled for the built-in tables, or reading the
// program as it goes.
template <class V>
VectorScanFunction ScanFor(bool big5, bool built_in) {
  if (built_in) {
    return big5 ? &VectorScan<V, true, &kBuiltInBig5> : &VectorScan<V, false, &kBuiltInUtf8>;
  }
  return big5 ? &VectorScan<V, true, nullptr> : &VectorScan<V, false, nullptr>;
}

}  // namespace
}  // namespace addrconv::internal
