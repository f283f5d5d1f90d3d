#include "addrconv/converter.h"

#include "single_scan.h"

namespace addrconv {

Converter::Converter(const ConversionTables& tables, Encoding encoding, TConvertOptions options)
    : tables_(tables),
      encoding_(encoding),
      options_(options),
      error_(tables.sources.size() == tables.replacements.size() ? ConvertError::kNone
                                                                 : ConvertError::kCountMismatch) {
  if (internal::FindSingleScanBlocker(tables, encoding) == internal::SingleScanBlocker::kNone) {
    scan_ = std::make_shared<const internal::SingleScan>(tables, encoding, options);
  }
}

std::string Converter::Convert(std::string_view text) const {
  std::string out;
  ConvertAppend(text, out);
  return out;
}

void Converter::ConvertAppend(std::string_view text, std::string& out) const {
  if (!ok()) return;
  if (scan_ != nullptr) {
    scan_->Convert(text, out);
    return;
  }
  out += ConvertText(text, tables_.sources, tables_.replacements, tables_.non_conversion, options_,
                     encoding_)
             .text;
}

}  // namespace addrconv
