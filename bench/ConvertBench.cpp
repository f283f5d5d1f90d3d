// Conversion speed of the engine: a corpus of addresses converted line by
// line as the filter does, and single long lines that show how the cost grows
// with the length of one text. "Literal" runs one pass per pair, "Converter"
// the converter that batch work uses.
#include <benchmark/benchmark.h>

#include <string_view>
#include <vector>

#include "Corpus.h"
#include "addrconv/conversion.h"
#include "addrconv/converter.h"
#include "addrconv/tables.h"
#include "malformed.h"
#include "scan/single_scan.h"

namespace addrconv::bench {
namespace {

// One option set goes to each conversion here, so that the rows differ in method, path, encoding
// and input but not in the work asked for. Changing it changes what all of them measure.
constexpr TConvertOptions kOptions{coReplaceAll};

// The slow side of the comparison: each line goes through ConvertText with the three parts of the
// tables passed separately, and comes back as a result of its own. The cost of building and
// freeing those results is part of the figure.
void LiteralCorpus(benchmark::State& state, Encoding encoding) {
  // Built before the loop, so that generating and encoding the addresses stays out of the timing.
  const std::string corpus = AddressCorpus(100'000, encoding);
  const ConversionTables& tables = BuiltInTables(encoding);
  for (auto _ : state) {
    // The sizes are summed and the sum is handed to DoNotOptimize, which gives each result a use;
    // otherwise the optimizer could drop work whose result nobody reads.
    std::size_t out = 0;
    ForEachLine(corpus, [&](std::string_view line) {
      out += ConvertText(line, tables.sources, tables.replacements, tables.non_conversion, kOptions,
                         encoding)
                 .text.size();
    });
    benchmark::DoNotOptimize(out);
  }
  // Counts input bytes, newlines included. A Chinese character takes three bytes in UTF-8 and two
  // in Big5, so the same addresses give different byte totals: compare the two encodings by time,
  // not by bytes per second.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus.size()));
}

// The converter is constructed once, outside the loop, and appends to a single buffer, so the
// figure leaves out both its setup and a new string per line.
void ConverterCorpus(benchmark::State& state, Encoding encoding) {
  const std::string corpus = AddressCorpus(100'000, encoding);
  const Converter converter(BuiltInTables(encoding), encoding, kOptions);
  std::string out;
  out.reserve(corpus.size());
  for (auto _ : state) {
    // clear() empties the string but in practice keeps its capacity, so the space reserved above
    // serves every iteration.
    out.clear();
    ForEachLine(corpus, [&](std::string_view line) {
      converter.ConvertAppend(line, out);
      // ForEachLine strips the newline, so it is put back here and the output keeps the line
      // structure of the input.
      out += '\n';
    });
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus.size()));
}

// The corpus as the filter hands it over: blocks of whole lines.
void ConverterBlocks(benchmark::State& state, Encoding encoding) {
  const std::string corpus = AddressCorpus(100'000, encoding);
  const Converter converter(BuiltInTables(encoding), encoding, kOptions);
  std::string out;
  out.reserve(corpus.size() + 64);
  for (auto _ : state) {
    out.clear();
    // The block is passed whole, newlines included, so splitting it into lines falls to the
    // converter, where ConverterCorpus does it with ForEachLine.
    converter.ConvertLinesAppend(corpus, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus.size()));
}

// The corpus as a batch of separate texts, as the table columns and the
// Python lists hand them over.
void ConverterEach(benchmark::State& state, Encoding encoding) {
  const std::string corpus = AddressCorpus(100'000, encoding);
  const Converter converter(BuiltInTables(encoding), encoding, kOptions);
  std::vector<std::string_view> texts;
  // The views point into corpus, which must stay alive and unchanged while texts is used.
  // Splitting happens once, before the loop, so unlike ConverterCorpus this row does not time the
  // search for line ends.
  ForEachLine(corpus, [&](std::string_view line) { texts.push_back(line); });
  std::string out;
  out.reserve(corpus.size() + 64);
  // Declared outside the loop so that its storage can be reused, like that of out.
  std::vector<std::size_t> ends;
  for (auto _ : state) {
    out.clear();
    converter.ConvertEachAppend(texts, out, ends);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus.size()));
}

// The corpus in one block through each path of the single scan.
void ScanBlocks(benchmark::State& state, const internal::SingleScan& scan, Encoding encoding) {
  // Shared by the two functions below, which differ only in the scan they build. The scan arrives
  // ready made, so its construction is not timed.
  const std::string corpus = AddressCorpus(100'000, encoding);
  std::string out;
  out.reserve(corpus.size() + 64);
  for (auto _ : state) {
    out.clear();
    scan.ConvertLines(corpus, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus.size()));
}

// The support check comes first, before a scan for the path is built or run. SkipWithError only
// marks the row as failed and does not leave the function, hence the return.
void ScanPathBlocks(benchmark::State& state, internal::ScanPath path, Encoding encoding) {
  if (!internal::ScanPathSupported(path)) {
    state.SkipWithError("this processor cannot run this path");
    return;
  }
  // The temporary scan lives until the end of this full expression, so the reference that
  // ScanBlocks holds stays valid for the whole measurement.
  ScanBlocks(state, internal::SingleScan(BuiltInTables(encoding), encoding, kOptions, path),
             encoding);
}

// The corpus in one block through the general scalar scan, which other
// tables take, beside the one compiled for the built-in tables above.
void ScalarGeneralBlocks(benchmark::State& state, Encoding encoding) {
  // Path, tables and options match the scalar rows of ScanPathBlocks, so the difference between
  // the two is the price of the general scan.
  ScanBlocks(state,
             internal::SingleScan(BuiltInTables(encoding), encoding, kOptions,
                                  internal::ScanPath::kScalar, internal::ScalarScan::kGeneral),
             encoding);
}

// The well-formedness check that the filter runs over its whole input.
void FindMalformedPath(benchmark::State& state, internal::ScanPath path, Encoding encoding) {
  if (!internal::ScanPathSupported(path)) {
    state.SkipWithError("this processor cannot run this path");
    return;
  }
  const std::string corpus = AddressCorpus(100'000, encoding);
  for (auto _ : state) {
    // A search for malformed text could stop at its first find. The corpus is put together from
    // whole characters, so the search has to run to the end, and the byte count below matches the
    // bytes examined.
    benchmark::DoNotOptimize(internal::FindMalformedOn(path, encoding, corpus));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus.size()));
}

void LiteralLine(benchmark::State& state, Encoding encoding) {
  // The argument is a size in MiB: 4 becomes 4 << 20 = 4,194,304 bytes. The cast comes before the
  // shift, so that the shift is done in size_t.
  const std::string line = NumeralLine(static_cast<std::size_t>(state.range(0)) << 20, encoding);
  const ConversionTables& tables = BuiltInTables(encoding);
  for (auto _ : state) {
    benchmark::DoNotOptimize(ConvertText(line, tables.sources, tables.replacements,
                                         tables.non_conversion, kOptions, encoding));
  }
  // Uses the real length, since NumeralLine rounds up to whole units and may exceed the size asked
  // for.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}

// Takes the same line as LiteralLine for a given argument and encoding, so the two can be compared
// size by size. Convert returns a new string each time, and that allocation is timed too.
void ConverterLine(benchmark::State& state, Encoding encoding) {
  const std::string line = NumeralLine(static_cast<std::size_t>(state.range(0)) << 20, encoding);
  const Converter converter(BuiltInTables(encoding), encoding, kOptions);
  for (auto _ : state) benchmark::DoNotOptimize(converter.Convert(line));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}

// The second macro argument is only the row's label, giving LiteralCorpus/Utf8; what follows it is
// passed to the function after state. Keep label and encoding in step, as nothing checks them
// against each other.
BENCHMARK_CAPTURE(LiteralCorpus, Utf8, Encoding::kUtf8)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LiteralCorpus, Big5, Encoding::kBig5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ConverterCorpus, Utf8, Encoding::kUtf8)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ConverterCorpus, Big5, Encoding::kBig5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ConverterBlocks, Utf8, Encoding::kUtf8)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ConverterBlocks, Big5, Encoding::kBig5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ConverterEach, Utf8, Encoding::kUtf8)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ConverterEach, Big5, Encoding::kBig5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ScanPathBlocks, ScalarUtf8, internal::ScanPath::kScalar, Encoding::kUtf8)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ScanPathBlocks, ScalarBig5, internal::ScanPath::kScalar, Encoding::kBig5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ScalarGeneralBlocks, Utf8, Encoding::kUtf8)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ScalarGeneralBlocks, Big5, Encoding::kBig5)->Unit(benchmark::kMillisecond);
// The vector rows are registered on every machine. Where the processor lacks the path, the row
// reports an error and the remaining rows still run.
BENCHMARK_CAPTURE(ScanPathBlocks, Avx2Utf8, internal::ScanPath::kAvx2, Encoding::kUtf8)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ScanPathBlocks, Avx2Big5, internal::ScanPath::kAvx2, Encoding::kBig5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ScanPathBlocks, Avx512Utf8, internal::ScanPath::kAvx512, Encoding::kUtf8)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ScanPathBlocks, Avx512Big5, internal::ScanPath::kAvx512, Encoding::kBig5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ScanPathBlocks, Avx512Vbmi2Utf8, internal::ScanPath::kAvx512Vbmi2,
                  Encoding::kUtf8)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ScanPathBlocks, Avx512Vbmi2Big5, internal::ScanPath::kAvx512Vbmi2,
                  Encoding::kBig5)
    ->Unit(benchmark::kMillisecond);
