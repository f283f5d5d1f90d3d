#include "addrconv/conversion.h"

#include <cstddef>
#include <string>

#include "kept_front.h"

namespace addrconv {
namespace {

constexpr std::size_t kNone = std::string_view::npos;

// Finds a pass's source in its text from left to right. Character boundaries
// are read from `origin`, the start of the text that the pass still has to
// search; under coIgnoreCase the search runs in an upper-cased copy read the
// same way. The reading only has to start again when a protected or replaced
// occurrence ends inside a character, which tables of whole characters never
// cause, so a pass reads its text once.
class SourceFinder {
 public:
  SourceFinder(Encoding encoding, std::string_view text, bool ignore_case)
      : encoding_(encoding), text_(text), ignore_case_(ignore_case), cursor_(encoding, text) {
    if (ignore_case_) upper_ = UpperCase(encoding_, text_);
  }

  // Leftmost occurrence of `pattern` at or after `from` that begins on a
  // character boundary; kNone if there is none.
  std::size_t Find(std::string_view pattern, std::size_t from) {
    const std::string_view haystack =
        ignore_case_ ? std::string_view(upper_) : text_.substr(origin_);
    const std::size_t found = cursor_.Find(haystack, pattern, from - origin_);
    return found == kNone ? kNone : found + origin_;
  }

  bool IsBoundary(std::size_t pos) { return cursor_.IsBoundary(pos - origin_); }

  // The search goes on at `pos`, which must not be before any position asked
  // about so far.
  void ContinueAt(std::size_t pos) {
    if (IsBoundary(pos)) return;
    origin_ = pos;
    cursor_ = BoundaryCursor(encoding_, text_.substr(origin_));
    if (ignore_case_) upper_ = UpperCase(encoding_, text_.substr(origin_));
  }

 private:
  Encoding encoding_;
  std::string_view text_;
  bool ignore_case_;
  std::size_t origin_ = 0;
  BoundaryCursor cursor_;
  std::string upper_;  // text_ from origin_, upper-cased, under coIgnoreCase
};

// How many bytes after the occurrence ending at `after` are kept with it: the
// length of the last non-conversion string, in list order, that follows it
// exactly and occurs in the remaining text (which starts at `remaining`).
std::size_t ProtectedLength(std::string_view text, std::size_t remaining, std::size_t after,
                            StringList non_conversion, Encoding encoding, SourceFinder& finder) {
  std::size_t skip = 0;
  for (const std::string& guard : non_conversion) {
    if (guard.empty() || text.substr(after, guard.size()) != guard) continue;
    // Following the occurrence on a boundary is an occurrence in the
    // remaining text; only a source that ends inside a character needs the
    // search.
    if (finder.IsBoundary(after) ||
        FindOnBoundary(encoding, text.substr(remaining), guard) != kNone) {
      skip = guard.size();
    }
  }
  return skip;
}

std::string RunPass(std::string_view text, const std::string& source,
                    const std::string& replacement, StringList non_conversion,
                    TConvertOptions options, Encoding encoding, TraceSink* trace) {
  const bool ignore_case = options.Contains(coIgnoreCase);
  const std::string upper_source = ignore_case ? UpperCase(encoding, source) : std::string();
  const std::string_view pattern = ignore_case ? std::string_view(upper_source) : source;
  SourceFinder finder(encoding, text, ignore_case);

  std::string out;
  out.reserve(text.size());
  std::size_t remaining = 0;
  while (remaining < text.size()) {
    const std::size_t found = finder.Find(pattern, remaining);
    if (found == kNone) break;
    const std::size_t after = found + source.size();
    const std::size_t skip =
        ProtectedLength(text, remaining, after, non_conversion, encoding, finder);
    if (skip != 0) {
      out.append(text.substr(remaining, after + skip - remaining));
      remaining = after + skip;
    } else {
      out.append(text.substr(remaining, found - remaining));
      out.append(replacement);
      remaining = after;
      if (trace != nullptr) trace->AppendReplacement(source, text.substr(remaining));
      if (!options.Contains(coReplaceAll)) break;
    }
    finder.ContinueAt(remaining);
  }
  out.append(text.substr(remaining));
  return out;
}

}  // namespace

void TraceSink::AppendReplacement(std::string_view source, std::string_view rest) {
  std::string line;
  line.reserve(source.size() + 2 + rest.size());
  line.append(source).append("->").append(rest);
  Append(line);
}

ConvertResult ConvertText(std::string_view input, StringList sources, StringList replacements,
                          StringList non_conversion, TConvertOptions options, Encoding encoding,
                          TraceSink* trace) {
  if (sources.size() != replacements.size()) return {{}, ConvertError::kCountMismatch};
  if (trace != nullptr) {
    trace->Clear();
    trace->Append(input);
    trace->Append("");
  }
  const std::size_t kept = options.Contains(coAfterLastNonConversion)
                               ? internal::KeptFrontLength(input, non_conversion, options, encoding)
                               : 0;
  std::string working(input.substr(kept));
  for (std::size_t i = 0; i < sources.size(); ++i) {
    working =
        RunPass(working, sources[i], replacements[i], non_conversion, options, encoding, trace);
  }
  std::string result(input.substr(0, kept));
  result.append(working);
  return {std::move(result), ConvertError::kNone};
}

}  // namespace addrconv
