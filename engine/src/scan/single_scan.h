// One left-to-right scan that gives the same bytes as running the passes one
// after the other, for tables where the passes cannot see each other's work.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "addrconv/conversion.h"
#include "addrconv/tables.h"
#include "isa/dispatch.h"

namespace addrconv::internal {

// Why a table set needs the literal passes. The single scan decides, at each
// character, which pass would replace an occurrence starting there; that
// gives the passes' result when every pass finds in its working text exactly
// the occurrences that the original text held and that earlier passes did not
// replace. That holds when none of these is true:
enum class SingleScanBlocker : std::uint8_t {
  kNone,
  // Sources and replacements differ in number.
  kCountMismatch,
  // Single-byte text: every character is one byte, so no source can be told
  // apart from the replacements (which are ASCII).
  kEncoding,
  // A source is empty, or holds a malformed or single-byte character, or
  // (Big5) its first byte is below 0xA1, where a lone lead byte before it
  // would pair with it. Otherwise an occurrence never contains an earlier
  // replacement, and replacing it never changes where characters begin.
  kSource,
  // A replacement is empty (joining its neighbours into a new character) or
  // holds a byte of 0x80 or above (which a later source could match).
  kReplacement,
  // A non-empty non-conversion string holds a malformed or single-byte
  // character, so it could match across an earlier replacement.
  kNonConversion,
  // A character is in a source and in a non-empty non-conversion string, so
  // whether an occurrence is protected could depend on an earlier pass.
  kSharedCharacter,
  // A source ends with what it begins with, so a protected occurrence would
  // hide an overlapping one from its own pass only.
  kSelfOverlap,
  // A source can start before the start of an earlier source's occurrence and
  // overlap it; the earlier pass would take the overlap first.
  kLaterOverlapsEarlier,
};

SingleScanBlocker FindSingleScanBlocker(const ConversionTables& tables, Encoding encoding);

// Where a replacement was made: the byte position in the text given to the
// scan and the pair that made it.
struct ReplacementSpan {
  std::size_t pos;
  std::size_t pair;
};

// Which scalar scan a SingleScan takes for the built-in tables.
enum class ScalarScan : std::uint8_t {
  // The one compiled for the built-in tables where they are given (under
  // coReplaceAll, without reported replacements); the general one otherwise.
  kFastest,
  // Always the general one, which every other table set takes: the
  // reference that the compiled one is tested against.
  kGeneral,
};

class SingleScan {
 public:
  // Requires FindSingleScanBlocker(tables, encoding) == kNone. `path` is
  // taken when the processor supports it and the tables and options suit
  // it; otherwise the scan is scalar.
  SingleScan(const ConversionTables& tables, Encoding encoding, TConvertOptions options,
             ScanPath path = DefaultScanPath(), ScalarScan scalar = ScalarScan::kFastest);

  // The path this scan takes: the vector paths handle only coReplaceAll and
  // tables whose sources are one or two characters of one fixed length (as
  // the built-in ones), and leave the reported replacements (`spans`) and
  // the last few bytes of a text to the scalar scan.
  ScanPath path() const { return path_; }

  // Whether the vector path runs the scan compiled for the built-in tables
  // (the same program, with every byte and index known when compiling).
  bool built_in_program() const { return vector_ != nullptr && built_in_program_; }

  // Whether the scalar scan is the one compiled for the built-in tables.
  bool built_in_scalar() const { return built_in_scalar_; }

  // Appends the converted `text` to `out`; with `spans`, also reports each
  // replacement in the order of the text.
  void Convert(std::string_view text, std::string& out,
               std::vector<ReplacementSpan>* spans = nullptr) const;

  // Appends a block of whole lines converted as each line on its own: a line
  // ends after '\n', and its "\n" or "\r\n" is copied. No source or
  // non-conversion string holds either byte, so a scan without per-line
  // state (replace-all, no kept front) runs over the block at once; the
  // others start afresh at each line.
  void ConvertLines(std::string_view lines, std::string& out) const;

