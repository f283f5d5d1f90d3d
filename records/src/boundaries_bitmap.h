// The record ends of CSV bytes 64 at a time (bitmap.h), for boundaries.cpp
// and, built for AVX2 and carry-less multiplication, boundaries_avx2.cpp.
// Internal linkage, as in bitmap.h.
#pragma once

#include <bit>
#include <cstddef>
#include <cstring>

#include "addrconv/records.h"
#include "bitmap.h"

namespace addrconv::records {
namespace {

using State = RecordBoundaries::State;

// The reading of FeedScalar in boundaries.cpp, 64 bytes at a time.
std::size_t FeedBitmap(char separator, State& state, const char* p, std::size_t i, std::size_t n) {
  if (i == n) return npos;
  // kQuoteInQuoted reads on like kFieldStart: a quote next is the second of
  // a pair, which toggles like an opening one.
  internal::QuoteCarry carry{state == State::kQuoted,
                             state == State::kFieldStart || state == State::kQuoteInQuoted};
  std::size_t last = npos;
  for (std::size_t base = i;; base += internal::kWindow) {
    const std::size_t left = n - base;
    internal::WindowMasks masks;
    std::uint64_t valid = ~std::uint64_t{0};
    if (left >= internal::kWindow) {
      masks = internal::Classify(p + base, separator, true);
    } else {
      alignas(16) char tail[internal::kWindow] = {};
      std::memcpy(tail, p + base, left);
      masks = internal::Classify(tail, separator, true);
      valid = (std::uint64_t{1} << left) - 1;
    }
    const internal::ResolvedWindow w = internal::ResolveQuotes(masks, valid, carry);
    if (w.newlines != 0) {
      last = base + static_cast<std::size_t>(64 - std::countl_zero(w.newlines));
    }
    if (left <= internal::kWindow) {
      const std::uint64_t bit = std::uint64_t{1} << (left - 1);
      state = (w.inside & bit)                           ? State::kQuoted
              : (w.closes & bit)                         ? State::kQuoteInQuoted
              : ((w.separators | w.newlines) & bit) != 0 ? State::kFieldStart
                                                         : State::kUnquoted;
      return last;
    }
  }
}

}  // namespace

#if defined(ADDRCONV_RECORDS_AVX2)
// FeedBitmap built for AVX2 and carry-less multiplication.
std::size_t FeedBitmapAvx2(char separator, RecordBoundaries::State& state, const char* p,
                           std::size_t i, std::size_t n);
#endif

}  // namespace addrconv::records
