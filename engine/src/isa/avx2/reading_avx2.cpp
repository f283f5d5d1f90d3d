// The reading's marks with AVX2: the code of every character it knows and
// where its numerals begin, 64 bytes at a time, with the tables of
// isa/generic/reading_hashes.h.
#if defined(__x86_64__)

#include "isa/avx2/avx2.h"
#include "isa/generic/big5_starts.h"
#include "isa/generic/reading_hashes.h"
#include "isa/vector.h"
#include "reading/reading_cover.h"

namespace addrconv::internal {
namespace {

using reading_detail::Code;

// A 16-byte table in both lanes, for byte shuffles.
__m256i Nibbles(const std::uint8_t (&table)[16]) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(table)));
}

// vpblendvb as such: GCC turns the intrinsic into a select on the mask's
// sign and, for a mask that several blends share, first makes the sign a
// byte mask with a compare of its own.
__m256i BlendOnTopBit(__m256i a, __m256i b, __m256i mask) {
  __m256i out;
  asm("vpblendvb %3, %2, %1, %0" : "=x"(out) : "x"(a), "xm"(b), "x"(mask));
  return out;
}

// SlotTable::Lookup with those blends.
__m256i LookUp(const SlotTable& table, const __m256i (&index)[3]) {
  const auto found = [&](int j) { return _mm256_shuffle_epi8(table.row[j], index[0]); };
  return BlendOnTopBit(BlendOnTopBit(found(0), found(1), index[1]),
                       BlendOnTopBit(found(2), found(3), index[1]), index[2]);
}

template <bool kBig5>
std::size_t MarkCharacters(const unsigned char* text, std::size_t size, ReadingMarkWords& words,
                           std::uint8_t* codes) {
  const ReadingTable& table = kBig5 ? kReadingTableBig5 : kReadingTableUtf8;
  const SlotTable lead_of(table.lead), last_of(table.last), code_of(table.code);
  const __m256i first = Nibbles(table.first), second = Nibbles(table.second);
  const __m256i ascii_low = Nibbles(kAsciiTables.low), ascii_high = Nibbles(kAsciiTables.high);
  const __m256i class_low = Nibbles(kAsciiTables.class_low);
  const __m256i letters = Nibbles(kAsciiTables.letters);
  const __m256i low_nibble = _mm256_set1_epi8(0x0F);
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
    const __m256i last = kBig5 ? a1 : _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 2));
    // The table's characters (reading_hashes.h).
    const __m256i free = kBig5 ? a0 : a1;
    const __m256i first_nibble = _mm256_and_si256(kBig5 ? a1 : a0, low_nibble);
    const __m256i second_nibble =
        _mm256_and_si256(kBig5 ? _mm256_srli_epi16(a1, 4) : last, low_nibble);
    const __m256i hash =
        _mm256_add_epi8(free, _mm256_add_epi8(_mm256_shuffle_epi8(first, first_nibble),
                                              _mm256_shuffle_epi8(second, second_nibble)));
    __m256i index[3];
    SlotTable::Index(hash, index);
    __m256i differs = _mm256_or_si256(_mm256_xor_si256(LookUp(last_of, index), last),
                                      _mm256_and_si256(hash, _mm256_set1_epi8(-64)));
    if constexpr (!kBig5) {
      differs = _mm256_or_si256(differs, _mm256_xor_si256(LookUp(lead_of, index), a0));
    }
    const __m256i found = LookUp(code_of, index);
    const __m256i hashed =
        _mm256_and_si256(_mm256_cmpeq_epi8(differs, _mm256_setzero_si256()), found);
    // The full-width digits: a lead (UTF-8: a lead and a second byte) and a
    // range of last bytes.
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
    // ASCII: a shuffle takes a byte of 0x80 or more for an index to clear.
    const __m256i high_nibble = _mm256_and_si256(_mm256_srli_epi16(a0, 4), low_nibble);
    const __m256i high_part = _mm256_shuffle_epi8(ascii_high, high_nibble);
    const __m256i ascii = _mm256_andnot_si256(
        _mm256_cmpeq_epi8(_mm256_and_si256(_mm256_shuffle_epi8(class_low, a0), high_part),
                          _mm256_setzero_si256()),
        _mm256_add_epi8(_mm256_shuffle_epi8(ascii_low, a0), high_part));
    const __m256i letter =
        _mm256_and_si256(_mm256_cmpeq_epi8(high_nibble, _mm256_set1_epi8(AsciiTables::kLetterRow)),
                         _mm256_shuffle_epi8(letters, a0));
    const __m256i code = _mm256_or_si256(
        _mm256_or_si256(hashed, _mm256_or_si256(ascii, letter)),
        _mm256_and_si256(
            wide_digit,
            _mm256_add_epi8(last, _mm256_set1_epi8(static_cast<char>(wide_zero - first_last)))));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), code);
    // The numerals' codes are those of kinds 1 to 9, and the wide ones
    // begin beyond ASCII.
    const __m256i numeral =
        Avx2::InRange(code, Code(ReadingKind::kAsciiDigit, 0), Code(ReadingKind::kThirty, 15));
    return Half{numeral, _mm256_and_si256(numeral, a0)};
  };

  std::size_t pos = 0;
  std::uint64_t inside = 0;
  // The cover and run starts while the masks are still in registers, which
  // a pass over the words after the marking loaded again.
  std::uint64_t wide_before = 0, cover_before = 0;
  for (; pos + 64 + 2 <= size; pos += 64) {
    const unsigned char* p = text + pos;
    const Half low = mark_at(p, codes + pos);
    const Half high = mark_at(p + 32, codes + pos + 32);
    std::uint64_t numerals = Avx2::Mask(low.numerals, high.numerals);
    std::uint64_t wide = Avx2::Mask(low.wide, high.wide);
    if constexpr (kBig5) {
      const std::uint64_t lead = Avx2::Lead(Avx2::Load(p));
      // Whether the byte after each is a trail byte: the second bytes of
      // the window's pairs, and the next window's first.
      const std::uint64_t trail_next = Avx2::Trail(Avx2::Load(p + 1));
      const std::uint64_t here = Big5CharStarts(lead, trail_next << 1, inside);
      words[kStartWords][pos / 64] = here;
      // A numeral found where no character begins is the end of one pair
      // and the start of the next.
      numerals &= here;
      wide &= here;
      inside = (here & lead & trail_next) >> 63;
    }
    const CoverWords cover = CoverOf<kBig5>(numerals, wide, wide_before, cover_before);
    words[kNumeralWords][pos / 64] = numerals;
    words[kWideWords][pos / 64] = wide;
    words[kCoverWords][pos / 64] = cover.cover;
    words[kRunStartWords][pos / 64] = cover.run_starts;
    words[kDigitWords][pos / 64] = cover.digits;
    wide_before = wide;
    cover_before = cover.cover;
  }
  return pos + inside;
}

}  // namespace

ReadingMarksFunction Avx2ReadingMarks(bool big5) {
  return big5 ? &MarkCharacters<true> : &MarkCharacters<false>;
}

}  // namespace addrconv::internal

#endif
