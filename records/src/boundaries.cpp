#include <bit>
#include <cstring>

#include "addrconv/records.h"
#include "boundaries_bitmap.h"
#include "tokenizer.h"

namespace addrconv::records {

namespace {

constexpr unsigned char kBom[3] = {0xEF, 0xBB, 0xBF};

std::size_t Offset(const char* base, const void* found) {
  return static_cast<std::size_t>(static_cast<const char*>(found) - base);
}

// The last '\n' in [from, to), or npos.
std::size_t LastLf(const char* p, std::size_t from, std::size_t to) {
  std::size_t last = npos;
  while (from < to) {
    const void* lf = std::memchr(p + from, '\n', to - from);
    if (!lf) break;
    last = Offset(p, lf);
    from = last + 1;
  }
  return last;
}

}  // namespace

std::size_t BomLength(std::string_view input_start) {
  return input_start.size() >= 3 && std::memcmp(input_start.data(), kBom, 3) == 0 ? 3 : 0;
}

std::size_t RecordBoundaries::Feed(std::string_view bytes) {
  return internal::Feed(internal::DefaultTokenizer(), *this, bytes);
}

namespace {

using State = RecordBoundaries::State;

// The reference reading of CSV bytes [i, n) from `state`: the offset just
// past the last record end in them, or npos.
std::size_t FeedScalar(char separator, State& state, const char* p, std::size_t i, std::size_t n) {
  // Between two quotes only LF and the byte before the next quote matter: a
  // quote opens a field right after ',' or LF (or where a field starts), and
  // is data anywhere else. So the scan jumps from quote to quote.
  std::size_t last = npos;
  while (i < n) {
    switch (state) {
      case State::kQuoted: {
        const void* q = std::memchr(p + i, '"', n - i);
        if (!q) return last;
        i = Offset(p, q) + 1;
        state = State::kQuoteInQuoted;
        break;
      }
      case State::kQuoteInQuoted:
        if (p[i] == '"') {
          state = State::kQuoted;
          ++i;
          break;
        }
        // The quote closed; what follows reads as unquoted text.
        state = State::kUnquoted;
        break;
      case State::kFieldStart:
      case State::kUnquoted: {
        const void* q = std::memchr(p + i, '"', n - i);
        const std::size_t qi = q ? Offset(p, q) : n;
        if (qi > i) {
          if (const std::size_t lf = LastLf(p, i, qi); lf != npos) last = lf + 1;
          const char before = p[qi - 1];
          state = before == separator || before == '\n' ? State::kFieldStart : State::kUnquoted;
        }
        if (qi == n) return last;
        state = state == State::kFieldStart ? State::kQuoted : State::kUnquoted;
        i = qi + 1;
        break;
      }
    }
  }
  return last;
}

}  // namespace

std::size_t internal::Feed(Tokenizer tokenizer, RecordBoundaries& boundaries,
                           std::string_view bytes) {
  const char* const p = bytes.data();
  const std::size_t n = bytes.size();
  if (n == 0) return npos;
  std::size_t i = 0;
  // A byte-order mark leaves the first field's start where it is; a partial
  // one was data, and makes the first field unquoted.
  while (boundaries.bom_seen_ < 3 && i < n) {
    if (static_cast<unsigned char>(p[i]) == kBom[boundaries.bom_seen_]) {
      ++boundaries.bom_seen_;
      ++i;
      continue;
    }
    if (boundaries.bom_seen_ > 0) boundaries.state_ = State::kUnquoted;
    boundaries.bom_seen_ = 3;
  }
  if (!boundaries.format_.quoting()) {
    const std::size_t lf = LastLf(p, i, n);
    return lf == npos ? npos : lf + 1;
  }
  const char separator = boundaries.format_.separator;
  if (tokenizer == Tokenizer::kScalar) return FeedScalar(separator, boundaries.state_, p, i, n);
#if defined(ADDRCONV_RECORDS_AVX2)
  static const bool wide = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("pclmul");
  if (wide) return FeedBitmapAvx2(separator, boundaries.state_, p, i, n);
#endif
  return FeedBitmap(separator, boundaries.state_, p, i, n);
}

}  // namespace addrconv::records
