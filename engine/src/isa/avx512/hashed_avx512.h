// The hashed scan of the built-in tables with AVX-512 (F and BW), for the
// files of the AVX-512 paths, which differ in how they write the kept bytes.
// Like isa/generic/hashed.h, everything here has internal linkage.
#pragma once

#include <cstdint>

#include "isa/avx512/avx512.h"
#include "isa/generic/hashed.h"
#include "isa/program.h"

namespace addrconv::internal {
namespace {

// The built-in tables' scan: their program is known when compiling, so its
// characters are found by hashed lookups (isa/generic/hashed.h) and its
// rules applied as a few mask operations, instead of a compare per byte
// value. `Compact` writes a window's kept bytes: Compact::Store(o, v, keep)
// stores the bytes of v that keep has a bit for, in order, from o, and
// returns their end; it may store up to 64 bytes past it.
template <bool kBig5, class Compact>
__attribute__((target("bmi2"))) std::size_t HashedScan(const VectorProgram&,
                                                       const unsigned char* text, std::size_t size,
                                                       std::size_t pos, char*& out) {
  constexpr unsigned kL = kBig5 ? 2 : 3;
  constexpr const HashedTables& tables = kBig5 ? kHashedBig5 : kHashedUtf8;
  if (size - pos < 64 + kL) return pos;
  const __m512i key_lo = _mm512_load_si512(tables.key);
  const __m512i key_hi = _mm512_load_si512(tables.key + 32);
  const __m512i info_lo = _mm512_load_si512(tables.info);
  const __m512i info_hi = _mm512_load_si512(tables.info + 32);
  const __m512i replacement = _mm512_load_si512(tables.replacement);
  const __m512i multiplier = _mm512_set1_epi16(static_cast<short>(tables.multiplier));
  const __m512i low_bytes = _mm512_set1_epi16(0x00FF);
  const __m512i high_bytes = _mm512_set1_epi16(static_cast<short>(0xFF00));
  // The info word of the character whose key is in each word of `key`
  // (with its lead byte in the low byte of `lead`, in UTF-8), or 0.
  const auto lookup = [&](__m512i key, __m512i lead) {
    const __m512i slot = _mm512_mulhi_epu16(key, multiplier);
    const __m512i expected = _mm512_permutex2var_epi16(key_lo, slot, key_hi);
    const __m512i info = _mm512_permutex2var_epi16(info_lo, slot, info_hi);
    __mmask32 match;
    if constexpr (kBig5) {
      (void)lead;
      match = _mm512_cmpeq_epi16_mask(key, expected);
    } else {
      // (lead ^ info) & 0x00FF, then | (key ^ expected): zero on a match.
      const __m512i lead_diff = _mm512_ternarylogic_epi32(lead, info, low_bytes, 0x28);
      const __m512i diff = _mm512_ternarylogic_epi32(key, expected, lead_diff, 0xBE);
      match = _mm512_testn_epi16_mask(diff, diff);
    }
    return _mm512_maskz_mov_epi16(match, info);
  };
  const auto in_range = [](__m512i v, std::uint8_t low, std::uint8_t count) {
    return _mm512_cmple_epu8_mask(_mm512_sub_epi8(v, _mm512_set1_epi8(static_cast<char>(low))),
                                  _mm512_set1_epi8(static_cast<char>(count - 1)));
  };
  // One window at p: its masks, what it writes and how far it moves on.
  const auto window = [&](auto last, const unsigned char* p, HashedCarry& carry, char* o)
      __attribute__((target("bmi2"))) {
    const __m512i v0 = _mm512_loadu_si512(p);
    const __m512i v1 = _mm512_loadu_si512(p + 1);
    // Even positions take their words from one load, odd ones from the load
    // one byte on.
    __m512i even, odd;
    std::uint64_t char_start;
    if constexpr (kBig5) {
      even = lookup(v0, v0);
      odd = lookup(v1, v1);
      const std::uint64_t lead = in_range(v0, 0x81, 0x7E);
      const std::uint64_t trail = in_range(v0, 0x40, 0x3F) | in_range(v0, 0xA1, 0x5E);
      char_start = Big5CharStarts(lead, trail, carry);
    } else {
      const __m512i v2 = _mm512_loadu_si512(p + 2);
      even = lookup(v1, v0);
      odd = lookup(v2, v1);
      const __m512i top2 = _mm512_set1_epi8(static_cast<char>(0xC0));
      const __m512i cont = _mm512_set1_epi8(static_cast<char>(0x80));
      std::uint64_t three =
          _mm512_cmpeq_epi8_mask(_mm512_and_si512(v0, _mm512_set1_epi8(static_cast<char>(0xF0))),
                                 _mm512_set1_epi8(static_cast<char>(0xE0)));
      three = _mm512_mask_cmpeq_epi8_mask(three, _mm512_and_si512(v1, top2), cont);
      three = _mm512_mask_cmpeq_epi8_mask(three, _mm512_and_si512(v2, top2), cont);
      char_start = Utf8CharStarts(three, carry);
    }
    // The class byte of the character beginning at each position; a flag
    // shifted into the top bit of its byte gives its mask.
    const __m512i cls =
        _mm512_ternarylogic_epi32(high_bytes, odd, _mm512_srli_epi16(even, 8), 0xCA);
    std::uint64_t guard = _mm512_movepi8_mask(cls);
    std::uint64_t first = _mm512_movepi8_mask(_mm512_add_epi8(cls, cls));
    std::uint64_t second = _mm512_movepi8_mask(_mm512_slli_epi16(cls, 2));
    std::uint64_t convert = _mm512_movepi8_mask(_mm512_slli_epi16(cls, 3));
    if constexpr (kBig5) {
      // In UTF-8 a character found begins one; in Big5 only where the
      // scalar scan would stand.
      guard &= char_start;
      first &= char_start;
      second &= char_start;
      convert &= char_start;
    }
    const HashedStep decided =
        DecideHashed<kL, decltype(last)::value>({guard, first, second, convert, char_start}, carry);
    const __m512i result =
        _mm512_mask_mov_epi8(v0, decided.replaced, _mm512_shuffle_epi8(replacement, cls));
    return WindowEnd{Compact::Store(o, result, decided.keep), decided.step};
  };
  return RunHashedWindows<kL>(window, text, size, pos, out);
}

}  // namespace
}  // namespace addrconv::internal