// The scalar rows are the baseline for the vector rows of the same encoding below.
BENCHMARK_CAPTURE(FindMalformedPath, ScalarUtf8, internal::ScanPath::kScalar, Encoding::kUtf8)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FindMalformedPath, ScalarBig5, internal::ScanPath::kScalar, Encoding::kBig5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FindMalformedPath, Avx2Utf8, internal::ScanPath::kAvx2, Encoding::kUtf8)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FindMalformedPath, Avx2Big5, internal::ScanPath::kAvx2, Encoding::kBig5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FindMalformedPath, Avx512Utf8, internal::ScanPath::kAvx512, Encoding::kUtf8)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FindMalformedPath, Avx512Big5, internal::ScanPath::kAvx512, Encoding::kBig5)
    ->Unit(benchmark::kMillisecond);
// Each size doubles the one before. Where cost grows in line with length, time doubles too and
// bytes per second stay level; a falling rate shows faster growth.
BENCHMARK_CAPTURE(LiteralLine, Utf8MB, Encoding::kUtf8)
    ->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LiteralLine, Big5MB, Encoding::kBig5)
    ->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ConverterLine, Utf8MB, Encoding::kUtf8)
    ->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ConverterLine, Big5MB, Encoding::kBig5)
    ->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace addrconv::bench

// Stands outside the namespaces because it defines main. The rows above register themselves during
// static initialization, before main runs them.
BENCHMARK_MAIN();
