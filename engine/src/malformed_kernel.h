// The Big5 well-formedness check, 64 bytes at a time over the same interface
// to the instruction set (`V`) as the vector scan; included inside each
// vector path's anonymous namespace, like single_scan_kernel.h. (UTF-8 has a
// check of its own by table lookups, utf8_check_kernel.h.)
//
// Where characters begin is worked out as in the scan (the first position's
// state carried from the window before), and a character that begins with a
// byte of 0x80 or above must be a lead byte followed by a trail byte.

template <class V>
std::size_t Big5WellFormedPrefix(const unsigned char* text, std::size_t size) {
  constexpr std::uint64_t kEven = 0x5555555555555555u;
  std::size_t pos = 0;
  bool starts = true;  // a character begins at pos
  while (size - pos >= 65) {
    const typename V::Vec v0 = V::Load(text + pos);
    const typename V::Vec v1 = V::Load(text + pos + 1);
    const std::uint64_t lead = V::Lead(v0);
    const std::uint64_t trail = V::Trail(v0);
    std::uint64_t pairable = trail & (lead << 1);
    // Position 0 is known; when it is the second byte of a pair, position 1
    // begins a character.
    const std::uint64_t known = starts ? 1 : 3;
    pairable &= ~known;
    const std::uint64_t run_starts = pairable & ~(pairable << 1);
    const std::uint64_t even_runs = pairable & ~(pairable + (run_starts & ~kEven));
    std::uint64_t char_start = ~pairable | (even_runs & kEven) | (pairable & ~even_runs & ~kEven);
    if (!starts) char_start &= ~std::uint64_t{1};
    const std::uint64_t pair = lead & V::Trail(v1);
    const std::uint64_t error = char_start & V::High(v0) & ~pair;
    if (error != 0) return pos + static_cast<std::size_t>(__builtin_ctzll(error));
    starts = (char_start & pair) >> 63 == 0;
    pos += 64;
  }
  return starts ? pos : pos + 1;
}
