// The single scan with AVX-512 (F and BW): 64 positions per compare, masks
// straight from the compares, replacements by masked blends. The output is
// compacted in 32-bit lanes, or in one instruction with VBMI2.
#if defined(__x86_64__)

#if defined(__GNUC__) && !defined(__clang__)
// GCC 12's own AVX-512 headers trip this warning on their "undefined"
// source operands.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include "single_scan_hashed.h"
#include "single_scan_program.h"
#include "single_scan_vector.h"
#include "utf8_check.h"

namespace addrconv::internal {
namespace {

#define ADDRCONV_VECTOR_KERNEL_NAME Avx512
#include "single_scan_kernel.h"
#include "malformed_kernel.h"

constexpr SplatTable<64> kSplat = MakeSplatTable<64>();

template <bool kVbmi2>
struct Avx512 {
  using Vec = __m512i;
  static Vec Load(const unsigned char* p) { return _mm512_loadu_si512(p); }
  static Vec Broadcast(std::uint8_t b) { return _mm512_set1_epi8(static_cast<char>(b)); }
  static const unsigned char* SplatBase() { return kSplat.bytes[0]; }
  static Vec Splat(const unsigned char* base, std::uint8_t b) {
    return _mm512_load_si512(base + 64 * b);
  }
  static std::uint64_t Eq(Vec v, Vec b) { return _mm512_cmpeq_epi8_mask(v, b); }
  static std::uint64_t InRange(Vec v, std::uint8_t lo, std::uint8_t hi) {
    return _mm512_cmpge_epu8_mask(v, Broadcast(lo)) & _mm512_cmple_epu8_mask(v, Broadcast(hi));
  }
  static std::uint64_t Lead(Vec v) { return InRange(v, 0x81, 0xFE); }
  static std::uint64_t Trail(Vec v) { return InRange(v, 0x40, 0x7E) | InRange(v, 0xA1, 0xFE); }
  static std::uint64_t Continuation(Vec v) {
    return _mm512_cmpeq_epi8_mask(_mm512_and_si512(v, Broadcast(0xC0)), Broadcast(0x80));
  }
  static std::uint64_t ThreeByteLead(Vec v) {
    return _mm512_cmpeq_epi8_mask(_mm512_and_si512(v, Broadcast(0xF0)), Broadcast(0xE0));
  }
  static std::uint64_t High(Vec v) { return _mm512_movepi8_mask(v); }
  static std::uint64_t Range(Vec v, std::uint8_t lo, std::uint8_t hi) { return InRange(v, lo, hi); }
  static std::uint64_t EqByte(Vec v, std::uint8_t b) { return Eq(v, Broadcast(b)); }
  static std::uint64_t EqUnder(std::uint64_t mask, Vec v, Vec b) {
    return _mm512_mask_cmpeq_epi8_mask(mask, v, b);
  }
  static std::uint64_t RangeUnder(std::uint64_t mask, Vec v, Vec low, Vec high) {
    return _mm512_mask_cmpge_epu8_mask(mask, v, low) & _mm512_mask_cmple_epu8_mask(mask, v, high);
  }
  static Vec SubtractWhere(Vec v, std::uint64_t mask, Vec from, Vec delta) {
    return _mm512_mask_sub_epi8(v, mask, from, delta);
  }
  static void Store(char* o, Vec v) { _mm512_storeu_si512(o, v); }
  template <class Replacement>
  static char* Compact(char* o, Vec v, std::uint64_t keep, const std::uint64_t* by_replacement,
                       Replacement replacement, const std::uint8_t*, unsigned count) {
#pragma GCC unroll 32
    for (unsigned r = 0; r < count; ++r) {
      v = _mm512_mask_blend_epi8(by_replacement[r], v, replacement(r));
    }
    return CompactStore(o, v, keep);
  }
  static char* CompactStore(char* o, Vec v, std::uint64_t keep);
};

template <>
char* Avx512<false>::CompactStore(char* o, Vec v, std::uint64_t keep) {
  const __m128i lanes[4] = {_mm512_extracti32x4_epi32(v, 0), _mm512_extracti32x4_epi32(v, 1),
                            _mm512_extracti32x4_epi32(v, 2), _mm512_extracti32x4_epi32(v, 3)};
  for (int lane = 0; lane < 4; ++lane) {
    const auto k = static_cast<__mmask16>(keep >> (16 * lane));
    const __m512i wide = _mm512_maskz_compress_epi32(k, _mm512_cvtepu8_epi32(lanes[lane]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm512_cvtepi32_epi8(wide));
    o += __builtin_popcount(k);
  }
  return o;
}

template <>
__attribute__((target("avx512vbmi2"))) char* Avx512<true>::CompactStore(char* o, Vec v,
                                                                         std::uint64_t keep) {
  _mm512_storeu_si512(o, _mm512_maskz_compress_epi8(keep, v));
  return o + __builtin_popcountll(keep);
}

// The built-in tables' scan: their program is known when compiling, so its
// characters are found by hashed lookups (single_scan_hashed.h) and its
// rules applied as a few mask operations, instead of a compare per byte
// value. The window is as in single_scan_kernel.h: 64 positions, of which
// those whose look-ahead (a two-character source and the character after
// it) lies in the window are committed.
template <bool kBig5>
__attribute__((target("bmi2"))) std::size_t HashedScan(const VectorProgram&,
                                                        const unsigned char* text,
                                                        std::size_t size, std::size_t pos,
                                                        char*& out) {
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
  char* o = out;
  // Whether the window begins with a character that the window before
  // swallowed.
  std::uint64_t carried = 0;
  while (size - pos >= 64 + kL) {
    const unsigned char* p = text + pos;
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
      const std::uint64_t pairable = trail & (lead << 1);
      const std::uint64_t run_starts = pairable & ~(pairable << 1);
      const std::uint64_t even_runs = pairable & ~(pairable + (run_starts & ~kEvenBits));
      char_start = ~pairable | (even_runs & kEvenBits) | (pairable & ~even_runs & ~kEvenBits);
    } else {
      const __m512i v2 = _mm512_loadu_si512(p + 2);
      even = lookup(v1, v0);
      odd = lookup(v2, v1);
      const __m512i top2 = _mm512_set1_epi8(static_cast<char>(0xC0));
      const __m512i cont = _mm512_set1_epi8(static_cast<char>(0x80));
      std::uint64_t three = _mm512_cmpeq_epi8_mask(
          _mm512_and_si512(v0, _mm512_set1_epi8(static_cast<char>(0xF0))),
          _mm512_set1_epi8(static_cast<char>(0xE0)));
      three = _mm512_mask_cmpeq_epi8_mask(three, _mm512_and_si512(v1, top2), cont);
      three = _mm512_mask_cmpeq_epi8_mask(three, _mm512_and_si512(v2, top2), cont);
      char_start = ~(three << 1 | three << 2);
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
        DecideHashed<kL>({guard, first, second, convert, char_start}, carried);
    alignas(64) unsigned char result[64];
    _mm512_store_si512(result,
                       _mm512_mask_mov_epi8(v0, decided.replaced,
                                            _mm512_shuffle_epi8(replacement, cls)));
    asm("" : "+m"(result));
    o = GatherKept(o, result, decided.keep);
    pos += decided.step;
  }
  out = o;
  // The scalar scan stands after a swallowed character, never on it.
  return pos + (carried != 0 ? kL : 0);
}

}  // namespace

VectorScanFunction Avx512ScanFor(bool big5, bool vbmi2, bool built_in) {
  // The hashed scan gathers its output with pext whether or not VBMI2 is
  // there: a byte compaction would need the whole kernel compiled for it.
  if (built_in && __builtin_cpu_supports("bmi2")) {
    return big5 ? &HashedScan<true> : &HashedScan<false>;
  }
  return vbmi2 ? ScanFor<Avx512<true>>(big5, built_in) : ScanFor<Avx512<false>>(big5, built_in);
}

WellFormedPrefixFunction Avx512WellFormedPrefix(bool big5) {
  return big5 ? &Big5WellFormedPrefix<Avx512<false>> : &Avx512Utf8WellFormedPrefix;
}

}  // namespace addrconv::internal

#else  // Other processors: never asked for, since no vector path is supported there.

#include "single_scan_vector.h"

namespace addrconv::internal {
VectorScanFunction Avx512ScanFor(bool, bool, bool) { return nullptr; }
WellFormedPrefixFunction Avx512WellFormedPrefix(bool) { return nullptr; }
}  // namespace addrconv::internal

#endif
