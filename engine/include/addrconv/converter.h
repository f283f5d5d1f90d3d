// A converter built once from a table set, an encoding and the options, for
// converting many texts: what batch work and the filter use.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "addrconv/conversion.h"
#include "addrconv/tables.h"

namespace addrconv {

namespace internal {
class SingleScan;
}

// How a converter turns an address into ASCII.
enum class ConversionMode : std::uint8_t {
  // The tables' literal passes, byte for byte what ConvertText gives.
  kLiteral,
  // The reading of the numbers of an address (reading.h). The tables are not
  // used; of the options only coAfterLastNonConversion counts.
  kReading,
};

// Converts texts exactly as ConvertText does with the same tables, encoding
// and options, without a trace. Building it checks the tables once; after
// that Convert() may be called from any number of threads at once.
//
// Tables like the built-in ones, whose passes cannot see each other's
// replacements, are converted in one left-to-right scan of each text instead
// of one pass per pair; other tables get the passes. Either way the bytes are
// the same.
//
//   Converter converter(BuiltInTables(Encoding::kUtf8), Encoding::kUtf8, {coReplaceAll});
//   converter.Convert("五福三路四段");  // "5福三路4段"
class Converter {
 public:
  Converter(const ConversionTables& tables, Encoding encoding, TConvertOptions options,
            ConversionMode mode = ConversionMode::kLiteral);

  // A converter in the reading mode: ReadAddress(text, encoding, options).
  static Converter ForReading(Encoding encoding, TConvertOptions options);

  // kCountMismatch when the tables hold different numbers of sources and
  // replacements; such a converter converts every text to "".
  ConvertError error() const { return error_; }
  bool ok() const { return error_ == ConvertError::kNone; }

  // The converted text: byte for byte ConvertText(text, ...).text.
  std::string Convert(std::string_view text) const;

  // Appends the converted text to `out`, for writing many texts into one
  // buffer.
  void ConvertAppend(std::string_view text, std::string& out) const;

  // Converts a block of whole lines with the same bytes as converting each
  // line on its own: a line ends after '\n', and its terminator ("\n" or
  // "\r\n") is copied, never converted; the last line may lack one. A lone
  // '\r' is part of its line. With tables like the built-in ones, and in
  // the reading mode without keep-front, the block is converted in one scan
  // rather than line by line.
  void ConvertLinesAppend(std::string_view lines, std::string& out) const;

  // Converts each of `texts` on its own, as ConvertAppend would, appending
  // the results to `out` one after another; `ends` is set to where each
  // result ends in `out`. With tables like the built-in ones a batch of short
  // texts (fields of a table, items of a list) is converted in one scan, as
  // lines of one block, which lets the wide instructions run that a text of
  // a few dozen bytes never reaches.
  //   texts {"五號", "", "三樓"} append "5號3F", ends {old + 4, old + 4, old + 6}
  void ConvertEachAppend(std::span<const std::string_view> texts, std::string& out,
                         std::vector<std::size_t>& ends) const;

  // The converted text, with the trace written to `trace`: ConvertText's
  // trace in the literal mode, ReadAddress's in the reading mode.
  std::string ConvertTraced(std::string_view text, TraceSink& trace) const;

  // Where a long text may be cut and its two pieces converted on their own:
  // a p in 1..text.size() such that, whatever follows `text`,
  // Convert(text[0, p)) + Convert(text[p, ...)) == Convert(text + ...), found
  // cheaply: just after the last byte that nothing can match or carry a
  // match across (in the literal mode a character of one byte), so not
  // always the last place that would do. 0 when no such place is known, and
  // always 0 when the conversion needs the whole text (the kept front, or
  // replacing only the first occurrence). Lets a caller convert a line of any
  // length in pieces of bounded size.
  //   SplitPoint("五福三路 12號之五") is the position just after the "2".
  // In the reading mode without keep-front it is ReadingSplitPoint's:
  //   SplitPoint("五福三路(12號之五") is the position just after the "(".
  std::size_t SplitPoint(std::string_view text) const;
  // Whether SplitPoint ever finds a place: false when the conversion needs
  // each text whole.
  bool SplitsTexts() const;

  ConversionMode mode() const { return mode_; }

  // Whether texts are converted in one scan rather than pass by pass.
  bool single_scan() const { return scan_ != nullptr; }

 private:
  ConversionTables tables_;
  Encoding encoding_;
  TConvertOptions options_;
  ConversionMode mode_;
  ConvertError error_;
  std::shared_ptr<const internal::SingleScan> scan_;
  // ConvertLinesAppend hands whole blocks to scan_, or in the reading mode
  // to the reading.
  bool whole_blocks_ = false;
  // ConvertEachAppend joins texts as lines of a block: whole blocks, and no
  // replacement writes a '\n' that would look like the end of a text.
  bool joins_texts_ = false;
};

}  // namespace addrconv
