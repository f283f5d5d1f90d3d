/*
 * Rebuilds the input by walking the spans with one cursor in each text, copying what was untouched
 * and swapping each replacement for its source.
 */
#include "UndoReplacements.h"

namespace addrconv::testing {

std::optional<std::string> UndoReplacements(std::string_view output,
                                            const std::vector<internal::ReplacementSpan>& spans,
                                            const ConversionTables& tables) {
  std::string input;
  std::size_t in_pos = 0;
  std::size_t out_pos = 0;
  for (const internal::ReplacementSpan& span : spans) {
    // Positions count input bytes, so spans must ascend without overlapping.
    if (span.pos < in_pos || span.pair >= tables.sources.size()) return std::nullopt;
    const std::size_t untouched = span.pos - in_pos;
    const std::string& replacement = tables.replacements[span.pair];
    // The bound is tested first because substr throws when its start is past the end.
    if (out_pos + untouched > output.size() ||
        output.substr(out_pos + untouched, replacement.size()) != replacement) {
      return std::nullopt;
    }
    input.append(output.substr(out_pos, untouched));
    input.append(tables.sources[span.pair]);
    // For a three-byte source at 1 replaced by "2", out_pos becomes 2 and in_pos 4.
    out_pos += untouched + replacement.size();
    in_pos = span.pos + tables.sources[span.pair].size();
  }
  input.append(output.substr(out_pos));
  return input;
}

}  // namespace addrconv::testing
