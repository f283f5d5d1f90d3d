// ConvertText with the built-in tables, or with small tables drawn from the
// input (whose sources may end inside a character, which sends the search
// back to the character boundaries), under every option set, in both
// encodings, with and without a trace, against the word-for-word reference
// and the properties a caller relies on.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "FuzzCheck.h"
#include "LiteralReference.h"
#include "addrconv/conversion.h"
#include "addrconv/tables.h"

using namespace addrconv;

namespace {

ConversionTables DrawTables(FuzzedDataProvider& input) {
  ConversionTables tables;
  for (int pairs = input.ConsumeIntegralInRange(1, 5); pairs > 0; --pairs) {
    tables.sources.push_back(input.ConsumeRandomLengthString(4));
    tables.replacements.push_back(input.ConsumeRandomLengthString(4));
  }
  for (int guards = input.ConsumeIntegralInRange(0, 2); guards > 0; --guards) {
    tables.non_conversion.push_back(input.ConsumeRandomLengthString(4));
  }
  return tables;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const auto options = TConvertOptions::FromBits(input.ConsumeIntegral<std::uint8_t>());
  const Encoding encoding = input.ConsumeBool() ? Encoding::kBig5 : Encoding::kUtf8;
  const bool drawn = input.ConsumeIntegral<std::uint8_t>() < 64;
  const ConversionTables tables = drawn ? DrawTables(input) : BuiltInTables(encoding);
  const std::string text = input.ConsumeRemainingBytesAsString();
  const auto convert = [&](std::string_view what, TraceSink* trace) {
    return ConvertText(what, tables.sources, tables.replacements, tables.non_conversion, options,
                       encoding, trace);
  };

  TraceLines trace;
  const ConvertResult traced = convert(text, &trace);
  const ConvertResult untraced = convert(text, nullptr);
  FUZZ_CHECK(traced.ok() && untraced.ok());
  FUZZ_CHECK(traced.text == untraced.text);

  // The trace: the input, an empty line, then source + "->" per replacement.
  const std::vector<std::string>& lines = trace.lines();
  FUZZ_CHECK(lines.size() >= 2 && lines[0] == text && lines[1].empty());
  for (std::size_t i = 2; i < lines.size(); ++i) {
    bool starts_with_source = false;
    for (const std::string& source : tables.sources) {
      starts_with_source |= lines[i].starts_with(source + "->");
    }
    FUZZ_CHECK(starts_with_source);
  }

  const std::string front =
      reference::KeptFrontLiterally(text, tables.non_conversion, options, encoding);
  FUZZ_CHECK(traced.text.starts_with(front));

  // The reference is quadratic; keep its inputs short.
  if (text.size() <= 2048) {
    TraceLines expected_trace;
    const ConvertResult expected =
        reference::ConvertTextLiterally(text, tables.sources, tables.replacements,
                                        tables.non_conversion, options, encoding, &expected_trace);
    FUZZ_CHECK(traced.text == expected.text);
    FUZZ_CHECK(lines == expected_trace.lines());
  }

  // Replacing every occurrence leaves nothing for a second run, as long as
  // the text is well formed. (Replacing only the first occurrence leaves the
  // next one for the next run, by design; a drawn replacement may hold a
  // source again.)
  if (!drawn && options.Contains(coReplaceAll) && !FindMalformed(encoding, text)) {
    FUZZ_CHECK(convert(traced.text, nullptr).text == traced.text);
  }
  return 0;
}
