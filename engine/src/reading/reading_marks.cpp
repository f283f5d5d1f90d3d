#include "reading/reading_marks.h"

#include <cstring>

#include "reading/reading_chars.h"

namespace addrconv::internal {
namespace {

// Marks text[pos, size) character by character, as the reading steps.
template <Classified (*kClassify)(const unsigned char*, const unsigned char*)>
void StepFrom(const unsigned char* text, std::size_t size, std::size_t pos, std::uint64_t* numerals,
              std::uint64_t* wide, std::uint64_t* starts, std::uint8_t* codes) {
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

void ReadingMarks::Mark(std::string_view text, std::size_t from, bool big5,
                        ReadingMarksFunction kernel) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data()) + from;
  const std::size_t size = text.size() - from;
  from_ = from;
  const std::size_t resume =
      kernel != nullptr ? kernel(bytes, size, numerals_, wide_, starts_, codes_) : 0;
  // The kernel's words are whole; the rest is stepped through. Codes of 0
  // where no character begins, and at the end, keep a look at the codes
  // before a place from finding a character there.
  const std::size_t marked = resume / 64;
  const std::size_t words = size / 64 + 2 - marked;
  std::memset(numerals_ + marked, 0, words * sizeof numerals_[0]);
  std::memset(wide_ + marked, 0, words * sizeof wide_[0]);
  std::memset(starts_ + marked, 0, words * sizeof starts_[0]);
  std::memset(codes_ + marked * 64, 0, size + 1 - marked * 64);
  if (big5) {
    StepFrom<ClassifyBig5>(bytes, size, resume, numerals_, wide_, starts_, codes_);
  } else {
    StepFrom<ClassifyUtf8>(bytes, size, resume, numerals_, wide_, starts_, codes_);
  }
  // A wide numeral covers the byte or two after its first, which may be in
  // the next word.
  std::uint64_t carry = 0;
  std::uint64_t covered = 0;
  for (std::size_t w = 0; w < size / 64 + 2; ++w) {
    const std::uint64_t wide = wide_[w];
    cover_[w] = numerals_[w] | wide << 1 | carry >> 63;
    if (!big5) cover_[w] |= wide << 2 | carry >> 62;
    run_starts_[w] = numerals_[w] & ~(cover_[w] << 1 | covered >> 63);
    digits_[w] = numerals_[w] & ~wide;
    carry = wide;
    covered = cover_[w];
  }
  numerals_[size / 64] |= std::uint64_t{1} << (size % 64);
  run_starts_[size / 64] |= std::uint64_t{1} << (size % 64);
}

}  // namespace addrconv::internal
