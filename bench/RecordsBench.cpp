// Speed of the records reader on a table of 100,000 addresses (six columns,
// the address third), cut into blocks of 1 MiB at record ends as the filter
// cuts its input: TransformBlock converting the address column with an
// identity conversion handed the whole block's fields at once, as the filter
// hands them, so that the figure is the reader's own cost; beside a plain
// copy of the same bytes and beside the real conversion (what one worker of
// the filter can reach); and RecordBoundaries cutting blocks. Each reading
// of the tables (scalar, the reference, and bitmap) has its rows.
#include <benchmark/benchmark.h>

#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "CsvCorpus.h"
#include "addrconv/converter.h"
#include "addrconv/records.h"
#include "addrconv/tables.h"
#include "tokenizer.h"

namespace addrconv::bench {
namespace {

using records::Format;
using records::internal::Tokenizer;

constexpr std::size_t kRows = 100'000;
// The filter's largest block.
constexpr std::size_t kBlock = 1 << 20;

const std::string& Table(Format format, Encoding encoding) {
  static const std::string tables[2][2] = {
      {TableCorpus(kRows, Encoding::kUtf8), TableCorpus(kRows, Encoding::kBig5)},
      {TableCorpus(kRows, Encoding::kUtf8, true), TableCorpus(kRows, Encoding::kBig5, true)}};
  return tables[format == Format::kTsv][encoding == Encoding::kBig5];
}

// The records after the header, in blocks of at most kBlock that end at
// record ends, as the filter hands them over.
struct Blocks {
  std::vector<std::string_view> blocks;
  std::size_t bytes = 0;
};

const Blocks& BodyBlocks(Format format, Encoding encoding) {
  static Blocks cut[2][2];
  Blocks& blocks = cut[format == Format::kTsv][encoding == Encoding::kBig5];
  if (!blocks.blocks.empty()) return blocks;
  const std::string_view table = Table(format, encoding);
  const std::size_t header = records::ReadHeader(format, table)->end;
  records::RecordBoundaries boundaries(format);
  boundaries.Feed(table.substr(0, header));
  for (std::size_t at = header; at < table.size();) {
    const std::size_t cut_at = boundaries.Feed(table.substr(at, kBlock));
    const std::size_t size = cut_at == records::npos ? table.size() - at : cut_at;
    blocks.blocks.push_back(table.substr(at, size));
    at += size;
    // The next piece starts where this block ended.
    boundaries = records::RecordBoundaries(format);
    boundaries.Feed(table.substr(0, at));
  }
  blocks.bytes = table.size() - header;
  return blocks;
}

// The whole block's fields copied in one call, as the filter's conversion
// receives them.
void Identity(std::span<const std::string_view> contents, std::string& out,
              std::vector<std::size_t>& ends) {
  ends.clear();
  for (std::string_view content : contents) {
    out += content;
    ends.push_back(out.size());
  }
}

void Transform(benchmark::State& state, Tokenizer tokenizer, Format format, Encoding encoding,
               records::Columns columns) {
  const Blocks& blocks = BodyBlocks(format, encoding);
  const records::ConvertFields convert = Identity;
  std::string out;
  out.reserve(2 * kBlock);
  for (auto _ : state) {
    for (std::string_view block : blocks.blocks) {
      out.clear();
      const records::BlockReport report =
          records::internal::TransformBlock(tokenizer, format, block, columns, convert, out);
      benchmark::DoNotOptimize(report.records);
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * blocks.bytes));
}

void Converted(benchmark::State& state, Encoding encoding) {
  const Blocks& blocks = BodyBlocks(Format::kCsv, encoding);
  const Converter converter(BuiltInTables(encoding), encoding, TConvertOptions{coReplaceAll});
  const records::ConvertFields convert = [&](std::span<const std::string_view> contents,
                                             std::string& out, std::vector<std::size_t>& ends) {
    converter.ConvertEachAppend(contents, out, ends);
  };
  std::string out;
  out.reserve(2 * kBlock);
  for (auto _ : state) {
    for (std::string_view block : blocks.blocks) {
      out.clear();
      records::TransformBlock(Format::kCsv, block, {{2}, {}}, convert, out);
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * blocks.bytes));
}

// The floor: the same blocks copied into the same kind of buffer.
void Copy(benchmark::State& state) {
  const Blocks& blocks = BodyBlocks(Format::kCsv, Encoding::kUtf8);
  std::string out;
  out.reserve(2 * kBlock);
  for (auto _ : state) {
    for (std::string_view block : blocks.blocks) {
      out.clear();
      out.append(block);
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * blocks.bytes));
}

// Fed in pieces of 64 KiB, as a reader of a pipe would.
void Boundaries(benchmark::State& state, Tokenizer tokenizer, Format format) {
  const std::string& table = Table(format, Encoding::kUtf8);
  constexpr std::size_t kPiece = 64 << 10;
  for (auto _ : state) {
    records::RecordBoundaries boundaries(format);
    std::size_t cuts = 0;
    for (std::size_t at = 0; at < table.size(); at += kPiece) {
      cuts += records::internal::Feed(tokenizer, boundaries,
                                      std::string_view(table).substr(at, kPiece)) != records::npos;
    }
    benchmark::DoNotOptimize(cuts);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * table.size()));
}

#define READER_BENCHMARKS(name, tokenizer)                                                         \
  BENCHMARK_CAPTURE(Transform, CsvAddressInPlace_##name, tokenizer, Format::kCsv, Encoding::kUtf8, \
                    {{2}, {}});                                                                    \
  BENCHMARK_CAPTURE(Transform, CsvAddressInPlaceBig5_##name, tokenizer, Format::kCsv,              \
                    Encoding::kBig5, {{2}, {}});                                                   \
  BENCHMARK_CAPTURE(Transform, CsvAddressAdded_##name, tokenizer, Format::kCsv, Encoding::kUtf8,   \
                    {{2}, {"clean"}});                                                             \
  BENCHMARK_CAPTURE(Transform, CsvLastColumn_##name, tokenizer, Format::kCsv, Encoding::kUtf8,     \
                    {{5}, {}});                                                                    \
  BENCHMARK_CAPTURE(Transform, CsvNoColumn_##name, tokenizer, Format::kCsv, Encoding::kUtf8,       \
                    {{}, {}});                                                                     \
  BENCHMARK_CAPTURE(Transform, TsvAddressInPlace_##name, tokenizer, Format::kTsv, Encoding::kUtf8, \
                    {{2}, {}});                                                                    \
  BENCHMARK_CAPTURE(Transform, TsvAddressInPlaceBig5_##name, tokenizer, Format::kTsv,              \
                    Encoding::kBig5, {{2}, {}});                                                   \
  BENCHMARK_CAPTURE(Boundaries, Csv_##name, tokenizer, Format::kCsv);                              \
  BENCHMARK_CAPTURE(Boundaries, Tsv_##name, tokenizer, Format::kTsv)

READER_BENCHMARKS(scalar, Tokenizer::kScalar);
READER_BENCHMARKS(bitmap, Tokenizer::kBitmap);
BENCHMARK_CAPTURE(Converted, Utf8, Encoding::kUtf8);
BENCHMARK_CAPTURE(Converted, Big5, Encoding::kBig5);
BENCHMARK(Copy);

}  // namespace
}  // namespace addrconv::bench

BENCHMARK_MAIN();
