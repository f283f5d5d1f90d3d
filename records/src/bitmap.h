// The bitmap reading of a table: 64 bytes at a time, a mask each for the
// quotes, separators and line feeds, and from the quotes a mask of the bytes
// inside quoted fields (a prefix XOR), so that the reader jumps from one
// byte that shapes the table to the next and never looks at the rest.
//
// Plain toggling quotes are not quite the reading of records.h: a quote
// opens a field only where a field starts (after a separator, an LF, the
// block's start, or right after a closing quote, where it is an escaped
// quote), and is data anywhere else. So a window is first read as if every
// quote toggled; a quote that would open a field elsewhere is data, and is
// taken out of the mask before the window is read again. Real tables have
// such quotes rarely, and each costs one more pass over a single window.
//
// The scalar reading in fields.h and boundaries.cpp stays the reference;
// the tests and the records fuzzer compare the two on random tables.
//
// Everything here has internal linkage: a file compiled for AVX2 and
// carry-less multiplication includes it too, and gets its own wider
// versions, which must never stand in for those of another file.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__AVX2__) || defined(__PCLMUL__)
#include <immintrin.h>
#endif

namespace addrconv::records::internal {
namespace {

inline constexpr std::size_t kWindow = 64;

// Bit i stands for byte i of a window.
struct WindowMasks {
  std::uint64_t quotes = 0;
  std::uint64_t separators = 0;
  std::uint64_t newlines = 0;
};

// Bytes equal to `c` in the 8 bytes of `word` (little-endian), as 8 bits.
// Exact for every byte: no carry runs from one byte into the next.
inline std::uint64_t EqualBits8(std::uint64_t word, char c) {
  constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
  const std::uint64_t x = word ^ (0x0101010101010101ull * static_cast<unsigned char>(c));
  // High bit of each byte set where that byte of x is zero.
  const std::uint64_t zero = ~(((x & kLow7) + kLow7) | x | kLow7);
  // Gathers the 8 high bits into the top byte.
  return ((zero >> 7) * 0x0102040810204080ull) >> 56;
}

// The masks of 64 bytes at `p` with plain 64-bit arithmetic, for targets
// without SSE2; the tests hold it equal to the SSE2 one.
inline WindowMasks ClassifyPortable(const char* p, char separator, bool quoting) {
  WindowMasks m;
  for (std::size_t k = 0; k < kWindow; k += 8) {
    std::uint64_t word;
    std::memcpy(&word, p + k, 8);
    // Byte order: bit i must stand for p[i] on any host.
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    if (quoting) m.quotes |= EqualBits8(word, '"') << k;
    m.separators |= EqualBits8(word, separator) << k;
    m.newlines |= EqualBits8(word, '\n') << k;
  }
  return m;
}

#if defined(__SSE2__)
// 16 bytes' equality with `v` as 16 bits.
inline std::uint64_t EqualBits16(__m128i x, __m128i v) {
  return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, v)));
}

inline WindowMasks ClassifySse2(const char* p, char separator, bool quoting) {
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i sep = _mm_set1_epi8(separator);
  const __m128i lf = _mm_set1_epi8('\n');
  // Written out, not looped: the compiler keeps a loop of four, with
  // variable shifts.
  const __m128i x0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
  const __m128i x2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
  const __m128i x3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48));
  const auto bits = [&](__m128i v) {
    return EqualBits16(x0, v) | EqualBits16(x1, v) << 16 | EqualBits16(x2, v) << 32 |
           EqualBits16(x3, v) << 48;
  };
  WindowMasks m;
  if (quoting) m.quotes = bits(quote);
  m.separators = bits(sep);
  m.newlines = bits(lf);
  return m;
}
#endif

#if defined(__AVX2__)
inline WindowMasks ClassifyAvx2(const char* p, char separator, bool quoting) {
  const __m256i x0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i x1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
  const auto bits = [&](char c) {
    const __m256i v = _mm256_set1_epi8(c);
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(x0, v))) |
           std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(x1, v)))}
               << 32;
  };
  WindowMasks m;
  if (quoting) m.quotes = bits('"');
  m.separators = bits(separator);
  m.newlines = bits('\n');
  return m;
}
#endif

inline WindowMasks Classify(const char* p, char separator, bool quoting) {
#if defined(__AVX2__)
  return ClassifyAvx2(p, separator, quoting);
#elif defined(__SSE2__)
  return ClassifySse2(p, separator, quoting);
#else
  return ClassifyPortable(p, separator, quoting);
#endif
}

// Bit i of the result is the XOR of bits 0 to i of x: a carry-less
// multiplication by all ones where the processor has one.
inline std::uint64_t PrefixXor(std::uint64_t x) {
#if defined(__PCLMUL__)
  const __m128i product =
      _mm_clmulepi64_si128(_mm_cvtsi64_si128(static_cast<long long>(x)), _mm_set1_epi8(-1), 0);
  return static_cast<std::uint64_t>(_mm_cvtsi128_si64(product));
#else
  x ^= x << 1;
  x ^= x << 2;
  x ^= x << 4;
  x ^= x << 8;
  x ^= x << 16;
  x ^= x << 32;
  return x;
#endif
}

// The reading's state between two windows.
struct QuoteCarry {
  // The last byte read is inside a quoted field.
  bool inside = false;
  // A quote as the next byte opens a field (or, after a closing quote, is
  // an escaped one): the last byte read ended a field, a record or a quoted
  // part, or nothing has been read since the block's start.
  bool boundary = true;
};

