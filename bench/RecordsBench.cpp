// Speed of the records reader on a table of 100,000 addresses (six columns,
// the address third): TransformBlock converting the address column with an
// identity conversion, so that the figure is the reader's own cost, beside a
// plain copy of the same bytes and beside the real conversion (what one
// worker of the filter can reach); and RecordBoundaries cutting blocks.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "CsvCorpus.h"
#include "addrconv/converter.h"
#include "addrconv/records.h"
#include "addrconv/tables.h"

namespace addrconv::bench {
namespace {

using records::Format;

constexpr std::size_t kRows = 100'000;

const std::string& Table(Format format, Encoding encoding) {
  static const std::string tables[2][2] = {
      {TableCorpus(kRows, Encoding::kUtf8), TableCorpus(kRows, Encoding::kBig5)},
      {TableCorpus(kRows, Encoding::kUtf8, true), TableCorpus(kRows, Encoding::kBig5, true)}};
  return tables[format == Format::kTsv][encoding == Encoding::kBig5];
}

void Identity(std::string_view content, std::string& out) { out += content; }

// The records after the header, as the filter hands them over.
std::string_view Body(Format format, const std::string& table) {
  return std::string_view(table).substr(records::ReadHeader(format, table)->end);
}

void Transform(benchmark::State& state, Format format, Encoding encoding,
               records::Columns columns) {
  const std::string_view body = Body(format, Table(format, encoding));
  const records::ConvertField convert = Identity;
  std::string out;
  out.reserve(body.size() * 2);
  for (auto _ : state) {
    out.clear();
    const records::BlockReport report = records::TransformBlock(format, body, columns, convert, out);
    benchmark::DoNotOptimize(report.records);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

void Converted(benchmark::State& state, Encoding encoding) {
  const std::string_view body = Body(Format::kCsv, Table(Format::kCsv, encoding));
  const Converter converter(BuiltInTables(encoding), encoding, TConvertOptions{coReplaceAll});
  const records::ConvertField convert = [&](std::string_view content, std::string& out) {
    converter.ConvertAppend(content, out);
  };
  std::string out;
  out.reserve(body.size() * 2);
  for (auto _ : state) {
    out.clear();
    records::TransformBlock(Format::kCsv, body, {{2}, {}}, convert, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

// The floor: the same bytes copied into the same kind of buffer.
void Copy(benchmark::State& state) {
  const std::string_view body = Body(Format::kCsv, Table(Format::kCsv, Encoding::kUtf8));
  std::string out;
  out.reserve(body.size());
  for (auto _ : state) {
    out.clear();
    out.append(body);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

// Fed in pieces of 64 KiB, as a reader of a pipe would.
void Boundaries(benchmark::State& state, Format format) {
  const std::string& table = Table(format, Encoding::kUtf8);
  constexpr std::size_t kPiece = 64 << 10;
  for (auto _ : state) {
    records::RecordBoundaries boundaries(format);
    std::size_t cuts = 0;
    for (std::size_t at = 0; at < table.size(); at += kPiece) {
      cuts += boundaries.Feed(std::string_view(table).substr(at, kPiece)) != records::npos;
    }
    benchmark::DoNotOptimize(cuts);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * table.size()));
}

BENCHMARK_CAPTURE(Transform, CsvAddressInPlace, Format::kCsv, Encoding::kUtf8, {{2}, {}});
BENCHMARK_CAPTURE(Transform, CsvAddressInPlaceBig5, Format::kCsv, Encoding::kBig5, {{2}, {}});
BENCHMARK_CAPTURE(Transform, CsvAddressAdded, Format::kCsv, Encoding::kUtf8, {{2}, {"clean"}});
BENCHMARK_CAPTURE(Transform, CsvLastColumn, Format::kCsv, Encoding::kUtf8, {{5}, {}});
BENCHMARK_CAPTURE(Transform, CsvNoColumn, Format::kCsv, Encoding::kUtf8, {{}, {}});
BENCHMARK_CAPTURE(Transform, TsvAddressInPlace, Format::kTsv, Encoding::kUtf8, {{2}, {}});
BENCHMARK_CAPTURE(Converted, Utf8, Encoding::kUtf8);
BENCHMARK_CAPTURE(Converted, Big5, Encoding::kBig5);
BENCHMARK(Copy);
BENCHMARK_CAPTURE(Boundaries, Csv, Format::kCsv);
BENCHMARK_CAPTURE(Boundaries, Tsv, Format::kTsv);

}  // namespace
}  // namespace addrconv::bench

BENCHMARK_MAIN();
