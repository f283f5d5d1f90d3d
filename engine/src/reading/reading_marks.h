// Where the numerals of a piece of text begin, found ahead of the reading,
// one bit per byte, and what each character the reading knows is, a byte
// per byte: the reading then jumps from one numeral to the next and looks
// back from it for the little it needs of what it passed (a road or part
// before it, an opener right before it), instead of stepping through every
// character of the names between them, and it reads the characters of a
// run and around it from the codes rather than decoding them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "isa/vector.h"

namespace addrconv::internal {

class ReadingMarks {
 public:
  // The longest piece marked at once: a longer text is read in pieces cut
  // where the reading carries nothing over (ReadingSplitPoint), each of
  // which stays in the cache with its marks.
  static constexpr std::size_t kMaxPiece = std::size_t{1} << 14;

  // Marks text[from, end) of `text` (at most kMaxPiece bytes), UTF-8 or
  // Big5, with the processor's kernel `kernel` where it has one (nullptr:
  // stepped through character by character). Big5 characters begin where
  // they do stepping from `from`.
  void Mark(std::string_view text, std::size_t from, bool big5, ReadingMarksFunction kernel);

  // Whether a numeral begins at `pos` (from <= pos <= the text's size), or
  // it is the text's size.
  bool NumeralAt(std::size_t pos) const { return Bit(words_[kNumeralWords], pos); }

  // The first place from `pos` (from <= pos <= the text's size) where a
  // numeral begins, or the text's size.
  std::size_t NextNumeral(std::size_t pos) const { return Next(words_[kNumeralWords], pos); }

  // The first place from `pos` (at most the text's size) where a run of
  // numerals begins, or the text's size.
  std::size_t NextRunStart(std::size_t pos) const { return Next(words_[kRunStartWords], pos); }

  // The places where runs of numerals begin, from a place on, one at a time:
  // a cursor over the bits, which costs a few instructions a run where a
  // search from each place costs a dozen. Next gives the text's size once
  // no run is left (the end is marked), and is not asked again after that.
  // The word is found again from the place of its first bit when the
  // cursor moves on, rather than kept: the reading's loop around Next has
  // no register to spare for it.
  class RunStarts {
   public:
    RunStarts(const ReadingMarks& marks, std::size_t pos)
        : marks_(marks),
          base_(pos - (pos - marks.from_) % 64),
          bits_(marks.words_[kRunStartWords][(pos - marks.from_) / 64] &
                (~std::uint64_t{0} << (pos - marks.from_) % 64)) {}

    std::size_t Next() {
      while (bits_ == 0) {
        base_ += 64;
        bits_ = marks_.words_[kRunStartWords][(base_ - marks_.from_) / 64];
      }
      const auto at = static_cast<std::size_t>(__builtin_ctzll(bits_));
      bits_ &= bits_ - 1;
      return base_ + at;
    }

   private:
    const ReadingMarks& marks_;
    std::size_t base_;  // the place of the word's first bit
    std::uint64_t bits_;
  };

  // Where the run of numerals that holds `pos` ends: the first place from
  // `pos` that no numeral covers (at most the text's size).
  std::size_t RunEnd(std::size_t pos) const { return FirstClear(words_[kCoverWords], pos); }

  // Where the run of ASCII digits from `pos` ends: `pos` itself where none
  // begins there.
  std::size_t DigitsEnd(std::size_t pos) const { return FirstClear(words_[kDigitWords], pos); }

  // Whether the numeral at `pos` is longer than one byte.
  bool WideAt(std::size_t pos) const { return Bit(words_[kWideWords], pos); }

  // Big5: whether a character begins at `pos` (from <= pos < the size).
  bool StartsAt(std::size_t pos) const { return Bit(words_[kStartWords], pos); }

  // The code of reading_chars.h of the character that begins at `pos`
  // (from <= pos <= the size), 0 for one the reading does not know and at
  // the end; for one beyond ASCII that is no numeral, only where a numeral
  // begins within three bytes of `pos` (the reading looks no farther from
  // its runs), and maybe 0 elsewhere. In UTF-8 0 where no character
  // begins; in Big5 anything.
  unsigned CodeAt(std::size_t pos) const { return codes_[pos - from_]; }

  // The codes from `pos` on, as CodeAt gives them: a scan that steps
  // through them keeps one pointer rather than the place and the marks.
  const std::uint8_t* CodesFrom(std::size_t pos) const { return codes_ + (pos - from_); }

 private:
  // The first bit set from `pos` on; the text's end is marked, so the
  // search stops there.
  std::size_t Next(const std::uint64_t* bits, std::size_t pos) const { return Find(bits, pos, 0); }

  // The first bit clear from `pos` on; past the text's end all are.
  std::size_t FirstClear(const std::uint64_t* bits, std::size_t pos) const {
    return Find(bits, pos, ~std::uint64_t{0});
  }

  // The first bit from `pos` on that differs from the bits of `flip`.
  std::size_t Find(const std::uint64_t* bits, std::size_t pos, std::uint64_t flip) const {
    const std::size_t at = pos - from_;
    std::size_t word = at / 64;
    std::uint64_t rest = (bits[word] ^ flip) >> (at % 64);
    if (rest != 0) return pos + static_cast<std::size_t>(__builtin_ctzll(rest));
    while ((rest = bits[++word] ^ flip) == 0) {
    }
    return from_ + word * 64 + static_cast<std::size_t>(__builtin_ctzll(rest));
  }

  bool Bit(const std::uint64_t* bits, std::size_t pos) const {
    const std::size_t at = pos - from_;
    return (bits[at / 64] >> (at % 64) & 1) != 0;
  }

  // The cover, run starts and digits of the words [from_word, words), the
  // words before them done.
  template <bool kBig5>
  void Cover(std::size_t from_word, std::size_t words);

  static constexpr std::size_t kWords = kMaxPiece / 64 + 2;
  static_assert(kWords == kReadingMarkWords);
  std::size_t from_ = 0;
  // Of each ReadingMarkKind, as the kernels write them.
  ReadingMarkWords words_;
  std::uint8_t codes_[kWords * 64];
};

}  // namespace addrconv::internal