// A window with its quotes resolved.
struct ResolvedWindow {
  // Bytes inside quoted fields: an opening quote and what follows it up to,
  // not including, its closing quote.
  std::uint64_t inside = 0;
  // Closing quotes (the first of an escaped pair closes, the second opens
  // again).
  std::uint64_t closes = 0;
  // Separators and LFs outside quotes.
  std::uint64_t separators = 0;
  std::uint64_t newlines = 0;
};

// Reads the quotes of a window from `carry` on, and moves `carry` past it.
// `valid` has a bit for each byte that belongs to the input (all 64 but in
// the last window).
inline ResolvedWindow ResolveQuotes(const WindowMasks& m, std::uint64_t valid, QuoteCarry& carry) {
  std::uint64_t quotes = m.quotes & valid;
  const std::uint64_t ends = (m.separators | m.newlines) & valid;
  const std::uint64_t carried = carry.inside ? ~std::uint64_t{0} : 0;
  if (quotes == 0) {
    // Most windows of a table: nothing to resolve.
    carry.boundary = (ends >> 63) & 1;
    return {carried & valid, 0, m.separators & valid & ~carried, m.newlines & valid & ~carried};
  }
  for (;;) {
    const std::uint64_t inside = PrefixXor(quotes) ^ carried;
    const std::uint64_t closes = quotes & ~inside;
    // A separator or LF before an opening quote is outside quotes: a byte
    // inside them would leave the quote inside too.
    const std::uint64_t boundaries = ends | closes;
    const std::uint64_t data =
        quotes & inside & ~((boundaries << 1) | static_cast<std::uint64_t>(carry.boundary));
    if (data == 0) {
      carry.inside = (inside >> 63) & 1;
      carry.boundary = (boundaries >> 63) & 1;
      return {inside & valid, closes, m.separators & valid & ~inside, m.newlines & valid & ~inside};
    }
    // The first such quote is data; everything before it stands, what
    // follows is read again without it.
    quotes &= ~(data & (~data + 1));
  }
}

// The ends of a block's fields, in order: separators and LFs outside quotes.
// A window is read only when the one before it is used up, so that a
// caller that stops early pays only for what it read.
template <bool kQuoting>
class Structure {
 public:
  Structure(std::string_view block, char separator)
      : p_(block.data()), n_(block.size()), separator_(separator) {}

  // The offset of the next field end, or the block's size when none is
  // left; `newline` says whether it is an LF (read from the mask, so that
  // the byte itself need not be loaded).
  std::size_t Next(bool& newline) {
    while (ends_ == 0) {
      if (!Advance()) {
        newline = false;
        return n_;
      }
    }
    const int bit = std::countr_zero(ends_);
    newline = (newlines_ >> bit) & 1;
    ends_ &= ends_ - 1;
    return base_ + static_cast<std::size_t>(bit);
  }

  // The offset of the next LF outside quotes, passing over the field ends
  // before it, or the block's size when none is left.
  std::size_t NextNewline() {
    std::uint64_t lf = ends_ & newlines_;
    while (lf == 0) {
      if (!Advance()) {
        ends_ = 0;
        return n_;
      }
      lf = ends_ & newlines_;
    }
    ends_ &= ~(lf ^ (lf - 1));
    return base_ + static_cast<std::size_t>(std::countr_zero(lf));
  }

  // Whether the byte at `at` is a closing quote. `at` is at most 64 bytes
  // before the last field end given (or the block's end).
  bool IsClose(std::size_t at) const {
    if (at >= base_) return (closes_ >> (at - base_)) & 1;
    return (previous_closes_ >> (at + kWindow - base_)) & 1;
  }

  // Once Next or NextNewline has given the block's size: the block ends
  // inside a quoted field.
  bool ends_inside() const { return carry_.inside; }
  // The LFs inside quoted fields in the windows read so far.
  std::size_t quoted_newlines() const { return quoted_newlines_; }

 private:
  bool Advance() {
    if (next_ >= n_) return false;
    base_ = next_;
    const std::size_t left = n_ - base_;
    WindowMasks m;
    std::uint64_t valid = ~std::uint64_t{0};
    if (left >= kWindow) {
      m = Classify(p_ + base_, separator_, kQuoting);
    } else {
      // The last bytes, copied so that no read passes the block's end.
      alignas(16) char tail[kWindow] = {};
      std::memcpy(tail, p_ + base_, left);
      m = Classify(tail, separator_, kQuoting);
      valid = (std::uint64_t{1} << left) - 1;
    }
    next_ = base_ + kWindow;
    if constexpr (kQuoting) {
      const ResolvedWindow w = ResolveQuotes(m, valid, carry_);
      ends_ = w.separators | w.newlines;
      newlines_ = w.newlines;
      previous_closes_ = closes_;
      closes_ = w.closes;
      if (const std::uint64_t quoted = m.newlines & w.inside; quoted != 0) {
        quoted_newlines_ += static_cast<std::size_t>(std::popcount(quoted));
      }
    } else {
      newlines_ = m.newlines & valid;
      ends_ = (m.separators & valid) | newlines_;
    }
    return true;
  }

  const char* p_;
  std::size_t n_;
  char separator_;
  std::size_t base_ = 0;    // the current window's first byte
  std::size_t next_ = 0;    // the next window's
  std::uint64_t ends_ = 0;  // of the current window, those not yet given
  std::uint64_t newlines_ = 0;
  std::uint64_t closes_ = 0;
  std::uint64_t previous_closes_ = 0;  // of the window before
  QuoteCarry carry_;
  std::size_t quoted_newlines_ = 0;
};

}  // namespace
}  // namespace addrconv::records::internal
