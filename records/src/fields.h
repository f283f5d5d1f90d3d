// The one reading of a record that TransformBlock, ReadHeader and
// TransformHeader share, so that they can never disagree about where a field
// ends. RecordBoundaries reads the same rules with a resumable state; the
// tests and the fuzzer hold the two together.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "addrconv/records.h"

namespace addrconv::records::internal {

// A field as a span of the block: [begin, end) excludes its separator and the
// record's terminator (a CR before the LF included).
struct Field {
  std::size_t begin = 0;
  std::size_t end = 0;
  // The closing quote of a quoted field, npos while it is open (or unquoted).
  std::size_t close = npos;
  bool quoted = false;

  // The field is "..." exactly, the closing quote its last byte.
  bool well_formed_quotes() const { return quoted && close + 1 == end; }
  // What is handed to the conversion: inside the quotes, "" as written. For
  // a quoted field with text after its closing quote, everything after the
  // opening quote (the closing quote and the text after it included), so that
  // the whole value is converted; a conversion never touches '"'.
  std::size_t content_begin() const { return begin + (quoted ? 1 : 0); }
  std::size_t content_end() const { return well_formed_quotes() ? end - 1 : end; }
};

inline char Separator(Format format) { return format.separator; }

// The first position in [i, n) that holds `a` or `b`, or n. Fields are
// short, so this is 16 bytes at a time where the target has the instructions
// and a plain loop elsewhere.
inline std::size_t FindEither(const char* p, std::size_t i, std::size_t n, char a, char b) {
#if defined(__SSE2__)
  const __m128i va = _mm_set1_epi8(a);
  const __m128i vb = _mm_set1_epi8(b);
  const auto find = [&](std::size_t at) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
    return static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(x, va), _mm_cmpeq_epi8(x, vb))));
  };
  if (n - i >= 16) {
    for (; i + 16 <= n; i += 16) {
      if (const unsigned mask = find(i); mask != 0) {
        return i + static_cast<std::size_t>(__builtin_ctz(mask));
      }
    }
    // The last bytes in one more load that ends at n, the bytes before i
    // (already looked at) masked off.
    if (i == n) return n;
    const unsigned mask = find(n - 16) >> (16 - (n - i));
    return mask != 0 ? i + static_cast<std::size_t>(__builtin_ctz(mask)) : n;
  }
#endif
  while (i < n && p[i] != a && p[i] != b) ++i;
  return i;
}

// Moves `i` from just inside an opening quote to just past the closing one,
// counting the LFs it passes. False when the quote is still open at n.
inline bool SkipQuoted(const char* p, std::size_t& i, std::size_t n, std::size_t& newlines) {
  for (;;) {
    const void* c = std::memchr(p + i, '"', n - i);
    const std::size_t ci = c ? static_cast<std::size_t>(static_cast<const char*>(c) - p) : n;
    newlines += static_cast<std::size_t>(std::count(p + i, p + ci, '\n'));
    if (ci == n) {
      i = n;
      return false;
    }
    i = ci + 1;
    if (i < n && p[i] == '"') {
      ++i;
      continue;
    }
    return true;
  }
}

struct RecordEnd {
  // Just past the terminator, or the block's end.
  std::size_t next = 0;
  // The block ends inside an open quoted field.
  bool open_quote = false;
};

// Reads the record that starts at `pos` (< data.size()) into `fields`. After
// `wanted` fields (at least 1) it stops splitting and only looks for the
// record's end, so a caller that needs the first columns does not pay for the
// rest. Adds the '\n' bytes it passes to `newlines`.
inline RecordEnd ReadRecord(Format format, std::string_view data, std::size_t pos,
                            std::size_t wanted, std::vector<Field>& fields,
                            std::size_t& newlines) {
  const char* const p = data.data();
  const std::size_t n = data.size();
  const char sep = Separator(format);
  const bool csv = format.quoting();
  fields.clear();
  if (wanted == 0) wanted = 1;
  std::size_t i = pos;
  for (;;) {
    if (fields.size() == wanted) {
      // The rest of the record, fields unsplit: outside quotes only LF and a
      // '"' at a field start matter.
      for (;;) {
        const std::size_t k = FindEither(p, i, n, csv ? '"' : '\n', '\n');
        if (k == n) return {n, false};
        if (p[k] == '\n') {
          ++newlines;
          return {k + 1, false};
        }
        // A quote opens a field only right after a separator (i > pos here:
        // at least one field has been read).
        i = k + 1;
        if (p[k - 1] != sep) continue;
        if (!SkipQuoted(p, i, n, newlines)) return {n, true};
      }
    }
    Field field;
    field.begin = i;
    if (csv && i < n && p[i] == '"') {
      field.quoted = true;
      ++i;
      if (!SkipQuoted(p, i, n, newlines)) {
        field.end = n;
        fields.push_back(field);
        return {n, true};
      }
      field.close = i - 1;
    }
    // Unquoted, or the text after a closing quote: a '"' here is data.
    i = FindEither(p, i, n, sep, '\n');
    if (i == n) {
      field.end = n;
      fields.push_back(field);
      return {n, false};
    }
    if (p[i] == sep) {
      field.end = i;
      fields.push_back(field);
      ++i;
      continue;
    }
    // A CR right before the LF is the terminator's; it is outside any quotes
    // here, since a closing quote would sit between them.
    field.end = (i > field.begin && p[i - 1] == '\r') ? i - 1 : i;
    fields.push_back(field);
    ++newlines;
    return {i + 1, false};
  }
}

}  // namespace addrconv::records::internal
