/*
 * Marks where characters and numerals begin in a text, as bitmaps of one bit per byte plus one
 * code per byte. Mark lets an optional kernel take the front of the text, steps through the rest
 * by classifier, and then has Cover derive the covered bytes, run starts and ASCII digits from the
 * numeral and wide words. Positions count from `from`, not from the start of the text.
 */
#include "reading/reading_marks.h"

#include <cstring>

#include "reading/reading_chars.h"
#include "reading/reading_cover.h"

namespace addrconv::internal {
namespace {

// Marks text[pos, size) character by character, as the reading steps.
template <Classified (*kClassify)(const unsigned char*, const unsigned char*)>
void StepFrom(const unsigned char* text, std::size_t size, std::size_t pos, std::uint64_t* numerals,
              std::uint64_t* wide, std::uint64_t* starts, std::uint8_t* codes) {
  // Bits are only ORed in, so the words must be zero from `pos` on. Only a character's first byte
  // gets a code; its later bytes keep 0.
  const unsigned char* const end = text + size;
  while (pos < size) {
    const Classified c = kClassify(text + pos, end);
    codes[pos] = static_cast<std::uint8_t>(c.code);
    numerals[pos / 64] |= std::uint64_t{c.numeral()} << (pos % 64);
    wide[pos / 64] |= std::uint64_t{c.numeral() && c.length > 1} << (pos % 64);
    starts[pos / 64] |= std::uint64_t{1} << (pos % 64);
    pos += c.length;
  }
}

}  // namespace

template <bool kBig5>
void ReadingMarks::Cover(std::size_t from_word, std::size_t words) {
  // A wide numeral may spill over a word edge: in UTF-8, one at byte 62 also covers byte 64, bit 0
  // of the next word. So the word before `from_word` must already hold its wide and cover bits.
  std::uint64_t wide_before = from_word > 0 ? words_[kWideWords][from_word - 1] : 0;
  std::uint64_t cover_before = from_word > 0 ? words_[kCoverWords][from_word - 1] : 0;
  for (std::size_t w = from_word; w < words; ++w) {
    const CoverWords cover =
        CoverOf<kBig5>(words_[kNumeralWords][w], words_[kWideWords][w], wide_before, cover_before);
    words_[kCoverWords][w] = cover.cover;
    words_[kRunStartWords][w] = cover.run_starts;
    words_[kDigitWords][w] = cover.digits;
    wide_before = words_[kWideWords][w];
    cover_before = cover.cover;
  }
}

void ReadingMarks::Mark(std::string_view text, std::size_t from, bool big5,
                        ReadingMarksFunction kernel) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data()) + from;
  const std::size_t size = text.size() - from;
  from_ = from;
  const std::size_t resume = kernel != nullptr ? kernel(bytes, size, words_, codes_) : 0;
  // The kernel's words are whole; the rest is stepped through. Codes of 0
  // where no character begins, and at the end, keep a look at the codes
  // before a place from finding a character there.
  const std::size_t marked = resume / 64;
  // Word size / 64 holds the end mark and one zero word follows it: size 130 with resume 64 clears
  // words 1 to 3.
  const std::size_t words = size / 64 + 2 - marked;
  std::memset(words_[kNumeralWords] + marked, 0, words * sizeof words_[kNumeralWords][0]);
  std::memset(words_[kWideWords] + marked, 0, words * sizeof words_[kWideWords][0]);
  std::memset(words_[kStartWords] + marked, 0, words * sizeof words_[kStartWords][0]);
  std::memset(codes_ + marked * 64, 0, size + 1 - marked * 64);
  if (big5) {
    StepFrom<ClassifyBig5>(bytes, size, resume, words_[kNumeralWords], words_[kWideWords],
                           words_[kStartWords], codes_);
    Cover<true>(marked, size / 64 + 2);
  } else {
    StepFrom<ClassifyUtf8>(bytes, size, resume, words_[kNumeralWords], words_[kWideWords],
                           words_[kStartWords], codes_);
    Cover<false>(marked, size / 64 + 2);
  }
  // The end counts as a numeral and a run start, so a search for the next one stops there. Set
  // after Cover, it stays out of the cover and digit words.
  words_[kNumeralWords][size / 64] |= std::uint64_t{1} << (size % 64);
  words_[kRunStartWords][size / 64] |= std::uint64_t{1} << (size % 64);
}

}  // namespace addrconv::internal
