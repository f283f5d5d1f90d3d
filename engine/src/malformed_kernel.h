// The well-formedness check, 64 bytes at a time over the same interface to
// the instruction set (`V`) as the vector scan; included inside each vector
// path's anonymous namespace, like single_scan_kernel.h.
//
// UTF-8: a text is well formed when no byte is C0, C1 or F5..FF, the
// continuation bytes are exactly the one to three bytes that their lead
// bytes announce (carried into the next window), and the second byte after
// E0, ED, F0 and F4 is in its narrower range. Big5: where characters begin
// is worked out as in the scan (the first position's state carried from the
// window before), and a character that begins with a byte of 0x80 or above
// must be a lead byte followed by a trail byte.

template <class V>
std::size_t Utf8WellFormedPrefix(const unsigned char* text, std::size_t size) {
  std::size_t pos = 0;
  std::uint64_t carried = 0;  // continuation bytes announced before pos
  while (size - pos >= 65) {
    const typename V::Vec v0 = V::Load(text + pos);
    const typename V::Vec v1 = V::Load(text + pos + 1);
    const std::uint64_t high = V::High(v0);
    const std::uint64_t continuation = V::Continuation(v0);
    const std::uint64_t two = V::Range(v0, 0xC2, 0xDF);
    const std::uint64_t three = V::Range(v0, 0xE0, 0xEF);
    const std::uint64_t four = V::Range(v0, 0xF0, 0xF4);
    const std::uint64_t lead = two | three | four;
    const std::uint64_t longer = three | four;
    const std::uint64_t announced = lead << 1 | longer << 2 | four << 3 | carried;
    std::uint64_t error = (high & ~continuation & ~lead) | (continuation ^ announced);
    error |= V::EqByte(v0, 0xE0) & V::Range(v1, 0x80, 0x9F);
    error |= V::EqByte(v0, 0xED) & V::Range(v1, 0xA0, 0xBF);
    error |= V::EqByte(v0, 0xF0) & V::Range(v1, 0x80, 0x8F);
    error |= V::EqByte(v0, 0xF4) & V::Range(v1, 0x90, 0xBF);
    if (error != 0) break;
    carried = lead >> 63 | longer >> 62 | four >> 61;
    pos += 64;
  }
  // Back to the start of a character that runs into pos, if any: before it
  // everything is well formed.
  if (carried != 0) {
    while ((text[pos - 1] & 0xC0) == 0x80) --pos;
    --pos;
  }
  return pos;
}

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
