// Conversion speed of the engine: a corpus of addresses converted line by
// line as the filter does, and single long lines that show how the cost grows
// with the length of one text.
#include <benchmark/benchmark.h>

#include <string_view>

#include "Corpus.h"
#include "addrconv/conversion.h"
#include "addrconv/tables.h"

namespace addrconv::bench {
namespace {

constexpr TConvertOptions kOptions{coReplaceAll};

void ConvertLines(benchmark::State& state, Encoding encoding) {
  const std::string corpus = AddressCorpus(100'000, encoding);
  const ConversionTables& tables = BuiltInTables(encoding);
  for (auto _ : state) {
    std::size_t out = 0;
    std::string_view rest = corpus;
    while (!rest.empty()) {
      const std::size_t end = rest.find('\n');
      out += ConvertText(rest.substr(0, end), tables.sources, tables.replacements,
                         tables.non_conversion, kOptions, encoding)
                 .text.size();
      rest.remove_prefix(end + 1);
    }
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus.size()));
}

void ConvertOneLine(benchmark::State& state, Encoding encoding) {
  const std::string line = NumeralLine(static_cast<std::size_t>(state.range(0)) << 20, encoding);
  const ConversionTables& tables = BuiltInTables(encoding);
  for (auto _ : state) {
    benchmark::DoNotOptimize(ConvertText(line, tables.sources, tables.replacements,
                                         tables.non_conversion, kOptions, encoding));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}

BENCHMARK_CAPTURE(ConvertLines, Utf8Corpus, Encoding::kUtf8)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ConvertLines, Big5Corpus, Encoding::kBig5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ConvertOneLine, Utf8LineMB, Encoding::kUtf8)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ConvertOneLine, Big5LineMB, Encoding::kBig5)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace addrconv::bench

BENCHMARK_MAIN();
