// The reading mode on arbitrary bytes, in UTF-8 and Big5, with and without
// keep-front: the kept front comes back unchanged, every byte outside the
// runs it read stays as written (but for the dashes, floors and basement
// letters next to them),
// a trace changes nothing, the converter and every scan path agree, and on
// small inputs the slow literal reading gives the same bytes and the same
// trace.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "FuzzCheck.h"
#include "ReadingReference.h"
#include "addrconv/converter.h"
#include "addrconv/reading.h"
#include "addrconv/tables.h"
#include "isa/dispatch.h"
#include "kept_front.h"
#include "reading/reading_scan.h"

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

// The characters that may change next to a run, and what they become: in
// the text between two runs at most a floor first, after spaces, and a dash
// or a basement letter last. The ASCII '-' stays as it is.
struct NextToRuns {
  std::vector<std::string> spaces;
  std::vector<std::string> floors;                        // become F
  std::vector<std::pair<std::string, char>> before_runs;  // dashes and basements
};

NextToRuns CharactersNextToRuns(Encoding encoding) {
  if (encoding == Encoding::kBig5) {
    return {{" ", "\xA1\x40"},
            {"\xBC\xD3", "\xA2\xD4", "\xA2\xEE"},
            {{"\xA4\xA7", '-'},
             {"\xA1\xD0", '-'},
             {"\xA1\x56", '-'},
             {"\xA1\x58", '-'},
             {"\xA2\x77", '-'},
             {"\xA1\xDF", '-'},
             {"\xA2\xD0", 'B'},
             {"\xA2\xEA", 'B'}}};
  }
  return {{" ", "　"},
          {"樓", "Ｆ", "ｆ"},
          {{"之", '-'},
           {"－", '-'},
           {"‐", '-'},
           {"‑", '-'},
           {"‒", '-'},
           {"–", '-'},
           {"—", '-'},
           {"―", '-'},
           {"−", '-'},
           {"─", '-'},
           {"﹣", '-'},
           {"Ｂ", 'B'},
           {"ｂ", 'B'}}};
}

// The length of the spaces that `text` begins with.
std::size_t LeadingSpaces(std::string_view text, const std::vector<std::string>& spaces) {
  std::size_t at = 0;
  for (bool more = true; more;) {
    more = false;
    for (const std::string& space : spaces) {
      if (text.substr(at).starts_with(space)) {
        at += space.size();
        more = true;
      }
    }
  }
  return at;
}

// Whether `out` is `text` with each run replaced by ASCII digits, and in the
// text between two runs at most a floor first (as F) and a dash or a
// basement letter last (as - or B).
bool ChangedOnlyInRuns(std::string_view text, std::string_view out, const std::vector<Span>& runs,
                       Encoding encoding) {
  const NextToRuns next_to_runs = CharactersNextToRuns(encoding);
  std::size_t o = 0, at = 0;
  for (std::size_t k = 0; k <= runs.size(); ++k) {
    const std::size_t end = k < runs.size() ? runs[k].begin : text.size();
    if (end < at) return false;
    const std::string_view between = text.substr(at, end - at);
    // Every way the text between two runs may have been written.
    std::vector<std::string> forms = {std::string(between)};
    if (k > 0) {
      const std::size_t spaces = LeadingSpaces(between, next_to_runs.spaces);
      for (const std::string& floor : next_to_runs.floors) {
        if (between.substr(spaces).starts_with(floor)) {
          forms.push_back(std::string(between.substr(0, spaces)) + "F" +
                          std::string(between.substr(spaces + floor.size())));
        }
      }
    }
    for (std::size_t f = 0, count = forms.size(); f < count; ++f) {
      for (const auto& [written, becomes] : next_to_runs.before_runs) {
        if (k < runs.size() && forms[f].ends_with(written)) {
          forms.push_back(forms[f].substr(0, forms[f].size() - written.size()) + becomes);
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
  for (const internal::ScanPath path : internal::kScanPaths) {
    std::string on_path;
    internal::ReadAddressAppendOn(path, text, encoding, options, on_path);
    FUZZ_CHECK(on_path == read);
  }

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
