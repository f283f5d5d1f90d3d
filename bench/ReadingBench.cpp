// Speed of the reading mode on the corpora of the literal conversion: the
// address corpus read line by line as the filter reads it, and single long
// lines that show how the cost grows with the length of one text.
#include <benchmark/benchmark.h>

#include <string_view>

#include "Corpus.h"
#include "TestText.h"
#include "addrconv/converter.h"
#include "addrconv/reading.h"
#include "isa/dispatch.h"
#include "reading/reading_scan.h"

namespace addrconv::bench {
namespace {

constexpr TConvertOptions kRead{};
constexpr TConvertOptions kKeepFront{coAfterLastNonConversion};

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
    ForEachLine(corpus,
                [&](std::string_view line) { out += ReadAddress(line, encoding, {}).size(); });
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus.size()));
}

// The corpus as one text on each path, and a text of long lines with few
// numerals (every line a name of 25 characters, every other line with a
// number after it), where the marks let the reading jump over most of it.
std::string SparseText(Encoding encoding) {
  constexpr std::string_view kNames[] = {"台北市", "大安區", "忠孝東路", "和平街", "竹北市",
                                         "光明里", "東勢鄉", "高雄市",   "前鎮區", "基隆市"};
  std::string utf8;
  for (int line = 0; line < 100'000; ++line) {
    for (int n = 0; n < 8; ++n) utf8 += kNames[(line * 7 + n * 3) % std::size(kNames)];
    if (line % 2 == 0) utf8 += std::to_string(line % 300 + 1) + "號";
    utf8 += '\n';
  }
  return encoding == Encoding::kBig5 ? testing::ToBig5(utf8) : utf8;
}

void ReadingPath(benchmark::State& state, internal::ScanPath path, Encoding encoding, bool sparse) {
  if (!internal::ScanPathSupported(path)) {
    state.SkipWithError("this processor cannot run this path");
    return;
  }
  const std::string text = sparse ? SparseText(encoding) : AddressCorpus(100'000, encoding);
  std::string out;
  out.reserve(text.size() + 64);
  for (auto _ : state) {
    out.clear();
    internal::ReadAddressAppendOn(path, text, encoding, kRead, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void ReadingLine(benchmark::State& state, Encoding encoding) {
  const std::string line = NumeralLine(static_cast<std::size_t>(state.range(0)) << 20, encoding);
  const Converter converter = Converter::ForReading(encoding, {});
  for (auto _ : state) benchmark::DoNotOptimize(converter.Convert(line));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}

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
// The four rows of a path: the corpus and the sparse lines, in each encoding.
#define READING_PATH_ROWS(name, path)                                           \
  BENCHMARK_CAPTURE(ReadingPath, name##Utf8, path, Encoding::kUtf8, false)      \
      ->Unit(benchmark::kMillisecond);                                          \
  BENCHMARK_CAPTURE(ReadingPath, name##SparseUtf8, path, Encoding::kUtf8, true) \
      ->Unit(benchmark::kMillisecond);                                          \
  BENCHMARK_CAPTURE(ReadingPath, name##Big5, path, Encoding::kBig5, false)      \
      ->Unit(benchmark::kMillisecond);                                          \
  BENCHMARK_CAPTURE(ReadingPath, name##SparseBig5, path, Encoding::kBig5, true) \
      ->Unit(benchmark::kMillisecond)
READING_PATH_ROWS(Scalar, internal::ScanPath::kScalar);
READING_PATH_ROWS(Avx2, internal::ScanPath::kAvx2);
READING_PATH_ROWS(Avx512, internal::ScanPath::kAvx512);
READING_PATH_ROWS(Avx512Vbmi2, internal::ScanPath::kAvx512Vbmi2);
BENCHMARK_CAPTURE(ReadingLine, Utf8MB, Encoding::kUtf8)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ReadingLine, Big5MB, Encoding::kBig5)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace addrconv::bench

BENCHMARK_MAIN();
