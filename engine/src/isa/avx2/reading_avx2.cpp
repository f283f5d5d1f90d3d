// The reading's marks with AVX2: where its numerals begin, 64 bytes at a
// time, with the hashed lookup of isa/generic/reading_numerals.h.
#if defined(__x86_64__)

#include "isa/avx2/avx2.h"
#include "isa/generic/big5_starts.h"
#include "isa/generic/reading_numerals.h"
#include "isa/vector.h"

namespace addrconv::internal {
namespace {

template <bool kBig5>
std::size_t MarkNumerals(const unsigned char* text, std::size_t size, std::uint64_t* numerals,
                         std::uint64_t* wide_numerals, std::uint64_t* starts) {
  constexpr const NumeralHash& hash = kBig5 ? kNumeralHashBig5 : kNumeralHashUtf8;
  const SlotTable key_low(hash.key_low);
  const SlotTable key_high(hash.key_high);
  const SlotTable lead_of(hash.lead);
  const __m256i multiplier = _mm256_set1_epi16(static_cast<short>(hash.multiplier));
  const __m256i zero = _mm256_setzero_si256();

  // The numerals that begin at the 32 positions from q, as bytes of 0xFF,
  // and the ASCII digits among them.
  struct Half {
    __m256i numerals, ascii;
  };
  const auto numerals_at = [&](const unsigned char* q) {
    const __m256i a0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
    const __m256i a1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 1));
    const __m256i a2 = kBig5 ? a1 : _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 2));
    // Big5 keys begin at the position, UTF-8 ones a byte on.
    __m256i index[4];
    SlotTable::HashedIndex(kBig5 ? a0 : a1, kBig5 ? a1 : a2, multiplier, index);
    __m256i found;
    __m256i wide;
    if constexpr (kBig5) {
      found = _mm256_cmpeq_epi8(_mm256_or_si256(_mm256_xor_si256(key_low(index), a0),
                                                _mm256_xor_si256(key_high(index), a1)),
                                zero);
      wide = _mm256_and_si256(
          _mm256_cmpeq_epi8(a0, _mm256_set1_epi8(static_cast<char>(kWideDigitBig5[0]))),
          Avx2::InRange(a1, kWideDigitBig5[1], kWideDigitBig5[1] + 9));
    } else {
      found =
          _mm256_cmpeq_epi8(_mm256_or_si256(_mm256_xor_si256(lead_of(index), a0),
                                            _mm256_or_si256(_mm256_xor_si256(key_low(index), a1),
                                                            _mm256_xor_si256(key_high(index), a2))),
                            zero);
      wide = _mm256_and_si256(
          _mm256_and_si256(
              _mm256_cmpeq_epi8(a0, _mm256_set1_epi8(static_cast<char>(kWideDigitUtf8[0]))),
              _mm256_cmpeq_epi8(a1, _mm256_set1_epi8(static_cast<char>(kWideDigitUtf8[1])))),
          Avx2::InRange(a2, kWideDigitUtf8[2], kWideDigitUtf8[2] + 9));
    }
    const __m256i ascii = Avx2::InRange(a0, '0', '9');
    return Half{_mm256_or_si256(_mm256_or_si256(found, wide), ascii), ascii};
  };

  std::size_t pos = 0;
  std::uint64_t inside = 0;
  for (; pos + 64 + 2 <= size; pos += 64) {
    const unsigned char* p = text + pos;
    const Half low = numerals_at(p);
    const Half high = numerals_at(p + 32);
    const std::uint64_t found = Avx2::Mask(low.numerals, high.numerals);
    const std::uint64_t wide = found & ~Avx2::Mask(low.ascii, high.ascii);
    if constexpr (kBig5) {
      const Avx2::Vec v0 = Avx2::Load(p);
      const Avx2::Vec v1 = Avx2::Load(p + 1);
      const std::uint64_t lead = Avx2::Lead(v0);
      const std::uint64_t here = Big5CharStarts(lead, Avx2::Trail(v0), inside);
      starts[pos / 64] = here;
      // A numeral found where no character begins is the end of one pair
      // and the start of the next.
      numerals[pos / 64] = found & here;
      wide_numerals[pos / 64] = wide & here;
      inside = (here & lead & Avx2::Trail(v1)) >> 63;
    } else {
      numerals[pos / 64] = found;
      wide_numerals[pos / 64] = wide;
    }
  }
  return pos + inside;
}

}  // namespace

ReadingMarksFunction Avx2ReadingMarks(bool big5) {
  return big5 ? &MarkNumerals<true> : &MarkNumerals<false>;
}

}  // namespace addrconv::internal

#endif
