// The reading mode on arbitrary bytes, in UTF-8 and Big5, with and without
// keep-front: the kept front comes back unchanged, every byte outside the
// runs it read stays as written (but for the joiners and 樓 next to them),
// a trace changes nothing, the converter agrees, and on small inputs the
// slow literal reading gives the same bytes and the same trace.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>
#include <string_view>
#include <vector>

#include "FuzzCheck.h"
#include "ReadingReference.h"
#include "addrconv/converter.h"
#include "addrconv/reading.h"
#include "addrconv/tables.h"
#include "kept_front.h"

using namespace addrconv;

namespace {

struct Span {
  std::size_t begin;
  std::size_t end;
};

// The runs that the trace names, found from the length of the rest of the
// text that each line carries.
std::vector<Span> TracedRuns(const TraceLines& trace, std::size_t text_size) {
  std::vector<Span> runs;
  for (std::size_t i = 2; i < trace.lines().size(); ++i) {
    const std::string& line = trace.lines()[i];
    std::size_t arrow = line.find("->");
    // A run holds no "->", so the first arrow ends it.
    FUZZ_CHECK(arrow != std::string::npos && arrow > 0);
    const std::size_t rest = line.size() - arrow - 2;
    FUZZ_CHECK(rest + arrow <= text_size);
    runs.push_back({text_size - rest - arrow, text_size - rest});
  }
  return runs;
}

bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// Whether `out` is `text` with each run replaced by ASCII digits, and in the
// text between two runs at most a 樓 first (as F) and a joiner last (as -).
bool ChangedOnlyInRuns(std::string_view text, std::string_view out, const std::vector<Span>& runs,
                       Encoding encoding) {
  const std::string floor = encoding == Encoding::kBig5 ? "\xBC\xD3" : "樓";
  const std::vector<std::string> joiners = encoding == Encoding::kBig5
                                               ? std::vector<std::string>{"\xA4\xA7", "\xA1\xD0"}
                                               : std::vector<std::string>{"之", "－"};
  std::size_t o = 0, at = 0;
  for (std::size_t k = 0; k <= runs.size(); ++k) {
    const std::size_t end = k < runs.size() ? runs[k].begin : text.size();
    if (end < at) return false;
    const std::string_view between = text.substr(at, end - at);
    // Every way the text between two runs may have been written.
    std::vector<std::string> forms = {std::string(between)};
    if (k > 0 && between.starts_with(floor)) {
      forms.push_back("F" + std::string(between.substr(floor.size())));
    }
    for (std::size_t f = 0, count = forms.size(); f < count; ++f) {
      for (const std::string& joiner : joiners) {
        if (k < runs.size() && forms[f].ends_with(joiner)) {
          forms.push_back(forms[f].substr(0, forms[f].size() - joiner.size()) + "-");
        }
      }
    }
    bool matched = false;
    for (const std::string& form : forms) {
      if (out.substr(o, form.size()) == form &&
          (k == runs.size() ? o + form.size() == out.size()
                            : o + form.size() < out.size() && IsAsciiDigit(out[o + form.size()]))) {
        o += form.size();
        matched = true;
        break;
      }
    }
    if (!matched) return false;
    if (k < runs.size()) {
      while (o < out.size() && IsAsciiDigit(out[o])) ++o;
      at = runs[k].end;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const Encoding encoding = input.ConsumeBool() ? Encoding::kBig5 : Encoding::kUtf8;
  const auto options = TConvertOptions::FromBits(input.ConsumeIntegral<std::uint8_t>());
  const std::string text = input.ConsumeRemainingBytesAsString();

  const std::string read = ReadAddress(text, encoding, options);
  TraceLines trace;
  FUZZ_CHECK(ReadAddress(text, encoding, options, &trace) == read);
  FUZZ_CHECK(trace.lines().size() >= 2 && trace.lines()[0] == text && trace.lines()[1].empty());
  FUZZ_CHECK(Converter::ForReading(encoding, options).Convert(text) == read);

  const std::size_t front =
      options.Contains(coAfterLastNonConversion)
          ? internal::KeptFrontLength(text, BuiltInTables(encoding).non_conversion,
                                      {coAfterLastNonConversion}, encoding)
          : 0;
  FUZZ_CHECK(read.compare(0, front, text, 0, front) == 0);

  const std::vector<Span> runs = TracedRuns(trace, text.size());
  for (std::size_t k = 0; k < runs.size(); ++k) {
    FUZZ_CHECK(runs[k].begin >= front);
    FUZZ_CHECK(k == 0 || runs[k].begin >= runs[k - 1].end);
  }
  FUZZ_CHECK(ChangedOnlyInRuns(text, read, runs, encoding));

  if (text.size() <= 256) {
    TraceLines literal_trace;
    FUZZ_CHECK(reference::ReadAddressLiterally(text, encoding, options, &literal_trace) == read);
    FUZZ_CHECK(literal_trace.lines() == trace.lines());
  }
  return 0;
}
