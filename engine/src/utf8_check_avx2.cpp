// The UTF-8 check with AVX2: 32 bytes per lookup, the tables in both 128-bit
// lanes.
#include "utf8_check.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include <cstdint>

namespace addrconv::internal {
namespace {

#include "utf8_check_kernel.h"

struct Avx2 {
  using Vec = __m256i;
  static constexpr std::size_t kWidth = 32;
  static Vec Load(const unsigned char* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  }
  static Vec Table(const std::uint8_t* table) {
    return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(table)));
  }
  static Vec Splat(std::uint8_t b) { return _mm256_set1_epi8(static_cast<char>(b)); }
  static Vec HighHalf(Vec v) { return _mm256_and_si256(_mm256_srli_epi16(v, 4), Splat(0x0F)); }
  static Vec LowHalf(Vec v) { return _mm256_and_si256(v, Splat(0x0F)); }
  static Vec Lookup(Vec table, Vec index) { return _mm256_shuffle_epi8(table, index); }
  static Vec And(Vec a, Vec b) { return _mm256_and_si256(a, b); }
  static Vec Or(Vec a, Vec b) { return _mm256_or_si256(a, b); }
  static Vec Xor(Vec a, Vec b) { return _mm256_xor_si256(a, b); }
  static Vec SubtractSaturated(Vec v, std::uint8_t b) { return _mm256_subs_epu8(v, Splat(b)); }
  static bool Any(Vec v) { return _mm256_testz_si256(v, v) == 0; }
};

}  // namespace

std::size_t Avx2Utf8WellFormedPrefix(const unsigned char* text, std::size_t size) {
  return Utf8TableWellFormedPrefix<Avx2>(text, size);
}

}  // namespace addrconv::internal

#else  // Other processors: never asked for, since no vector path is supported there.

namespace addrconv::internal {
std::size_t Avx2Utf8WellFormedPrefix(const unsigned char*, std::size_t) { return 0; }
}  // namespace addrconv::internal

#endif
