// The AVX-512 wrapper that the kernels (isa/generic) are written over: 64
// positions per register, masks straight from the compares, replacements by
// masked blends; the output compacted in 32-bit lanes, or in one instruction
// with VBMI2 (kVbmi2). Only this folder's files include it; they are
// compiled for AVX-512 F, BW, VL and DQ with BMI and POPCNT, the VBMI2 file
// for VBMI2 and BMI2 too (engine/CMakeLists.txt), and everything here has
// internal linkage so that nothing of it reaches code of other target flags.
#pragma once

#if !defined(__AVX512F__) || !defined(__AVX512BW__) || !defined(__AVX512VL__) || \
    !defined(__AVX512DQ__) || !defined(__BMI__) || !defined(__POPCNT__)
#error "isa/avx512 is compiled with -mavx512f -mavx512bw -mavx512vl -mavx512dq -mbmi -mpopcnt"
#endif

#if defined(__GNUC__) && !defined(__clang__)
// GCC 12's own AVX-512 headers trip this warning on their "undefined"
// source operands.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "isa/generic/splat_table.h"

namespace addrconv::internal {
namespace {

constexpr SplatTable<64> kSplat = MakeSplatTable<64>();

template <bool kVbmi2>
struct Avx512 {
  // One register, for the UTF-8 check's lookups: the same as a window.
  using Reg = __m512i;
  static constexpr std::size_t kRegBytes = 64;
  static Reg LoadReg(const unsigned char* p) { return _mm512_loadu_si512(p); }
  // A 16-entry table in every 128-bit lane.
  static Reg Table(const std::uint8_t* table) {
    return _mm512_broadcast_i32x4(_mm_load_si128(reinterpret_cast<const __m128i*>(table)));
  }
  static Reg SplatReg(std::uint8_t b) { return _mm512_set1_epi8(static_cast<char>(b)); }
  static Reg HighHalf(Reg v) { return _mm512_and_si512(_mm512_srli_epi16(v, 4), SplatReg(0x0F)); }
  static Reg LowHalf(Reg v) { return _mm512_and_si512(v, SplatReg(0x0F)); }
  static Reg Lookup(Reg table, Reg index) { return _mm512_shuffle_epi8(table, index); }
  static Reg And(Reg a, Reg b) { return _mm512_and_si512(a, b); }
  static Reg Or(Reg a, Reg b) { return _mm512_or_si512(a, b); }
  static Reg Xor(Reg a, Reg b) { return _mm512_xor_si512(a, b); }
  static Reg SubtractSaturated(Reg v, std::uint8_t b) { return _mm512_subs_epu8(v, SplatReg(b)); }
  static bool Any(Reg v) { return _mm512_test_epi8_mask(v, v) != 0; }

  // A window of 64 bytes, for the scan and the Big5 check.
  using Vec = __m512i;
  static Vec Load(const unsigned char* p) { return _mm512_loadu_si512(p); }
  static Vec Broadcast(std::uint8_t b) { return _mm512_set1_epi8(static_cast<char>(b)); }
  static const unsigned char* SplatBase() { return kSplat.bytes[0]; }
  static Vec Splat(const unsigned char* base, std::uint8_t b) {
    return _mm512_load_si512(base + 64 * b);
  }
  static std::uint64_t Eq(Vec v, Vec b) { return _mm512_cmpeq_epi8_mask(v, b); }
  // One compare: below lo, v - lo wraps past hi - lo.
  static std::uint64_t InRange(Vec v, std::uint8_t lo, std::uint8_t hi) {
    return _mm512_cmple_epu8_mask(_mm512_sub_epi8(v, Broadcast(lo)),
                                  Broadcast(static_cast<std::uint8_t>(hi - lo)));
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

// Not every file of this folder compacts.
template <>
[[maybe_unused]] char* Avx512<false>::CompactStore(char* o, Vec v, std::uint64_t keep) {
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
[[maybe_unused]] __attribute__((target("avx512vbmi2"))) char* Avx512<true>::CompactStore(
    char* o, Vec v, std::uint64_t keep) {
  _mm512_storeu_si512(o, _mm512_maskz_compress_epi8(keep, v));
  return o + __builtin_popcountll(keep);
}

}  // namespace
}  // namespace addrconv::internal
