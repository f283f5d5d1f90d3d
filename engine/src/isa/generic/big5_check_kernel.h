// The Big5 well-formedness check, 64 bytes at a time over the same interface
// to the instruction set (`V`) as the vector scan (scan_kernel.h), with
// internal linkage like it. UTF-8 has a check of its own by table lookups,
// utf8_check_kernel.h.
//
// Where characters begin is worked out as in the scan (the first position's
// state carried from the window before), and a character that begins with a
// byte of 0x80 or above must be a lead byte followed by a trail byte.
#pragma once

#include <cstddef>
#include <cstdint>

namespace addrconv::internal {
namespace {

template <class V>
std::size_t Big5WellFormedPrefix(const unsigned char* text, std::size_t size) {
  constexpr std::uint64_t kEven = 0x5555555555555555u;
  std::size_t pos = 0;
  // 1 when the window's first byte ends a pair that the window before began
  // at its last: plain integers, since a condition on it is a branch that
  // the text decides.
  std::uint64_t inside = 0;
  while (size - pos >= 65) {
    const typename V::Vec v0 = V::Load(text + pos);
    const std::uint64_t lead = V::Lead(v0);
    const std::uint64_t trail = V::Trail(v0);
    // Bytes that could end a pair; in a run of them characters alternate
    // from the run's start, and a first byte that ends a pair starts a run.
    const std::uint64_t pairable = (trail & lead << 1) | inside;
    const std::uint64_t run_starts = pairable & ~(pairable << 1);
    // Runs that start at odd positions: adding their starts clears them.
    const std::uint64_t odd_runs = pairable & ~(pairable + (run_starts & ~kEven));
    const std::uint64_t char_start =
        ~pairable | (odd_runs & kEven) | (pairable & ~odd_runs & ~kEven);
    // Whether the byte after each one is a trail byte: the window's own
    // mask moved down, and the first byte of the next window.
    const unsigned after = text[pos + 64];
    const std::uint64_t after_trail =
        (after - 0x40u <= 0x7Eu - 0x40u) | (after - 0xA1u <= 0xFEu - 0xA1u);
    const std::uint64_t pair = lead & (trail >> 1 | after_trail << 63);
    const std::uint64_t error = char_start & V::High(v0) & ~pair;
    if (error != 0) return pos + static_cast<std::size_t>(__builtin_ctzll(error));
    inside = (char_start & pair) >> 63;
    pos += 64;
  }
  return pos + inside;
}

}  // namespace
}  // namespace addrconv::internal
