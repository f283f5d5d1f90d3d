// Where Big5 characters begin in a window of 64 bytes, as mask arithmetic,
// with internal linkage like every kernel here.
#pragma once

#include <cstdint>

namespace addrconv::internal {
namespace {

// Given where lead and trail bytes are: a byte that is no trail byte, or
// follows a byte that is no lead byte, always begins a character; in a run
// of other bytes ("pairable": they could end a pair) starts alternate from
// the run's start. A window's first byte could end a pair only as the end
// of the pair that the window before began: `inside` (bit 0) says so.
inline std::uint64_t Big5CharStarts(std::uint64_t lead, std::uint64_t trail,
                                    std::uint64_t inside) {
  constexpr std::uint64_t kEven = 0x5555555555555555u;
  const std::uint64_t pairable = (trail & lead << 1) | inside;
  const std::uint64_t run_starts = pairable & ~(pairable << 1);
  // Runs that start at odd positions: adding their starts clears them.
  const std::uint64_t odd_runs = pairable & ~(pairable + (run_starts & ~kEven));
  return ~pairable | (odd_runs & kEven) | (pairable & ~odd_runs & ~kEven);
}

}  // namespace
}  // namespace addrconv::internal