 private:
  struct Pair {
    std::string source;
    std::string replacement;
    bool one_char;  // the source is its first character alone
  };

  // Writes the converted text from `pos` on to `o`, which has room for
  // growth_ bytes per byte of text, and returns the end of what it wrote.
  template <Encoding kEncoding, bool kReplaceAll, bool kSpans>
  char* Scan(std::string_view text, std::size_t pos, char* o,
             std::vector<ReplacementSpan>* spans) const;
  using ScanFunction = char* (SingleScan::*)(std::string_view, std::size_t, char*,
                                             std::vector<ReplacementSpan>*) const;
  static ScanFunction ScanFor(Encoding encoding, bool replace_all, bool spans);
  // The scalar scan of text[pos, ...) into `o`, by the compiled scan where
  // it applies; `o` needs growth_ bytes per byte and kBuiltInScanSlack more.
  char* ScanScalar(std::string_view text, std::size_t pos, char* o,
                   std::vector<ReplacementSpan>* spans) const;
  bool BuildVectorProgram();

  // The pair that replaces an occurrence at `pos`, whose first character
  // begins group `group` (1-based), or nullptr.
  template <bool kReplaceAll>
  const Pair* Claim(std::string_view text, std::size_t pos, std::uint32_t group,
                    std::vector<bool>& replaced) const;
  bool IsProtected(std::string_view text, std::size_t after) const;
  std::uint32_t FindOtherGroup(std::uint32_t key) const;

  // Shorter texts stay scalar: a window or two does not repay the call, and
  // wide instructions used now and then slow down the scalar code around
  // them on some processors (an address per call is the common case).
  static constexpr std::size_t kMinVectorText = 256;

  Encoding encoding_;
  TConvertOptions options_;
  std::vector<Pair> pairs_;
  std::vector<std::string> non_conversion_;         // as given, for the kept front
  std::vector<std::string> guards_;                 // the non-empty ones, which protect
  std::vector<std::vector<std::uint32_t>> groups_;  // pair indexes by first character
  // Output bytes per input byte at most: 1 unless a replacement is longer
  // than its source.
  std::size_t growth_ = 1;

  // Most first characters have a 16-bit index: a Big5 character's two bytes,
  // a three-byte UTF-8 character's code point. A bit per index says whether
  // a source begins there (8 KiB, so the test stays in the fastest cache),
  // and a table gives 1 + its group.
  std::array<std::uint64_t, 1024> starts16_{};
  // The same bits for the first characters of the non-conversion strings, so
  // that most occurrences are known to be unprotected after one test.
  std::array<std::uint64_t, 1024> guard_starts16_{};
  bool guards_all_indexed_ = true;
  // Every non-conversion string is one indexed character, so its bit alone
  // says whether it follows.
  bool guards_one_char_ = true;
  // The common case, decided without a branch: a character that is the whole
  // source of the only pair it begins, with a one-byte replacement, has that
  // byte here; a character that begins other pairs has kGeneral and takes the
  // general way; every other character has 0. In Big5 the table also tells
  // where characters begin: two bytes that are no lead-trail pair have
  // kNotPair, and so the first of them is a character of its own.
  static constexpr std::uint8_t kGeneral = 0xFF;
  static constexpr std::uint8_t kNotPair = 0xFE;
  std::vector<std::uint8_t> simple16_;
  std::vector<std::uint16_t> group16_;
  // UTF-8 first characters of two or four bytes: their lead bytes, and an
  // open-addressing table from the character (bytes packed little-endian)
  // to 1 + its group.
  std::array<bool, 256> starts_other_{};
  std::vector<std::uint32_t> slot_key_;
  std::vector<std::uint32_t> slot_group_;
  std::uint32_t slot_mask_ = 0;

  ScanPath path_ = ScanPath::kScalar;
  VectorScanFunction vector_ = nullptr;
  VectorProgram program_;
  bool built_in_program_ = false;
  // The built-in tables under coReplaceAll: ScanBuiltIn, not Scan.
  bool built_in_scalar_ = false;
};

}  // namespace addrconv::internal
