// The converter against the literal passes, on the built-in tables and on
// tables drawn from the input (so that both sides of the single-scan
// condition are reached), and the replacements it reports against the text.
#include <fuzzer/FuzzedDataProvider.h>

#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "LineByLine.h"
#include "UndoReplacements.h"
#include "addrconv/conversion.h"
#include "addrconv/converter.h"
#include "addrconv/tables.h"
#include "malformed.h"
#include "scan/single_scan.h"

using namespace addrconv;

namespace {

// Strings made of a few characters that overlap the built-in tables, so that
// drawn tables nest, overlap and share characters.
const char* const kPieces[2][12] = {
    {"一", "二", "十", "三", "路", "區", "之", "樓", "a", "Q", "\xE4", "\x80"},
    {"\xA4\x40", "\xA4\x47", "\xA4\x51", "\xA4\x54", "\xB8\xF4", "\xB0\xCF", "\xA4\xA7", "\xBC\xD3",
     "a", "Q", "\xA4", "\x80"}};

std::string DrawString(FuzzedDataProvider& input, Encoding encoding, int max_pieces) {
  std::string text;
  for (int n = input.ConsumeIntegralInRange(0, max_pieces); n > 0; --n) {
    text += kPieces[encoding == Encoding::kBig5][input.ConsumeIntegralInRange(0, 11)];
  }
  return text;
}

ConversionTables DrawTables(FuzzedDataProvider& input, Encoding encoding) {
  ConversionTables tables;
  for (int n = input.ConsumeIntegralInRange(0, 6); n > 0; --n) {
    tables.sources.push_back(DrawString(input, encoding, 2));
    tables.replacements.push_back(input.ConsumeBool() ? DrawString(input, encoding, 1) : "9");
  }
  for (int n = input.ConsumeIntegralInRange(0, 3); n > 0; --n) {
    tables.non_conversion.push_back(DrawString(input, encoding, 2));
  }
  return tables;
}

// The single-scan paths that this processor can run besides the scalar one.
const std::vector<internal::ScanPath>& VectorPaths() {
  static const auto* const paths = [] {
    auto* supported = new std::vector<internal::ScanPath>;
    for (internal::ScanPath path : {internal::ScanPath::kAvx2, internal::ScanPath::kAvx512,
                                    internal::ScanPath::kAvx512Vbmi2}) {
      if (internal::ScanPathSupported(path)) supported->push_back(path);
    }
    return supported;
  }();
  return *paths;
}

// A converter and, where it takes one, the single scan behind it: the general
// scalar scan, which reports where it replaced and is the reference for the
// scan compiled for the built-in tables, and that one and one per vector
// path to hold against it.
struct Prepared {
  Prepared(const ConversionTables& tables, Encoding encoding, TConvertOptions options)
      : converter(tables, encoding, options) {
    if (!converter.single_scan()) return;
    scan.emplace(tables, encoding, options, internal::ScanPath::kScalar,
                 internal::ScalarScan::kGeneral);
    vector_scans.emplace_back(tables, encoding, options, internal::ScanPath::kScalar);
    for (internal::ScanPath path : VectorPaths()) {
      vector_scans.emplace_back(tables, encoding, options, path);
    }
  }
  Converter converter;
  std::optional<internal::SingleScan> scan;
  std::vector<internal::SingleScan> vector_scans;
};

using testing::LineByLine;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const auto options = TConvertOptions::FromBits(input.ConsumeIntegral<std::uint8_t>());
  const Encoding encoding = input.ConsumeBool() ? Encoding::kBig5 : Encoding::kUtf8;
  const bool built_in = input.ConsumeBool();
  const ConversionTables tables = built_in ? BuiltInTables(encoding) : DrawTables(input, encoding);
  const std::string text = input.ConsumeRemainingBytesAsString();

  // Building a converter fills its lookup tables; the built-in ones are
  // built once, so that the fuzzer's time goes into converting.
  static const auto* const built_in_prepared = [] {
    auto* prepared = new std::vector<Prepared>;
    for (Encoding e : {Encoding::kUtf8, Encoding::kBig5}) {
      for (std::uint8_t bits = 0; bits < 8; ++bits) {
        prepared->emplace_back(BuiltInTables(e), e, TConvertOptions::FromBits(bits));
      }
    }
    return prepared;
  }();
  std::optional<Prepared> drawn;
  const Prepared& prepared =
      built_in ? (*built_in_prepared)[(encoding == Encoding::kBig5) * 8 + options.Bits()]
               : drawn.emplace(tables, encoding, options);
  const Converter& converter = prepared.converter;
  FUZZ_CHECK(!built_in || converter.single_scan());
  const std::string converted = converter.Convert(text);
  const ConvertResult literal = ConvertText(text, tables.sources, tables.replacements,
                                            tables.non_conversion, options, encoding);
  FUZZ_CHECK(converted == literal.text);

  // The vector paths take only texts of a few hundred bytes and more, and
  // inputs grow slowly: each text is also checked repeated to that size.
  const std::string long_text = [&] {
    std::string repeated = text;
    while (!text.empty() && repeated.size() < 600) repeated += text;
    return repeated;
  }();

  FUZZ_CHECK(converter.single_scan() == prepared.scan.has_value());
  if (prepared.scan) {
    std::string out;
    std::vector<internal::ReplacementSpan> spans;
    prepared.scan->Convert(text, out, &spans);
    FUZZ_CHECK(out == converted);
    FUZZ_CHECK(testing::UndoReplacements(out, spans, tables) == text);
    std::string long_expected;
    prepared.scan->Convert(long_text, long_expected);
    for (const internal::SingleScan& vector_scan : prepared.vector_scans) {
      out.clear();
      vector_scan.Convert(text, out);
      FUZZ_CHECK(out == converted);
      out.clear();
      vector_scan.Convert(long_text, out);
      FUZZ_CHECK(out == long_expected);
    }
  }
  // The well-formedness check on every path, on both texts.
  for (internal::ScanPath path : VectorPaths()) {
    for (const std::string* t : {&text, &long_text}) {
      FUZZ_CHECK(internal::FindMalformedOn(path, encoding, *t) ==
                 internal::FindMalformedOn(internal::ScanPath::kScalar, encoding, *t));
    }
  }

  for (const std::string* t : {&text, &long_text}) {
    std::string lines;
    converter.ConvertLinesAppend(*t, lines);
    FUZZ_CHECK(lines == LineByLine(converter, *t));
  }
  return 0;
}
