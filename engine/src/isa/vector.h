// What the vector paths are told, and their entry points. Each instruction
// set has its folder here (avx2/, avx512/), compiled for it; only the
// dispatcher (dispatch.cpp) calls them, and only on a processor that has
// that instruction set.
//
// This header is shared by files compiled with different target flags, so it
// holds plain data and declarations only: an inline function or template
// here could be emitted with AVX-512 instructions and then picked by the
// linker for the scalar code.
#pragma once

#include <cstddef>
#include <cstdint>

namespace addrconv::internal {

// The tables as the vector paths read them: every character that matters is
// a fixed sequence of `char_bytes` bytes (three in UTF-8, two in Big5) and
// is found by comparing 64 positions at once with each of its bytes. The
// paths handle only tables of this shape, with coReplaceAll:
//   - every source is one or two such characters, every replacement one byte;
//   - every non-empty non-conversion string is one such character;
//   - no character both begins and ends two-character sources, so a source
//     that swallows the next character never has its own first character
//     swallowed.
struct VectorProgram {
  static constexpr int kMaxLeads = 32;
  static constexpr int kMaxChars = 64;
  static constexpr int kMaxPairs = 64;
  static constexpr int kMaxReplacements = 32;
  static constexpr std::uint8_t kNoChar = 0xFF;

  bool big5 = false;
  std::uint8_t char_bytes = 0;

  // Characters are found byte by byte, each compare under the mask of the
  // one before: the distinct first bytes; in UTF-8 the distinct first two
  // bytes (a first byte and a second); then each character as its parent
  // (a prefix in UTF-8, a first byte in Big5) and its last byte.
  std::uint8_t lead_count = 0;
  std::uint8_t lead_value[kMaxLeads] = {};
  std::uint8_t prefix_count = 0;
  std::uint8_t prefix_lead[kMaxChars] = {};
  std::uint8_t prefix_value[kMaxChars] = {};
  std::uint8_t char_count = 0;
  std::uint8_t char_parent[kMaxChars] = {};
  std::uint8_t char_value[kMaxChars] = {};
  // Characters that are non-conversion strings: bit c for character c.
  std::uint64_t guard_chars = 0;

  // The pairs grouped by the first character of their source (groups are
  // disjoint), in pass order within a group: the first pair of a group that
  // matches unprotected takes the position.
  struct Pair {
    std::uint8_t first;
    std::uint8_t second;       // kNoChar for a one-character source
    std::uint8_t replacement;  // index into replacement_value
    bool starts_group;
    bool alone;   // a one-character source, the only pair of its group
    bool ranged;  // alone, and found by a range below
  };
  std::uint8_t pair_count = 0;
  Pair pairs[kMaxPairs] = {};
  std::uint8_t replacement_count = 0;
  std::uint8_t replacement_value[kMaxReplacements] = {};

  // Runs of lone pairs whose characters share a parent and have consecutive
  // last bytes, each replaced by its last byte less `delta` (the full-width
  // digits): one range test and one subtraction instead of a compare and a
  // replacement per character.
  static constexpr int kMaxRanges = 8;
  struct Range {
    std::uint8_t parent;
    std::uint8_t low;
    std::uint8_t high;
    std::uint8_t delta;
  };
  std::uint8_t range_count = 0;
  Range ranges[kMaxRanges] = {};
  // The characters that a range finds, so that they need no compare: bit c.
  std::uint64_t ranged_chars = 0;
};

// Converts text[pos, ...) while at least a window of 64 bytes and its
// look-ahead remain, writing to `out`; returns where it stopped, always a
// place where the scalar scan can go on as if it had got there itself, and
// advances `out` past what it wrote. `pos` must be such a place too (the
// start of the text or of its unkept part). May store up to 64 bytes past
// the output it reports, never past out + (size - pos).
using VectorScanFunction = std::size_t (*)(const VectorProgram& program, const unsigned char* text,
                                           std::size_t size, std::size_t pos, char*& out);

// Which scan of a path runs a program.
enum class ScanKernel : std::uint8_t {
  // The general scan, reading the program as it goes.
  kProgram,
  // The general scan compiled for the built-in tables' program, with every
  // byte and index in it known.
  kBuiltIn,
  // The built-in tables' hashed scan (generic/hashed.h); needs BMI2.
  kHashed,
};

VectorScanFunction Avx2ScanFor(bool big5, ScanKernel kernel);
VectorScanFunction Avx512ScanFor(bool big5, bool vbmi2, ScanKernel kernel);
// The built-in tables' hashed scan with VBMI2's byte compaction.
VectorScanFunction Avx512Vbmi2HashedScan(bool big5);

// A place r where a character begins such that text[0, r) is well formed,
// found 64 bytes at a time: the end of the text's last whole window when all
// of it is, and otherwise at or before the first malformed byte, so that a
// scalar check from r finds that byte. Big5 gives the malformed byte itself.
using WellFormedPrefixFunction = std::size_t (*)(const unsigned char* text, std::size_t size);

WellFormedPrefixFunction Avx2WellFormedPrefix(bool big5);
WellFormedPrefixFunction Avx512WellFormedPrefix(bool big5);

// The reading's marks of a piece of text of at most 1 << 14 bytes: words
// of 64 bits (bit p % 64 of word p / 64 for the byte at p), of each kind
// kReadingMarkWords one after another, so that a kernel reaches every kind
// from one register at a fixed distance; and a code per byte.
inline constexpr std::size_t kReadingMarkWords = (std::size_t{1} << 14) / 64 + 2;
enum ReadingMarkKind : int {
  kNumeralWords,   // where a numeral begins
  kWideWords,      // where one of more than one byte does
  kCoverWords,     // every byte of every numeral
  kRunStartWords,  // the numerals that follow none
  kDigitWords,     // the ASCII digits
  kStartWords,     // Big5: where a character begins
  kReadingMarkKinds,
};
using ReadingMarkWords = std::uint64_t[kReadingMarkKinds][kReadingMarkWords];

// The reading's marks, 64 bytes at a time while two bytes of look-ahead
// remain, stepping from the text's start: the words (cover, run starts and
// digits as reading/reading_cover.h gives them, carried from window to
// window), and codes[p], where a character begins at p, the code of
// reading_chars.h of the character if the reading knows it, else 0 (in
// Big5, anything where none begins), except that the code of a character
// beyond ASCII that is no numeral may be 0 unless a numeral begins within
// three bytes of p. Returns where it stopped: a place where a character
// begins, from which the reading's own steps go on; the windows before it
// are whole.
using ReadingMarksFunction = std::size_t (*)(const unsigned char* text, std::size_t size,
                                             ReadingMarkWords& words, std::uint8_t* codes);

ReadingMarksFunction Avx2ReadingMarks(bool big5);

}  // namespace addrconv::internal
