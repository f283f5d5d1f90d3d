// The page's door into the engine: a small C interface over byte buffers in
// the module's memory, so that Big5 text crosses into JavaScript and back as
// bytes and never as a JavaScript string.
//
// Every call that produces something writes it into one output buffer and
// returns its size; the page reads addrconv_output() right after the call
// and copies what it needs before the next one.
#include <emscripten/emscripten.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "addrconv/conversion.h"
#include "addrconv/converter.h"
#include "addrconv/encoding.h"
#include "addrconv/tables.h"

namespace {

using addrconv::Converter;
using addrconv::Encoding;
using addrconv::TConvertOptions;

std::string output;

Encoding EncodingFromCode(int code) { return code == 1 ? Encoding::kBig5 : Encoding::kUtf8; }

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
// terminator copied: the filter's bytes for the same lines.
EMSCRIPTEN_KEEPALIVE std::size_t addrconv_convert_lines(const Converter* converter, const char* data,
                                                        std::size_t size) {
  output.clear();
  converter->ConvertLinesAppend(std::string_view(data, size), output);
  return output.size();
}

// Converts one line with its trace. The output's pieces: the result, the
// number of trace lines left out past the budget (decimal digits, "0" when
// the trace is whole), then one piece per trace line kept.
EMSCRIPTEN_KEEPALIVE std::size_t addrconv_convert_traced(const Converter* converter, const char* data,
                                                         std::size_t size) {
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

// The address that the window starts with, in UTF-8.
EMSCRIPTEN_KEEPALIVE std::size_t addrconv_sample() {
  output.assign(addrconv::SampleAddress(Encoding::kUtf8));
  return output.size();
}

}  // extern "C"
