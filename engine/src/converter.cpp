#include "addrconv/converter.h"

namespace addrconv {

Converter::Converter(const ConversionTables& tables, Encoding encoding, TConvertOptions options)
    : tables_(tables),
      encoding_(encoding),
      options_(options),
      error_(tables.sources.size() == tables.replacements.size() ? ConvertError::kNone
                                                                 : ConvertError::kCountMismatch) {}

std::string Converter::Convert(std::string_view text) const {
  std::string out;
  ConvertAppend(text, out);
  return out;
}

void Converter::ConvertAppend(std::string_view text, std::string& out) const {
  if (!ok()) return;
  out += ConvertText(text, tables_.sources, tables_.replacements, tables_.non_conversion, options_,
                     encoding_)
             .text;
}

}  // namespace addrconv
