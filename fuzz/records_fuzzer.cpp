// The records reader on any bytes: with nothing converted, or with an
// identity conversion on every column, the output is the input; the record
// ends do not depend on how the input is cut; a conversion that writes
// separators, quotes and line breaks never changes how many records and
// fields the output has, nor any field that was not chosen; and the bitmap
// reading gives what the scalar one, the reference, gives, block by block
// and piece by piece.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzCheck.h"
#include "addrconv/records.h"
#include "tokenizer.h"

using namespace addrconv::records;
using internal::Tokenizer;

namespace {

bool SameReport(const BlockReport& a, const BlockReport& b) {
  return a.records == b.records && a.newlines == b.newlines && a.short_rows == b.short_rows &&
         a.first_short_line == b.first_short_line &&
         a.first_short_fields == b.first_short_fields &&
         a.first_short_missing_column == b.first_short_missing_column &&
         a.open_quote == b.open_quote && a.open_quote_line == b.open_quote_line &&
         a.kept_fields == b.kept_fields && a.first_kept_line == b.first_kept_line;
}

// Both readings of `block` (any bytes, cut anywhere): the same bytes and
// report.
void CheckReadings(Format format, std::string_view block, const Columns& columns,
                   const ConvertField& convert) {
  const ConvertFields each = [&](std::span<const std::string_view> contents, std::string& out,
                                 std::vector<std::size_t>& ends) {
    ends.clear();
    for (std::string_view content : contents) {
      convert(content, out);
      ends.push_back(out.size());
    }
  };
  std::string scalar_out;
  std::string bitmap_out;
  const BlockReport scalar =
      internal::TransformBlock(Tokenizer::kScalar, format, block, columns, each, scalar_out);
  const BlockReport bitmap =
      internal::TransformBlock(Tokenizer::kBitmap, format, block, columns, each, bitmap_out);
  FUZZ_CHECK(bitmap_out == scalar_out);
  FUZZ_CHECK(SameReport(bitmap, scalar));
}

// Both readings of the record ends, fed the same pieces: the same cut and
// state after each.
void CheckBoundaryReadings(Format format, std::string_view input,
                           const std::vector<std::size_t>& sizes) {
  RecordBoundaries scalar(format);
  RecordBoundaries bitmap(format);
  std::size_t k = 0;
  for (std::size_t at = 0; at < input.size();) {
    const std::size_t size = sizes.empty() ? input.size() : sizes[k++ % sizes.size()];
    const std::string_view piece = input.substr(at, size);
    FUZZ_CHECK(internal::Feed(Tokenizer::kBitmap, bitmap, piece) ==
               internal::Feed(Tokenizer::kScalar, scalar, piece));
    FUZZ_CHECK(bitmap.state() == scalar.state());
    at += piece.size();
  }
}

// Every record end in `input`, fed one byte at a time.
std::vector<std::size_t> Ends(Format format, std::string_view input, bool& in_quotes) {
  RecordBoundaries boundaries(format);
  std::vector<std::size_t> ends;
  for (std::size_t i = 0; i < input.size(); ++i) {
    const std::size_t cut = boundaries.Feed(input.substr(i, 1));
    FUZZ_CHECK(cut == npos || (cut == 1 && input[i] == '\n'));
    if (cut != npos) ends.push_back(i + 1);
  }
  in_quotes = boundaries.in_quotes();
  return ends;
}

// Fed in pieces whose sizes come from `sizes` (cycled), each Feed gives the
// last of `ends` within its piece, and the quote state ends the same.
void CheckPieces(Format format, std::string_view input, const std::vector<std::size_t>& sizes,
                 const std::vector<std::size_t>& ends, bool in_quotes) {
  RecordBoundaries boundaries(format);
  std::size_t k = 0;
  auto end = ends.begin();
  for (std::size_t at = 0; at < input.size();) {
    const std::size_t size = sizes.empty() ? input.size() : sizes[k++ % sizes.size()];
    const std::string_view piece = input.substr(at, size);
    std::size_t expected = npos;
    for (; end != ends.end() && *end <= at + piece.size(); ++end) expected = *end - at;
    FUZZ_CHECK(boundaries.Feed(piece) == expected);
    at += piece.size();
  }
  FUZZ_CHECK(boundaries.in_quotes() == in_quotes);
}

// The records of `text` after its first `skip` bytes.
std::vector<std::string_view> Records(Format format, std::string_view text, std::size_t skip) {
  bool in_quotes = false;
  std::vector<std::string_view> records;
  std::size_t start = skip;
  for (std::size_t end : Ends(format, text, in_quotes)) {
    records.push_back(text.substr(start, end - start));
    start = end;
  }
  if (start < text.size()) records.push_back(text.substr(start));
  return records;
}

// The field values of a record, read as TransformBlock reads it: a mark in
// front is the one ReadHeader leaves out, so the record's own bytes are all
// data.
std::vector<std::string> Names(Format format, std::string_view record) {
  return ReadHeader(format, "\xEF\xBB\xBF" + std::string(record), /*is_whole_input=*/true)->names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  const Format format = provider.ConsumeBool() ? Format::kTsv : Format::kCsv;
  std::vector<std::size_t> sizes;
  for (int n = provider.ConsumeIntegralInRange(0, 4); n > 0; --n) {
    sizes.push_back(provider.ConsumeIntegralInRange<std::size_t>(1, 64));
  }
  std::vector<std::size_t> indices;
  for (std::size_t index = 0, n = provider.ConsumeIntegralInRange(0, 3); n > 0; --n) {
    index += provider.ConsumeIntegralInRange<std::size_t>(index == 0 ? 0 : 1, 3);
    indices.push_back(index);
  }
  // Increasing, and sometimes repeated: a repeated column counts once.
  std::vector<std::size_t> unique = indices;
  unique.erase(std::unique(unique.begin(), unique.end()), unique.end());
  const bool adds = provider.ConsumeBool();
  const std::string mark = provider.ConsumeBytesAsString(1);
  const std::string replacement = provider.ConsumeRandomLengthString(8);
  const std::string input = provider.ConsumeRemainingBytesAsString();

  // Record ends: the same for any cutting, and where the reader ends records.
  bool in_quotes = false;
  const std::vector<std::size_t> ends = Ends(format, input, in_quotes);
  CheckPieces(format, input, {}, ends, in_quotes);
  CheckPieces(format, input, sizes, ends, in_quotes);
  CheckBoundaryReadings(format, input, {});
  CheckBoundaryReadings(format, input, sizes);

  const std::size_t bom = BomLength(input);
  const std::string_view body = std::string_view(input).substr(bom);
  const auto identity = [](std::string_view content, std::string& out) { out += content; };
  {
    std::string out;
    const BlockReport report = TransformBlock(format, body, {}, identity, out);
    FUZZ_CHECK(out == body);
    const bool tail = ends.empty() ? !body.empty() : ends.back() < input.size();
    FUZZ_CHECK(report.records == ends.size() + tail);
    FUZZ_CHECK(report.open_quote == in_quotes);
  }
  {
    Columns every;
    for (std::size_t i = 0; i < 12; ++i) every.indices.push_back(i);
    std::string out;
    TransformBlock(format, body, every, identity, out);
    FUZZ_CHECK(out == body);
  }

  // A conversion that puts `replacement` (any bytes) wherever `mark` is.
  Columns columns{indices, {}};
  if (adds) columns.added_names.assign(indices.size(), "new");
  const ConvertField hostile = [&](std::string_view content, std::string& out) {
    for (char c : content) {
      if (!mark.empty() && c == mark[0]) {
        out += replacement;
      } else {
        out += c;
      }
    }
  };
  std::string out;
  TransformBlock(format, body, columns, hostile, out);
  CheckReadings(format, body, columns, hostile);
  // Blocks cut anywhere, as the readings take any bytes.
  {
    std::size_t k = 0;
    for (std::size_t at = 0; at < body.size();) {
      const std::size_t size = sizes.empty() ? body.size() : sizes[k++ % sizes.size()];
      CheckReadings(format, body.substr(at, size), columns, hostile);
      at += size;
    }
  }

  // Cut into blocks at the record ends, the same bytes come out.
  {
    std::string blocks;
    std::size_t from = bom;
    for (std::size_t end : ends) {
      if (end <= from) continue;
      TransformBlock(format, std::string_view(input).substr(from, end - from), columns, hostile,
                     blocks);
      from = end;
    }
    if (from < input.size()) {
      TransformBlock(format, std::string_view(input).substr(from), columns, hostile, blocks);
    }
    FUZZ_CHECK(blocks == out);
  }

  // The output has the input's records, and each the input's fields, apart
  // from the added ones and the content of the chosen ones.
  const std::string out_file = input.substr(0, bom) + out;
  const std::vector<std::string_view> in_records = Records(format, input, bom);
  const std::vector<std::string_view> out_records = Records(format, out_file, bom);
  FUZZ_CHECK(in_records.size() == out_records.size());
  const std::size_t wanted = unique.empty() ? 0 : unique.back() + 1;
  for (std::size_t r = 0; r < in_records.size(); ++r) {
    const std::vector<std::string> in_names = Names(format, in_records[r]);
    const std::vector<std::string> out_names = Names(format, out_records[r]);
    // A row short of a chosen column is copied, unless columns are added:
    // then it gets the new fields of the chosen columns it holds.
    const std::size_t held = static_cast<std::size_t>(std::count_if(
        unique.begin(), unique.end(), [&](std::size_t i) { return i < in_names.size(); }));
    const bool copied = indices.empty() || in_records[r] == "\n" || in_records[r] == "\r\n" ||
                        (in_names.size() < wanted && (!adds || held == 0)) ||
                        (r + 1 == in_records.size() && in_quotes);
    if (copied) {
      FUZZ_CHECK(out_records[r] == in_records[r]);
      continue;
    }
    FUZZ_CHECK(out_names.size() == in_names.size() + (adds ? held : 0));
    std::size_t o = 0;
    std::size_t next_chosen = 0;
    for (std::size_t i = 0; i < in_names.size(); ++i, ++o) {
      const bool chosen = next_chosen < unique.size() && unique[next_chosen] == i;
      if (!chosen || adds) FUZZ_CHECK(out_names[o] == in_names[i]);
      if (chosen) {
        ++next_chosen;
        if (adds) ++o;
      }
    }
  }
  return 0;
}
