/*
 * Finds where the kept front of a text ends by searching for each guard once, upper-casing the
 * text a single time before the loop.
 */
#include "kept_front.h"

#include <string>

namespace addrconv::internal {

std::size_t KeptFrontLength(std::string_view input, StringList non_conversion,
                            TConvertOptions options, Encoding encoding) {
  const bool ignore_case = options.Contains(coIgnoreCase);
  const std::string upper_input = ignore_case ? UpperCase(encoding, input) : std::string();
  const std::string_view haystack = ignore_case ? std::string_view(upper_input) : input;
  std::size_t best_start = std::string_view::npos;
  std::size_t best_end = 0;
  for (const std::string& guard : non_conversion) {
    const std::size_t start =
        FindOnBoundary(encoding, haystack, ignore_case ? UpperCase(encoding, guard) : guard);
    // Starts decide, not ends: guards covering [2, 8) and [4, 5) give 5.
    if (start != std::string_view::npos &&
        (best_start == std::string_view::npos || start > best_start)) {
      best_start = start;
      // This offset comes from the upper-cased copy but is applied to input, so it relies on
      // UpperCase keeping byte lengths.
      best_end = start + guard.size();
    }
  }
  return best_end;
}

}  // namespace addrconv::internal
