// The conversion routine: an ordered list of literal replacement pairs applied
// to an address, one pass per pair, with numerals before a non-conversion
// string (區, 里, 鄉, 路, 街) kept as written.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "addrconv/encoding.h"

namespace addrconv {

enum TConvertOption : std::uint8_t {
  // Replace every occurrence of a source that is not protected, not only the
  // first. Without it, 四段四弄 gives 4段四弄.
  coReplaceAll,
  // Locate sources, and the non-conversion strings that end a kept front,
  // in upper-cased copies of the text and the pattern (ASCII letters only);
  // copied text keeps its case. Whether a non-conversion string follows an
  // occurrence is still decided byte for byte, case included: with the pair
  // ab -> 9 and the non-conversion string cd, abcd stays and ABCD gives 9CD.
  coIgnoreCase,
  // Keep the front of the text, up to and including the non-conversion
  // string whose first occurrence starts furthest right, unconverted.
  coAfterLastNonConversion,
};

// A set of TConvertOption held in one byte: coReplaceAll is bit 1,
// coIgnoreCase bit 2, coAfterLastNonConversion bit 4.
class TConvertOptions {
 public:
  constexpr TConvertOptions() = default;
  constexpr TConvertOptions(std::initializer_list<TConvertOption> options) {
    for (TConvertOption option : options) Include(option);
  }
  static constexpr TConvertOptions FromBits(std::uint8_t bits) {
    TConvertOptions options;
    options.bits_ = bits & 0x07;
    return options;
  }

  constexpr bool Contains(TConvertOption option) const { return (bits_ & Bit(option)) != 0; }
  constexpr TConvertOptions& Include(TConvertOption option) {
    bits_ = static_cast<std::uint8_t>(bits_ | Bit(option));
    return *this;
  }
  constexpr TConvertOptions& Exclude(TConvertOption option) {
    bits_ = static_cast<std::uint8_t>(bits_ & ~Bit(option));
    return *this;
  }
  constexpr std::uint8_t Bits() const { return bits_; }
  friend constexpr bool operator==(TConvertOptions, TConvertOptions) = default;

 private:
  static constexpr std::uint8_t Bit(TConvertOption option) {
    return static_cast<std::uint8_t>(1u << option);
  }
  std::uint8_t bits_ = 0;
};

// Where ConvertText writes its trace: the input, an empty line, then one line
// per replacement, source + "->" + the text after the replaced occurrence.
class TraceSink {
 public:
  virtual ~TraceSink() = default;
  virtual void Clear() = 0;
  virtual void Append(std::string_view line) = 0;
  // The line for one replacement: source + "->" + rest. A sink that keeps
  // only part of a long trace can count such a line without building it.
  virtual void AppendReplacement(std::string_view source, std::string_view rest);
};

// A trace kept as a list of lines.
class TraceLines final : public TraceSink {
 public:
  void Clear() override { lines_.clear(); }
  void Append(std::string_view line) override { lines_.emplace_back(line); }
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  std::vector<std::string> lines_;
};

enum class ConvertError : std::uint8_t {
  // The text was converted.
  kNone,
  // Sources and replacements hold different numbers of strings. Nothing was
  // converted, the result text is empty and the trace was not touched.
  kCountMismatch,
};

// What a caller shows for kCountMismatch, in UTF-8: the message and the
// caption of its box.
inline constexpr std::string_view kCountMismatchMessage = "新舊轉換字串量不符!";
inline constexpr std::string_view kErrorCaption = "錯誤";

struct ConvertResult {
  std::string text;
  ConvertError error = ConvertError::kNone;
  bool ok() const { return error == ConvertError::kNone; }
};

using StringList = std::span<const std::string>;

// Converts `input` by running one pass per pair (sources[i] -> replacements[i])
// in list order. Every string is bytes in `encoding`; an occurrence counts
// only where it begins on a character boundary, so malformed bytes are kept
// and never matched.
//
// The contract, with the built-in tables:
// - Table order decides priority and each pass sees the output of the passes
//   before it: 二十五 gives 25 (二十 runs first), 三十號 gives 31號, 十二樓 12F.
// - A replacement is never searched again within its own pass.
// - An occurrence directly followed by a non-conversion string is kept, the
//   string with it, and the search goes on after that string: 五福三路 keeps
//   its 三. When several non-conversion strings follow (one a prefix of
//   another), the last in list order decides how much is kept. Protected
//   occurrences write no trace line.
// - Without coReplaceAll a pass replaces only its first unprotected
//   occurrence: 四段四弄 gives 4段四弄.
// - With coAfterLastNonConversion the front of the input up to and including
//   the non-conversion string whose first occurrence starts furthest right
//   (the earlier list entry on a tie) is neither converted nor traced:
//   台北市四維區六合里... keeps everything up to 三路.
// - With an empty pair list the input comes back unchanged.
// - With `trace`, the trace is cleared and gets the input, an empty line and
//   one line per replacement. Without it no trace text is built.
//
// Time is linear in the input for each pass, apart from writing the trace,
// whose lines each hold the rest of the text.
ConvertResult ConvertText(std::string_view input, StringList sources, StringList replacements,
                          StringList non_conversion, TConvertOptions options, Encoding encoding,
                          TraceSink* trace = nullptr);

}  // namespace addrconv
