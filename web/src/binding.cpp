// The page's door into the engine: a small C interface over byte buffers in
// the module's memory, so that Big5 text crosses into JavaScript and back as
// bytes and never as a JavaScript string.
//
// Every call that produces something writes it into one output buffer and
// returns its size; the page reads addrconv_output() right after the call
// and copies what it needs before the next one.
#include <emscripten/emscripten.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "addrconv/conversion.h"
#include "addrconv/converter.h"
#include "addrconv/encoding.h"
#include "addrconv/records.h"
#include "addrconv/tables.h"

namespace {

using addrconv::Converter;
using addrconv::Encoding;
using addrconv::TConvertOptions;

namespace records = addrconv::records;

std::string output;
records::BlockReport last_report;
std::size_t last_newlines = 0;
// Lines, or fields, that the last conversion changed.
std::size_t last_changed = 0;

Encoding EncodingFromCode(int code) { return code == 1 ? Encoding::kBig5 : Encoding::kUtf8; }
// A table's format: bit 0 TSV (else CSV), bit 1 Big5 text, which no UTF-8
// byte-order mark begins.
records::Format FormatFromCode(int code) {
  return ((code & 1) != 0 ? records::Format::kTsv : records::Format::kCsv)
      .WithUtf8Mark((code & 2) == 0);
}

// One column, converted in place or (add) into a new field after it; the
// added name only matters to the header row.
records::Columns OneColumn(std::size_t column, bool add, std::string_view added_name = "x") {
  records::Columns columns;
  columns.indices.push_back(column);
  if (add) columns.added_names.emplace_back(added_name);
  return columns;
}

// The '\n' bytes of `in`, and how many of its lines come out different in
// `out`: the conversion copies every line's terminator, so the two hold the
// same lines in order. One walk over both counts the two at once, at about
// the cost that counting the line breaks alone had.
// The first '\n' in [p, end), or end: eight bytes at a time, as the
// module's memchr takes four.
const char* FindNewline(const char* p, const char* end) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  for (; end - p >= 8; p += 8) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    const std::uint64_t x = word ^ (kOnes * '\n');
    // The lowest byte flagged is the first that was a '\n'.
    const std::uint64_t found = (x - kOnes) & ~x & (kOnes << 7);
    if (found != 0) return p + (__builtin_ctzll(found) >> 3);
  }
  while (p != end && *p != '\n') ++p;
  return p;
}

struct LineCounts {
  std::size_t newlines = 0;
  std::size_t changed = 0;
};
LineCounts CountLines(std::string_view in, std::string_view out) {
  LineCounts counts;
  const char* a = in.data();
  const char* const a_end = a + in.size();
  const char* b = out.data();
  const char* const b_end = b + out.size();
  while (a != a_end || b != b_end) {
    const char* const na = FindNewline(a, a_end);
    const char* const nb = FindNewline(b, b_end);
    const auto size = static_cast<std::size_t>(na - a);
    // Most converted lines change length: the bytes are compared only when not.
    counts.changed += size != static_cast<std::size_t>(nb - b) || std::memcmp(a, b, size) != 0;
    counts.newlines += na != a_end;
    a = na == a_end ? a_end : na + 1;
    b = nb == b_end ? b_end : nb + 1;
  }
  return counts;
}

// A piece of the output: its size as four little-endian bytes, then its bytes.
// Lets one call hand back a result and the lines of its trace, whatever bytes
// they hold.
void AppendPiece(std::string_view piece) {
  const auto size = static_cast<std::uint32_t>(piece.size());
  for (int shift = 0; shift < 32; shift += 8) output.push_back(static_cast<char>(size >> shift));
  output.append(piece);
}

// The trace of one line, kept in memory bounded by a budget: a line of n
// characters can have a trace of n^2 bytes, and a browser tab has far less
// to spare than the window. Past the budget lines are only counted.
class PageTrace final : public addrconv::TraceSink {
 public:
  static constexpr std::size_t kBudgetBytes = 4u * 1024u * 1024u;

  void Clear() override {
    lines_.clear();
    used_ = 0;
    left_out_ = 0;
  }
  void Append(std::string_view line) override {
    if (left_out_ == 0 && used_ + line.size() <= kBudgetBytes) {
      used_ += line.size() + 1;
      lines_.emplace_back(line);
    } else {
      ++left_out_;
    }
  }
  void AppendReplacement(std::string_view source, std::string_view rest) override {
    if (left_out_ == 0 && used_ + source.size() + 2 + rest.size() <= kBudgetBytes) {
      std::string line;
      line.reserve(source.size() + 2 + rest.size());
      line.append(source).append("->").append(rest);
      Append(line);
    } else {
      ++left_out_;
    }
  }

  const std::vector<std::string>& lines() const { return lines_; }
  std::size_t left_out() const { return left_out_; }

 private:
  std::vector<std::string> lines_;
  std::size_t used_ = 0;
  std::size_t left_out_ = 0;
};

}  // namespace

