// What the reading asks of a window of 64 bytes of marks besides where its
// numerals begin, as mask arithmetic shared by the kernels and the stepped
// marking, with internal linkage like every kernel (the files that use it
// are compiled for different instruction sets).
#pragma once

#include <cstdint>

namespace addrconv::internal {
namespace {

struct CoverWords {
  std::uint64_t cover;       // every byte of every numeral
  std::uint64_t run_starts;  // the numerals that follow none
  std::uint64_t digits;      // the ASCII digits
};

// The words of a window from its numerals and wide numerals, and those of
// the window before (0 before the first): a wide numeral covers the byte
// after its first (Big5) or two (UTF-8), which may be in the next window.
template <bool kBig5>
inline CoverWords CoverOf(std::uint64_t numerals, std::uint64_t wide, std::uint64_t wide_before,
                          std::uint64_t cover_before) {
  std::uint64_t cover = numerals | wide << 1 | wide_before >> 63;
  if constexpr (!kBig5) cover |= wide << 2 | wide_before >> 62;
  return {cover, numerals & ~(cover << 1 | cover_before >> 63), numerals & ~wide};
}

}  // namespace
}  // namespace addrconv::internal
