// The UTF-8 check with AVX-512 (F, BW): 64 bytes per lookup, the tables in
// every 128-bit lane.
#include "utf8_check.h"

#if defined(__x86_64__)

#include <cstdint>

#include "avx512_intrinsics.h"

namespace addrconv::internal {
namespace {

#include "utf8_check_kernel.h"

struct Avx512 {
  using Vec = __m512i;
  static constexpr std::size_t kWidth = 64;
  static Vec Load(const unsigned char* p) { return _mm512_loadu_si512(p); }
  static Vec Table(const std::uint8_t* table) {
    return _mm512_broadcast_i32x4(_mm_load_si128(reinterpret_cast<const __m128i*>(table)));
  }
  static Vec Splat(std::uint8_t b) { return _mm512_set1_epi8(static_cast<char>(b)); }
  static Vec HighHalf(Vec v) { return _mm512_and_si512(_mm512_srli_epi16(v, 4), Splat(0x0F)); }
  static Vec LowHalf(Vec v) { return _mm512_and_si512(v, Splat(0x0F)); }
  static Vec Lookup(Vec table, Vec index) { return _mm512_shuffle_epi8(table, index); }
  static Vec And(Vec a, Vec b) { return _mm512_and_si512(a, b); }
  static Vec Or(Vec a, Vec b) { return _mm512_or_si512(a, b); }
  static Vec Xor(Vec a, Vec b) { return _mm512_xor_si512(a, b); }
  static Vec SubtractSaturated(Vec v, std::uint8_t b) { return _mm512_subs_epu8(v, Splat(b)); }
  static bool Any(Vec v) { return _mm512_test_epi8_mask(v, v) != 0; }
};

}  // namespace

std::size_t Avx512Utf8WellFormedPrefix(const unsigned char* text, std::size_t size) {
  return Utf8TableWellFormedPrefix<Avx512>(text, size);
}

}  // namespace addrconv::internal

#else  // Other processors: never asked for, since no vector path is supported there.

namespace addrconv::internal {
std::size_t Avx512Utf8WellFormedPrefix(const unsigned char*, std::size_t) { return 0; }
}  // namespace addrconv::internal

#endif