extern "C" {

// Buffers that the page fills with input bytes.
EMSCRIPTEN_KEEPALIVE void* addrconv_alloc(std::size_t size) { return std::malloc(size ? size : 1); }
EMSCRIPTEN_KEEPALIVE void addrconv_free(void* p) { std::free(p); }

EMSCRIPTEN_KEEPALIVE const char* addrconv_output() { return output.data(); }

// A converter with the built-in tables, replacing every occurrence, as the
// window does. encoding: 0 UTF-8, 1 Big5. reading: 0 the literal tables,
// 1 the reading of the address's numbers.
EMSCRIPTEN_KEEPALIVE Converter* addrconv_converter_new(int encoding, int keep_front, int reading) {
  const Encoding enc = EncodingFromCode(encoding);
  TConvertOptions options{addrconv::coReplaceAll};
  if (keep_front != 0) options.Include(addrconv::coAfterLastNonConversion);
  if (reading != 0) return new Converter(Converter::ForReading(enc, options));
  return new Converter(addrconv::BuiltInTables(enc), enc, options);
}

EMSCRIPTEN_KEEPALIVE void addrconv_converter_delete(Converter* converter) { delete converter; }

// Converts a block of whole lines (the last may lack its terminator), each
// terminator copied: the filter's bytes for the same lines. Counts the
// block's '\n' for addrconv_last_newlines, and the lines it changed for
// addrconv_last_changed, on the way: the page would take longer to count
// them itself.
EMSCRIPTEN_KEEPALIVE std::size_t addrconv_convert_lines(const Converter* converter,
                                                        const char* data, std::size_t size) {
  const std::string_view in(data, size);
  output.clear();
  converter->ConvertLinesAppend(in, output);
  const LineCounts counts = CountLines(in, output);
  last_newlines = counts.newlines;
  last_changed = counts.changed;
  return output.size();
}

EMSCRIPTEN_KEEPALIVE std::size_t addrconv_last_newlines() { return last_newlines; }
EMSCRIPTEN_KEEPALIVE std::size_t addrconv_last_changed() { return last_changed; }

// Converts one line with its trace. The output's pieces: the result, the
// number of trace lines left out past the budget (decimal digits, "0" when
// the trace is whole), then one piece per trace line kept.
EMSCRIPTEN_KEEPALIVE std::size_t addrconv_convert_traced(const Converter* converter,
                                                         const char* data, std::size_t size) {
  PageTrace trace;
  const std::string result = converter->ConvertTraced(std::string_view(data, size), trace);
  output.clear();
  AppendPiece(result);
  AppendPiece(std::to_string(trace.left_out()));
  for (const std::string& line : trace.lines()) AppendPiece(line);
  return output.size();
}

// The number of bytes that are not well formed in `encoding` (each such
// byte is a character of its own): how the page tells UTF-8 from Big5.
EMSCRIPTEN_KEEPALIVE std::size_t addrconv_count_malformed(int encoding, const char* data,
                                                          std::size_t size) {
  const Encoding enc = EncodingFromCode(encoding);
  const std::string_view text(data, size);
  std::size_t count = 0;
  for (std::size_t from = 0; from < text.size();) {
    const auto pos = addrconv::FindMalformed(enc, text.substr(from));
    if (!pos) break;
    ++count;
    from += *pos + 1;
  }
  return count;
}

// Tables (CSV, TSV; format 0 or 1). Reads the header row from the first
// bytes of the file, `whole` saying whether they are all of it. Output
// pieces: the offset where the data records start, the byte-order mark's
// length, "1" when the header never closes its quote (else "0"), then the
// names in the file's encoding; or no output at all when the header goes on
// past these bytes.
EMSCRIPTEN_KEEPALIVE std::size_t addrconv_read_header(int format, const char* data,
                                                      std::size_t size, int whole) {
  const std::optional<records::Header> header =
      records::ReadHeader(FormatFromCode(format), std::string_view(data, size), whole != 0);
  output.clear();
  if (!header) return 0;
  AppendPiece(std::to_string(header->end));
  AppendPiece(std::to_string(header->bom_length));
  AppendPiece(header->open_quote ? "1" : "0");
  for (const std::string& name : header->names) AppendPiece(name);
  return output.size();
}

// The header row with, when `add` is set, the name [name, name + size) of a
// converted copy of `column` inserted after it.
EMSCRIPTEN_KEEPALIVE std::size_t addrconv_transform_header(int format, std::size_t column, int add,
                                                           const char* name, std::size_t name_size,
                                                           const char* data, std::size_t size) {
  output.clear();
  records::TransformHeader(FormatFromCode(format), std::string_view(data, size),
                           OneColumn(column, add != 0, std::string_view(name, name_size)), output);
  return output.size();
}

// Where the page may cut a table into blocks: a reader fed the file's bytes in
// order, from its first, answering where the last record in each piece ends.
EMSCRIPTEN_KEEPALIVE records::RecordBoundaries* addrconv_boundaries_new(int format) {
  return new records::RecordBoundaries(FormatFromCode(format));
}
EMSCRIPTEN_KEEPALIVE void addrconv_boundaries_delete(records::RecordBoundaries* boundaries) {
  delete boundaries;
}
// The offset just past the last record end in the piece, or -1 when none
// ends there.
EMSCRIPTEN_KEEPALIVE long addrconv_boundaries_feed(records::RecordBoundaries* boundaries,
                                                   const char* data, std::size_t size) {
  const std::size_t end = boundaries->Feed(std::string_view(data, size));
  return end == records::npos ? -1 : static_cast<long>(end);
}

// Converts field `column` (0-based) of every record in a block of whole
// records, every other byte copied; what the block held, and how many
// fields it changed, are then told by addrconv_report and
// addrconv_last_changed.
EMSCRIPTEN_KEEPALIVE std::size_t addrconv_transform_block(const Converter* converter, int format,
                                                          std::size_t column, int add,
                                                          const char* data, std::size_t size) {
  output.clear();
  std::size_t differ = 0;
  last_report = records::TransformBlock(
      FormatFromCode(format), std::string_view(data, size), OneColumn(column, add != 0),
      [converter, &differ](std::span<const std::string_view> contents, std::string& out,
                           std::vector<std::size_t>& ends) {
        std::size_t start = out.size();
        converter->ConvertEachAppend(contents, out, ends);
        for (std::size_t i = 0; i < contents.size(); ++i) {
          differ += std::string_view(out).substr(start, ends[i] - start) != contents[i];
          start = ends[i];
        }
      },
      output);
  // A field kept as written was converted to something else first.
  last_changed = differ - std::min(differ, last_report.kept_fields);
  return output.size();
}

// The last block's report: 0 records, 1 line breaks, 2 short rows, 3 the
// first short row's line, 4 whether it ended in an open quote, 5 the line
// where that record starts, 6 fields kept as written, 7 the first one's line.
EMSCRIPTEN_KEEPALIVE std::size_t addrconv_report(int what) {
  const records::BlockReport& r = last_report;
  switch (what) {
    case 0:
      return r.records;
    case 1:
      return r.newlines;
    case 2:
      return r.short_rows;
    case 3:
      return r.first_short_line;
    case 4:
      return r.open_quote ? 1 : 0;
    case 5:
      return r.open_quote_line;
    case 6:
      return r.kept_fields;
    case 7:
      return r.first_kept_line;
    default:
      return 0;
  }
}

// The content of field `column` of the first record whose field starts on
// `line` (1-based within the block) or after it, or of the last record: what
// the trace of a picked line shows for a table, the record's own field when
// the line is in it before that field begins. Output pieces: the content as
// written in the file, then its line in decimal ("0" when the block has no
// such field).
EMSCRIPTEN_KEEPALIVE std::size_t addrconv_field_on_line(int format, std::size_t column,
                                                        const char* data, std::size_t size,
                                                        std::size_t line) {
  // Only the records up to the first record end past `line` matter: the
  // pick after a conversion is near the start, and should not cost a scan of
  // the whole table.
  std::string_view block(data, size);
  {
    constexpr std::size_t kPiece = 64 * 1024;
    records::RecordBoundaries boundaries(FormatFromCode(format));
    std::size_t newlines = 0;  // in block[0, at)
    for (std::size_t at = 0; at < block.size(); at += kPiece) {
      const std::string_view piece = block.substr(at, kPiece);
      const std::size_t end = boundaries.Feed(piece);
      if (end != records::npos && newlines + static_cast<std::size_t>(std::count(
                                                 piece.begin(), piece.begin() + end, '\n')) >=
                                      line) {
        block = block.substr(0, at + end);
        break;
      }
      newlines += static_cast<std::size_t>(std::count(piece.begin(), piece.end(), '\n'));
    }
  }
  std::string_view found;
  std::size_t found_line = 0;
  std::size_t counted = 0;  // line breaks in block[0, counted_to)
  std::size_t counted_to = 0;
  std::string scratch;
  records::TransformBlock(
      FormatFromCode(format), block, OneColumn(column, false),
      [&](std::string_view content, std::string& out) {
        // Contents are views into the block, in order.
        const auto at = static_cast<std::size_t>(content.data() - block.data());
        for (; counted_to < at; ++counted_to) counted += block[counted_to] == '\n';
        if (found_line < line) {
          found = content;
          found_line = counted + 1;
        }
        out += content;
      },
      scratch);
  const std::string found_copy(found);
  output.clear();
  AppendPiece(found_copy);
  AppendPiece(std::to_string(found_line));
  return output.size();
}

// The address that the window starts with, in UTF-8.
EMSCRIPTEN_KEEPALIVE std::size_t addrconv_sample() {
  output.assign(addrconv::SampleAddress(Encoding::kUtf8));
  return output.size();
}

}  // extern "C"
