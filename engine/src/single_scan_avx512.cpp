// The single scan with AVX-512 (F and BW): 64 positions per compare, masks
// straight from the compares, replacements by masked blends. The output is
// compacted in 32-bit lanes, or in one instruction with VBMI2.
#if defined(__x86_64__)

#include "avx512_intrinsics.h"
#include "single_scan_hashed.h"
#include "single_scan_hashed_avx512.h"
#include "single_scan_program.h"
#include "single_scan_vector.h"
#include "utf8_check.h"

namespace addrconv::internal {
namespace {

#define ADDRCONV_VECTOR_KERNEL_NAME Avx512
#include "malformed_kernel.h"
#include "single_scan_kernel.h"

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

// The kept bytes gathered eight at a time by pext (single_scan_hashed.h),
// which runs beside the vector work rather than on the shuffle port that
// the lookups need.
struct GatherCompact {
  __attribute__((target("bmi2"))) static char* Store(char* o, __m512i v, std::uint64_t keep) {
    alignas(64) unsigned char bytes[64];
    _mm512_store_si512(bytes, v);
    asm("" : "+m"(bytes));
    return GatherKept(o, bytes, keep);
  }
};

}  // namespace

VectorScanFunction Avx512ScanFor(bool big5, bool vbmi2, bool built_in) {
  // The hashed scan with a byte compaction is compiled for VBMI2 in a file
  // of its own, so that the whole kernel can use it.
  if (built_in && vbmi2) return Avx512Vbmi2HashedScan(big5);
  if (built_in && __builtin_cpu_supports("bmi2")) {
    return big5 ? &HashedScan<true, GatherCompact> : &HashedScan<false, GatherCompact>;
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
