// Converts the sample address with the built-in tables and prints the result
// and the trace, with and without keeping the front.
#include <cstdio>

#include "addrconv/conversion.h"
#include "addrconv/tables.h"

int main() {
  using namespace addrconv;
  const ConversionTables& tables = BuiltInTables(Encoding::kUtf8);
  for (TConvertOptions options :
       {TConvertOptions{coReplaceAll}, TConvertOptions{coReplaceAll, coAfterLastNonConversion}}) {
    TraceLines trace;
    const ConvertResult result =
        ConvertText(SampleAddress(Encoding::kUtf8), tables.sources, tables.replacements,
                    tables.non_conversion, options, Encoding::kUtf8, &trace);
    std::printf("%s:\n  %s\n",
                options.Contains(coAfterLastNonConversion) ? "Keeping the front" : "Converted",
                result.text.c_str());
    for (const std::string& line : trace.lines()) std::printf("    | %s\n", line.c_str());
  }
  return 0;
}
