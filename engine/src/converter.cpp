#include "addrconv/converter.h"

#include <algorithm>

#include "addrconv/reading.h"
#include "lines.h"
#include "reading/reading_scan.h"
#include "scan/single_scan.h"

namespace addrconv {

Converter::Converter(const ConversionTables& tables, Encoding encoding, TConvertOptions options,
                     ConversionMode mode)
    : tables_(tables),
      encoding_(encoding),
      options_(options),
      mode_(mode),
      error_(mode == ConversionMode::kReading || tables.sources.size() == tables.replacements.size()
                 ? ConvertError::kNone
                 : ConvertError::kCountMismatch) {
  if (mode == ConversionMode::kLiteral &&
      internal::FindSingleScanBlocker(tables, encoding) == internal::SingleScanBlocker::kNone) {
    scan_ = std::make_shared<const internal::SingleScan>(tables, encoding, options);
    // A block converts in one scan when no line's conversion can reach into
    // the next: nothing to match or protect holds a line terminator.
    const auto holds_terminator = [](const std::vector<std::string>& strings) {
      return std::any_of(strings.begin(), strings.end(), [](const std::string& s) {
        return s.find_first_of("\r\n") != std::string::npos;
      });
    };
    whole_blocks_ = !holds_terminator(tables.sources) && !holds_terminator(tables.non_conversion);
    joins_texts_ = whole_blocks_ && std::none_of(tables.replacements.begin(),
                                                 tables.replacements.end(), [](const std::string& s) {
                                                   return s.find('\n') != std::string::npos;
                                                 });
  }
  if (mode == ConversionMode::kReading && !options.Contains(coAfterLastNonConversion)) {
    // A line end is a character the reading knows nothing of: it ends every
    // run and chain before it and clears what they leave behind, so a block
    // reads as its lines do, and a batch of texts joined by line ends as its
    // texts do. Joined, they reach the marks that let the reading jump
    // between numerals, which a text of an address's length does not.
    whole_blocks_ = true;
    joins_texts_ = true;
  }
}

Converter Converter::ForReading(Encoding encoding, TConvertOptions options) {
  return Converter(ConversionTables{}, encoding, options, ConversionMode::kReading);
}

std::string Converter::Convert(std::string_view text) const {
  std::string out;
  ConvertAppend(text, out);
  return out;
}

void Converter::ConvertAppend(std::string_view text, std::string& out) const {
  if (!ok()) return;
  if (mode_ == ConversionMode::kReading) {
    internal::ReadAddressAppend(text, encoding_, options_, out);
    return;
  }
  if (scan_ != nullptr) {
    scan_->Convert(text, out);
    return;
  }
  out += ConvertText(text, tables_.sources, tables_.replacements, tables_.non_conversion, options_,
                     encoding_)
             .text;
}

void Converter::ConvertLinesAppend(std::string_view lines, std::string& out) const {
  if (whole_blocks_ && ok()) {
    if (mode_ == ConversionMode::kReading) {
      internal::ReadAddressAppend(lines, encoding_, options_, out);
    } else {
      scan_->ConvertLines(lines, out);
    }
    return;
  }
  internal::ForEachLine(lines, [&](const internal::Line& line) {
    ConvertAppend(line.text, out);
    out.append(line.terminator);
  });
}

bool Converter::SplitsTexts() const {
  if (options_.Contains(coAfterLastNonConversion)) return false;
  if (mode_ == ConversionMode::kReading) return true;
  return mode_ == ConversionMode::kLiteral && scan_ != nullptr && options_.Contains(coReplaceAll);
}

std::size_t Converter::SplitPoint(std::string_view text) const {
  if (!SplitsTexts()) return 0;
  if (mode_ == ConversionMode::kReading) return ReadingSplitPoint(text, encoding_);
  // Under the single scan no source or non-conversion string holds a
  // single-byte character, so a byte that is a character of its own on any
  // reading (ASCII in UTF-8; below 0x40, never a trail byte, in Big5) is
  // matched by nothing and protects nothing: the scan's one character of
  // look-ahead cannot cross it.
  const unsigned char limit = encoding_ == Encoding::kBig5 ? 0x40 : 0x80;
  for (std::size_t p = text.size(); p > 0; --p) {
    if (static_cast<unsigned char>(text[p - 1]) < limit) return p;
  }
  return 0;
}

std::string Converter::ConvertTraced(std::string_view text, TraceSink& trace) const {
  if (mode_ == ConversionMode::kReading) return ReadAddress(text, encoding_, options_, &trace);
  return ConvertText(text, tables_.sources, tables_.replacements, tables_.non_conversion, options_,
                     encoding_, &trace)
      .text;
}

}  // namespace addrconv
