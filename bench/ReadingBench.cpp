// Speed of the reading mode on the corpora of the literal conversion: the
// address corpus read line by line as the filter reads it, and single long
// lines that show how the cost grows with the length of one text.
#include <benchmark/benchmark.h>

#include <string_view>

#include "Corpus.h"
#include "addrconv/converter.h"
#include "addrconv/reading.h"

namespace addrconv::bench {
namespace {

void ReadingCorpus(benchmark::State& state, Encoding encoding, TConvertOptions options) {
  const std::string corpus = AddressCorpus(100'000, encoding);
  const Converter converter = Converter::ForReading(encoding, options);
  std::string out;
  out.reserve(corpus.size());
  for (auto _ : state) {
    out.clear();
    ForEachLine(corpus, [&](std::string_view line) {
      converter.ConvertAppend(line, out);
      out += '\n';
    });
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus.size()));
}

// The corpus as blocks of lines, as the filter hands them over.
void ReadingBlocks(benchmark::State& state, Encoding encoding, TConvertOptions options) {
  const std::string corpus = AddressCorpus(100'000, encoding);
  const Converter converter = Converter::ForReading(encoding, options);
  std::string out;
  out.reserve(corpus.size() + 64);
  for (auto _ : state) {
    out.clear();
    converter.ConvertLinesAppend(corpus, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus.size()));
}

// A string per line, as a caller of ReadAddress gets it.
void ReadAddressCorpus(benchmark::State& state, Encoding encoding) {
  const std::string corpus = AddressCorpus(100'000, encoding);
  for (auto _ : state) {
    std::size_t out = 0;
    ForEachLine(corpus, [&](std::string_view line) {
      out += ReadAddress(line, encoding, {}).size();
    });
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus.size()));
}

void ReadingLine(benchmark::State& state, Encoding encoding) {
  const std::string line = NumeralLine(static_cast<std::size_t>(state.range(0)) << 20, encoding);
  const Converter converter = Converter::ForReading(encoding, {});
  for (auto _ : state) benchmark::DoNotOptimize(converter.Convert(line));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}

constexpr TConvertOptions kRead{};
constexpr TConvertOptions kKeepFront{coAfterLastNonConversion};

BENCHMARK_CAPTURE(ReadingCorpus, Utf8, Encoding::kUtf8, kRead)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ReadingCorpus, Big5, Encoding::kBig5, kRead)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ReadingCorpus, Utf8KeepFront, Encoding::kUtf8, kKeepFront)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ReadingCorpus, Big5KeepFront, Encoding::kBig5, kKeepFront)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ReadingBlocks, Utf8, Encoding::kUtf8, kRead)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ReadingBlocks, Big5, Encoding::kBig5, kRead)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ReadAddressCorpus, Utf8, Encoding::kUtf8)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ReadAddressCorpus, Big5, Encoding::kBig5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ReadingLine, Utf8MB, Encoding::kUtf8)
    ->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ReadingLine, Big5MB, Encoding::kBig5)
    ->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace addrconv::bench

BENCHMARK_MAIN();
