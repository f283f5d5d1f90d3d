// Speed of the reading's marks alone on the address corpus, in the pieces
// that the reading marks at once: what each path's kernel and the marks'
// own work on its words cost, apart from the reading that uses them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>

#include "Corpus.h"
#include "isa/dispatch.h"
#include "reading/reading_marks.h"

namespace addrconv::bench {
namespace {

void MarksPath(benchmark::State& state, internal::ScanPath path, Encoding encoding) {
  if (!internal::ScanPathSupported(path)) {
    state.SkipWithError("this processor cannot run this path");
    return;
  }
  const bool big5 = encoding == Encoding::kBig5;
  const internal::ReadingMarksFunction kernel =
      path == internal::ScanPath::kScalar ? nullptr : internal::ReadingMarksFor(path, big5);
  const std::string text = AddressCorpus(100'000, encoding);
  const auto marks = std::make_unique<internal::ReadingMarks>();
  constexpr std::size_t kPiece = internal::ReadingMarks::kMaxPiece;
  for (auto _ : state) {
    for (std::size_t from = 0; from < text.size(); from += kPiece) {
      const std::size_t end = std::min(text.size(), from + kPiece);
      marks->Mark(std::string_view(text).substr(0, end), from, big5, kernel);
      benchmark::DoNotOptimize(marks->NextNumeral(from));
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

BENCHMARK_CAPTURE(MarksPath, ScalarUtf8, internal::ScanPath::kScalar, Encoding::kUtf8)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(MarksPath, ScalarBig5, internal::ScanPath::kScalar, Encoding::kBig5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(MarksPath, Avx2Utf8, internal::ScanPath::kAvx2, Encoding::kUtf8)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(MarksPath, Avx2Big5, internal::ScanPath::kAvx2, Encoding::kBig5)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace addrconv::bench

BENCHMARK_MAIN();
