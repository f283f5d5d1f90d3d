/*
 * Converts text by running one full pass per source string, each pass reading the result of the
 * one before, so a later source can match text that an earlier replacement produced. The front
 * kept by coAfterLastNonConversion is cut off first and joined back at the end, out of reach of
 * every pass. Searches go through one helper that tries character starts only, and substrings are
 * copied rather than tracked by offset.
 */
#include "LiteralReference.h"

#include <optional>
#include <string>

namespace addrconv::reference {
namespace {

// Leftmost occurrence of `pattern` in `text` that starts where a character of
// `text` starts, found by walking the characters one by one.
std::optional<std::size_t> Search(Encoding encoding, const std::string& text,
                                  const std::string& pattern) {
  // An empty pattern would compare equal at position 0, and a pass with an empty source would then
  // never shorten its remaining text.
  if (pattern.empty() || text.empty()) return std::nullopt;
  for (std::size_t pos = 0; pos < text.size(); pos += CharLength(encoding, text, pos)) {
    if (text.compare(pos, pattern.size(), pattern) == 0) return pos;
  }
  return std::nullopt;
}

// Substring with the forgiving bounds of the platform routine.
std::string Substring(const std::string& text, std::size_t start, std::size_t length) {
  // std::string::substr throws when the start lies beyond the end, so such a start yields an empty
  // string here.
  if (start >= text.size()) return {};
  return text.substr(start, length);
}

std::string Pass(std::string remaining, const std::string& source, const std::string& replacement,
                 StringList non_conversion, TConvertOptions options, Encoding encoding,
                 TraceSink* trace) {
  const bool ignore_case = options.Contains(coIgnoreCase);
  std::string output;
  while (!remaining.empty()) {
    // The offset found in the upper-cased copy is used on the original text, which holds only
    // while UpperCase keeps the length unchanged.
    const std::optional<std::size_t> found =
        ignore_case ? Search(encoding, UpperCase(encoding, remaining), UpperCase(encoding, source))
                    : Search(encoding, remaining, source);
    if (!found) {
      output += remaining;
      break;
    }
    const std::size_t after = *found + source.size();
    std::size_t skip = 0;
    // A guard counts only if it stands directly after the match. The guard test stays
    // case-sensitive even under coIgnoreCase, and when several guards fit, the last in the list
    // sets the skip, not the longest.
    for (const std::string& guard : non_conversion) {
      if (!Search(encoding, remaining, guard)) continue;
      if (Substring(remaining, after, guard.size()) == guard) skip = guard.size();
    }
    // The match and its guard are copied unchanged and the search resumes behind them. This does
    // not use up the single replacement made without coReplaceAll.
    if (skip != 0) {
      output += Substring(remaining, 0, after + skip);
      remaining = Substring(remaining, after + skip, std::string::npos);
      continue;
    }
    output += Substring(remaining, 0, *found) + replacement;
    remaining = Substring(remaining, after, std::string::npos);
    if (trace != nullptr) trace->Append(source + "->" + remaining);
    if (!options.Contains(coReplaceAll)) {
      output += remaining;
      break;
    }
  }
  return output;
}

}  // namespace

std::string KeptFrontLiterally(std::string_view input_view, StringList non_conversion,
                               TConvertOptions options, Encoding encoding) {
  if (!options.Contains(coAfterLastNonConversion)) return {};
  const std::string input(input_view);
  const bool ignore_case = options.Contains(coIgnoreCase);
  std::optional<std::size_t> best;
  std::size_t best_length = 0;
  for (const std::string& guard : non_conversion) {
    const std::optional<std::size_t> at =
        ignore_case ? Search(encoding, UpperCase(encoding, input), UpperCase(encoding, guard))
                    : Search(encoding, input, guard);
    // Each guard offers its first occurrence, and the rightmost of those wins. The strict
    // comparison lets the earlier listed guard keep a tie, even if a later one is longer.
    if (at && (!best || *at > *best)) {
      best = at;
      best_length = guard.size();
    }
  }
  return best ? Substring(input, 0, *best + best_length) : std::string();
}

ConvertResult ConvertTextLiterally(std::string_view input_view, StringList sources,
                                   StringList replacements, StringList non_conversion,
                                   TConvertOptions options, Encoding encoding, TraceSink* trace) {
  // Returns before the trace is cleared, so a count mismatch leaves the caller's trace as it was.
  if (sources.size() != replacements.size()) return {"", ConvertError::kCountMismatch};
  const std::string input(input_view);
  if (trace != nullptr) {
    trace->Clear();
    trace->Append(input);
    trace->Append("");
  }
  const std::string prefix = KeptFrontLiterally(input, non_conversion, options, encoding);
  std::string working = Substring(input, prefix.size(), std::string::npos);
  for (std::size_t i = 0; i < sources.size(); ++i) {
    working = Pass(working, sources[i], replacements[i], non_conversion, options, encoding, trace);
  }
  return {prefix + working, ConvertError::kNone};
}

}  // namespace addrconv::reference
