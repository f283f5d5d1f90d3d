// The reading's marks with AVX2: the code of every character it knows and
// where its numerals begin, 64 bytes at a time, with the hashed lookups of
// isa/generic/reading_hashes.h.
#if defined(__x86_64__)

#include "isa/avx2/avx2.h"
#include "isa/generic/big5_starts.h"
#include "isa/generic/reading_hashes.h"
#include "isa/vector.h"

namespace addrconv::internal {
namespace {

using reading_detail::Code;

// The codes of the ASCII characters the reading knows at the 32 positions
// of a0, the digits among them `digits`: the digits, the dash, the list
// joiners, the space and the letters F and B.
__m256i AsciiCodes(__m256i a0, __m256i digits) {
  const auto code_where = [&](char c, std::uint8_t code) {
    return _mm256_and_si256(_mm256_cmpeq_epi8(a0, _mm256_set1_epi8(c)),
                            _mm256_set1_epi8(static_cast<char>(code)));
  };
  const __m256i digit_codes = _mm256_and_si256(
      digits, _mm256_add_epi8(a0, _mm256_set1_epi8(Code(ReadingKind::kAsciiDigit, 0) - '0')));
  const std::uint8_t list = Code(ReadingKind::kJoiner, kListValue);
  const __m256i letters =
      _mm256_or_si256(code_where('F', Code(ReadingKind::kFloor, kLetterValue)),
                      code_where('B', Code(ReadingKind::kOther, kBasementValue)));
  return _mm256_or_si256(
      _mm256_or_si256(
          _mm256_or_si256(digit_codes, code_where('-', Code(ReadingKind::kJoiner, kDashValue))),
          letters),
      _mm256_or_si256(_mm256_or_si256(code_where(',', list), code_where('~', list)),
                      code_where(' ', Code(ReadingKind::kSpace, 0))));
}

template <bool kBig5>
std::size_t MarkCharacters(const unsigned char* text, std::size_t size, std::uint64_t* numerals,
                           std::uint64_t* wide_numerals, std::uint64_t* starts,
                           std::uint8_t* codes) {
  const auto set_of = [](const ReadingHash& hash) {
    return HashedSet<kBig5>(hash.key_low, hash.key_high, hash.lead, hash.code, hash.multiplier);
  };
  const HashedSet<kBig5> numeral_set = set_of(kBig5 ? kNumeralHashBig5 : kNumeralHashUtf8);
  const HashedSet<kBig5> other_set = set_of(kBig5 ? kOthersHashBig5 : kOthersHashUtf8);
  const std::uint8_t wide_zero = Code(ReadingKind::kWideDigit, 0);

  // The codes of the characters that begin at the 32 positions from q
  // (written to `to`), and which of them are numerals and wide numerals, as
  // bytes of 0xFF.
  struct Half {
    __m256i numerals, wide;
  };
  const auto mark_at = [&](const unsigned char* q, std::uint8_t* to) {
    const __m256i a0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
    const __m256i a1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 1));
    const __m256i a2 = kBig5 ? a1 : _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 2));
    // The full-width digits: a lead (UTF-8: a lead and a second byte) and a
    // range of last bytes.
    const __m256i last = kBig5 ? a1 : a2;
    const std::uint8_t first_last = kBig5 ? kWideDigitBig5[1] : kWideDigitUtf8[2];
    __m256i wide_digit = _mm256_and_si256(
        _mm256_cmpeq_epi8(
            a0, _mm256_set1_epi8(static_cast<char>(kBig5 ? kWideDigitBig5[0] : kWideDigitUtf8[0]))),
        Avx2::InRange(last, first_last, first_last + 9));
    if constexpr (!kBig5) {
      wide_digit = _mm256_and_si256(
          wide_digit,
          _mm256_cmpeq_epi8(a1, _mm256_set1_epi8(static_cast<char>(kWideDigitUtf8[1]))));
    }
    const __m256i numeral_codes = numeral_set.ValuesAt(a0, a1, a2);
    // Every code is nonzero.
    const __m256i wide = _mm256_or_si256(
        _mm256_andnot_si256(_mm256_cmpeq_epi8(numeral_codes, _mm256_setzero_si256()),
                            _mm256_set1_epi8(-1)),
        wide_digit);
    const __m256i ascii_digit = Avx2::InRange(a0, '0', '9');
    const __m256i ascii = AsciiCodes(a0, ascii_digit);
    const __m256i code = _mm256_or_si256(
        _mm256_or_si256(numeral_codes, ascii),
        _mm256_and_si256(
            wide_digit,
            _mm256_add_epi8(last, _mm256_set1_epi8(static_cast<char>(wide_zero - first_last)))));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), code);
    return Half{_mm256_or_si256(wide, ascii_digit), wide};
  };
  // The codes of the other characters beyond ASCII at the 32 positions
  // from q, added to those at `to`.
  const auto mark_others_at = [&](const unsigned char* q, std::uint8_t* to) {
    const __m256i a0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
    const __m256i a1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 1));
    const __m256i a2 = kBig5 ? a1 : _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 2));
    __m256i* const at = reinterpret_cast<__m256i*>(to);
    _mm256_storeu_si256(at,
                        _mm256_or_si256(_mm256_loadu_si256(at), other_set.ValuesAt(a0, a1, a2)));
  };

  std::size_t pos = 0;
  std::uint64_t inside = 0;
  for (; pos + 64 + 2 <= size; pos += 64) {
    const unsigned char* p = text + pos;
    const Half low = mark_at(p, codes + pos);
    const Half high = mark_at(p + 32, codes + pos + 32);
    const std::uint64_t found = Avx2::Mask(low.numerals, high.numerals);
    const std::uint64_t wide = Avx2::Mask(low.wide, high.wide);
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
  // The other characters are read only before and after runs of numerals,
  // where the character is at most three bytes from a numeral's start: a
  // window needs their codes only with a numeral in it or that close to
  // it, which in text with few numerals most windows have not. The window
  // after the last is not marked here, and may have one.
  const std::size_t windows = pos / 64;
  for (std::size_t w = 0; w < windows; ++w) {
    const std::uint64_t near = numerals[w] | (w > 0 ? numerals[w - 1] >> 61 : 0) |
                               (w + 1 < windows ? numerals[w + 1] & 0xF : 1);
    if (near == 0) continue;
    mark_others_at(text + 64 * w, codes + 64 * w);
    mark_others_at(text + 64 * w + 32, codes + 64 * w + 32);
  }
  return pos + inside;
}

}  // namespace

ReadingMarksFunction Avx2ReadingMarks(bool big5) {
  return big5 ? &MarkCharacters<true> : &MarkCharacters<false>;
}

}  // namespace addrconv::internal

#endif
