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

inline char Separator(Format format) { return format == Format::kCsv ? ',' : '\t'; }

struct RecordEnd {
  // Just past the terminator, or the block's end.
  std::size_t next = 0;
  // The block ends inside an open quoted field.
  bool open_quote = false;
};

// Reads the record that starts at `pos` (< data.size()) into `fields`. After
// `wanted` fields (at least 1) it stops splitting and only looks for the record's end, so
// a caller that needs the first columns does not pay for the rest. Adds the
// '\n' bytes it passes to `newlines`.
inline RecordEnd ReadRecord(Format format, std::string_view data, std::size_t pos,
                            std::size_t wanted, std::vector<Field>& fields,
                            std::size_t& newlines) {
  const char* const p = data.data();
  const std::size_t n = data.size();
  const char sep = Separator(format);
  const bool csv = format == Format::kCsv;
  fields.clear();
  if (wanted == 0) wanted = 1;
  std::size_t i = pos;
  for (;;) {
    if (fields.size() == wanted) {
      // The rest of the record, fields unsplit: outside quotes only '"' at a
      // field start and LF matter. Jump from quote to quote.
      for (;;) {
        const void* q = csv ? std::memchr(p + i, '"', n - i) : nullptr;
        const std::size_t qi = q ? static_cast<std::size_t>(static_cast<const char*>(q) - p) : n;
        if (const void* lf = std::memchr(p + i, '\n', qi - i)) {
          ++newlines;
          return {static_cast<std::size_t>(static_cast<const char*>(lf) - p) + 1, false};
        }
        if (qi == n) return {n, false};
        // The quote opens a field only right after a separator.
        i = qi + 1;
        if (p[qi - 1] != sep) continue;
        for (;;) {
          const void* c = std::memchr(p + i, '"', n - i);
          const std::size_t ci = c ? static_cast<std::size_t>(static_cast<const char*>(c) - p) : n;
          newlines += static_cast<std::size_t>(std::count(p + i, p + ci, '\n'));
          if (ci == n) return {n, true};
          i = ci + 1;
          if (i < n && p[i] == '"') {
            ++i;
            continue;
          }
          break;
        }
      }
    }
    Field field;
    field.begin = i;
    if (csv && i < n && p[i] == '"') {
      field.quoted = true;
      ++i;
      for (;;) {
        const void* c = std::memchr(p + i, '"', n - i);
        const std::size_t ci = c ? static_cast<std::size_t>(static_cast<const char*>(c) - p) : n;
        newlines += static_cast<std::size_t>(std::count(p + i, p + ci, '\n'));
        if (ci == n) {
          field.end = n;
          fields.push_back(field);
          return {n, true};
        }
        i = ci + 1;
        if (i < n && p[i] == '"') {
          ++i;
          continue;
        }
        field.close = ci;
        break;
      }
    }
    // Unquoted, or the text after a closing quote: a '"' here is data.
    while (i < n && p[i] != sep && p[i] != '\n') ++i;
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
