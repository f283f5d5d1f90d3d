// Many short texts converted as the lines of one block. A text of a few
// dozen bytes is over before the wide instructions pay; joined with '\n',
// which no source or non-conversion string holds, a batch of them is one
// scan, and the line ends keep each text's conversion its own.
#include <algorithm>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "addrconv/converter.h"

namespace addrconv {

namespace {

// A run of texts is joined up to about this many bytes, so that what is in
// flight stays in the cache between joining, converting and splitting.
constexpr std::size_t kRunBytes = std::size_t{1} << 16;
// A text this long reaches the wide instructions on its own.
constexpr std::size_t kLongText = std::size_t{1} << 12;

// Appends `converted` to `out` without its '\n' bytes, and where each text
// then ends to `ends`. False when it does not hold exactly `texts` of them.
// `converted` has 16 bytes after its end that hold no '\n'. One pass 16
// bytes at a time: the texts are a few dozen bytes, and a library call per
// text would cost as much as their conversion.
bool AppendWithoutLineEnds(std::string_view converted, std::string& out,
                           std::vector<std::size_t>& ends, std::size_t texts) {
  const std::size_t n = converted.size();
  const std::size_t base = out.size();
  const std::size_t first_end = ends.size();
  out.resize(base + n + 16);
  const char* const from = converted.data();
  char* const to = out.data() + base;
  std::size_t read = 0;
  std::size_t write = 0;
#if defined(__SSE2__)
  const __m128i newline = _mm_set1_epi8('\n');
  while (read < n) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + read));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + write), chunk);
    const auto found =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, newline)));
    if (found == 0) {
      read += 16;
      write += 16;
      continue;
    }
    const auto before = static_cast<std::size_t>(__builtin_ctz(found));
    write += before;
    read += before + 1;
    ends.push_back(base + write);
  }
#else
  for (; read < n; ++read) {
    if (from[read] == '\n') {
      ends.push_back(base + write);
    } else {
      to[write++] = from[read];
    }
  }
#endif
  const std::size_t found = ends.size() - first_end;
  out.resize(base + n - std::min(found, n));
  return found == texts;
}

}  // namespace

void Converter::ConvertEachAppend(std::span<const std::string_view> texts, std::string& out,
                                  std::vector<std::size_t>& ends) const {
  ends.clear();
  ends.reserve(texts.size());
  const auto one_by_one = [&](std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to; ++k) {
      ConvertAppend(texts[k], out);
      ends.push_back(out.size());
    }
  };
  if (!joins_texts_ || !ok()) {
    one_by_one(0, texts.size());
    return;
  }
  // Kept between calls, so that a caller converting batch after batch does
  // not map and fault in a fresh buffer each time; never zero-filled.
  thread_local std::unique_ptr<char[]> joined;
  thread_local std::size_t joined_capacity = 0;
  thread_local std::string converted;
  std::size_t i = 0;
  while (i < texts.size()) {
    if (texts[i].size() >= kLongText) {
      one_by_one(i, i + 1);
      ++i;
      continue;
    }
    std::size_t j = i;
    std::size_t length = 0;
    while (j < texts.size() && texts[j].size() < kLongText && length < kRunBytes) {
      length += texts[j++].size() + 1;
    }
    if (joined_capacity < length) {
      joined_capacity = std::max(length, kRunBytes + kLongText);
      joined.reset(new char[joined_capacity]);
    }
    char* w = joined.get();
    for (std::size_t k = i; k < j; ++k) {
      std::memcpy(w, texts[k].data(), texts[k].size());
      w += texts[k].size();
      *w++ = '\n';
    }
    converted.clear();
    ConvertLinesAppend(std::string_view(joined.get(), length), converted);
    const std::size_t converted_size = converted.size();
    converted.append(16, '\0');
    const std::size_t base = out.size();
    const std::size_t ends_before = ends.size();
    // No replacement writes a '\n' and none is ever taken away, so the
    // converted run holds one after each text, unless a text held one of
    // its own: then its lines were not its texts, and the run goes one by
    // one (a field with a line break is rare).
    if (!AppendWithoutLineEnds(std::string_view(converted.data(), converted_size), out, ends,
                               j - i)) {
      out.resize(base);
      ends.resize(ends_before);
      one_by_one(i, j);
    }
    i = j;
  }
}

}  // namespace addrconv
