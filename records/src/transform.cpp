#include <algorithm>
#include <cstring>
#include <limits>

#include "addrconv/records.h"
#include "fields.h"

namespace addrconv::records {

namespace {

using internal::Field;

// Whether `value`, written without quotes where a field starts, reads back as
// one field holding exactly `value`. `lf_follows`: the field is followed by a
// bare LF, which a trailing CR would turn into a CRLF terminator.
bool FitsUnquoted(Format format, std::string_view value, bool lf_follows) {
  const std::size_t n = value.size();
  if (n == 0) return true;
  if (lf_follows && value.back() == '\r') return false;
  if (format.quoting() && value.front() == '"') return false;
  // At the start of the input a byte-order mark would stop being data. Only
  // the caller knows where the input starts, and the answer must not depend
  // on how the input was cut into blocks, so it is refused everywhere.
  if (BomLength(value) > 0) return false;
  return internal::FindEither(value.data(), 0, n, internal::Separator(format), '\n') == n;
}

// Whether '"' + `value` (+ '"' when `closed_by_suffix`) reads back as one
// field with the same shape: quotes doubled up to the closing quote, and,
// when the closing quote is inside `value`, unquoted text after it.
bool FitsQuoted(char separator, std::string_view value, bool closed_by_suffix, bool lf_follows) {
  const char* const p = value.data();
  const std::size_t n = value.size();
  std::size_t i = 0;  // the first lone quote, or n
  while (i < n) {
    const void* q = std::memchr(p + i, '"', n - i);
    if (!q) {
      i = n;
      break;
    }
    i = static_cast<std::size_t>(static_cast<const char*>(q) - p);
    if (i + 1 < n && p[i + 1] == '"') {
      i += 2;
      continue;
    }
    break;
  }
  if (closed_by_suffix) return i >= n;
  if (i >= n) return false;
  const std::string_view after = value.substr(i + 1);
  return (!lf_follows || after.empty() || after.back() != '\r') &&
         internal::FindEither(after.data(), 0, after.size(), separator, '\n') == after.size();
}

bool Fits(Format format, const Field& field, std::string_view value, bool lf_follows) {
  return field.quoted ? FitsQuoted(format.separator, value, field.well_formed_quotes(), lf_follows)
                      : FitsUnquoted(format, value, lf_follows);
}

// The chosen columns in increasing order, each once, with its added name (if
// any).
struct Chosen {
  std::size_t index;
  const std::string* name;
};

std::vector<Chosen> Sorted(const Columns& columns) {
  std::vector<Chosen> chosen;
  chosen.reserve(columns.indices.size());
  for (std::size_t k = 0; k < columns.indices.size(); ++k) {
    chosen.push_back({columns.indices[k],
                      k < columns.added_names.size() ? &columns.added_names[k] : nullptr});
  }
  std::stable_sort(chosen.begin(), chosen.end(),
                   [](const Chosen& a, const Chosen& b) { return a.index < b.index; });
  // A column given twice is converted once: converting the converted text
  // again would not be the conversion.
  chosen.erase(std::unique(chosen.begin(), chosen.end(),
                           [](const Chosen& a, const Chosen& b) { return a.index == b.index; }),
               chosen.end());
  return chosen;
}

void AppendName(Format format, std::string_view name, std::string& out) {
  const char special[] = {format.separator, '"', '\r', '\n', '\0'};
  if (format.quoting() && name.find_first_of(special) != std::string_view::npos) {
    out += '"';
    for (char c : name) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
    return;
  }
  out += name;
}

}  // namespace

BlockReport TransformBlock(Format format, std::string_view block, const Columns& columns,
                           const ConvertField& convert, std::string& out) {
  return TransformBlock(
      format, block, columns,
      [&convert](std::span<const std::string_view> contents, std::string& converted,
                 std::vector<std::size_t>& ends) {
        ends.clear();
        for (std::string_view content : contents) {
          convert(content, converted);
          ends.push_back(converted.size());
        }
      },
      out);
}

BlockReport TransformBlock(Format format, std::string_view block, const Columns& columns,
                           const ConvertFields& convert, std::string& out) {
  BlockReport report;
  const std::vector<Chosen> chosen = Sorted(columns);
  const bool adds = columns.adds();
  const std::size_t wanted = chosen.empty() ? 1 : chosen.back().index + 1;
  const char sep = internal::Separator(format);

  // First the block is read, and every field to convert noted, in order;
  // then they are converted together; then the block is written.
  struct Pending {
    Field field;
    std::size_t line;
    bool only_field;  // the record's only field, with no separator after it
  };
  // Kept from block to block, so that each block does not map and fault in
  // fresh memory.
  thread_local std::vector<Pending> pending;
  thread_local std::vector<std::string_view> contents;
  thread_local std::vector<Field> fields;
  thread_local std::string values;
  thread_local std::vector<std::size_t> value_ends;
  pending.clear();
  contents.clear();
  values.clear();
  value_ends.clear();
  std::size_t pos = 0;
  while (pos < block.size()) {
    const std::size_t line = report.newlines + 1;
    const internal::RecordEnd end =
        internal::ReadRecord(format, block, pos, wanted, fields, report.newlines);
    ++report.records;
    pos = end.next;
    if (end.open_quote) {
      report.open_quote = true;
      report.open_quote_line = line;
      break;
    }
    if (chosen.empty()) continue;
    // A terminator alone (the blank line many exports end with) has nothing
    // to convert, and an added field would turn it into a row of empty ones.
    const std::string_view rest = block.substr(fields[0].end, pos - fields[0].end);
    if (fields.size() == 1 && fields[0].begin == fields[0].end && (rest == "\n" || rest == "\r\n")) {
      continue;
    }
    if (fields.size() < wanted) {
      if (report.short_rows++ == 0) {
        report.first_short_line = line;
        report.first_short_fields = fields.size();
        report.first_short_missing_column =
            std::find_if(chosen.begin(), chosen.end(),
                         [&](const Chosen& c) { return c.index >= fields.size(); })
                ->index +
            1;
      }
      continue;
    }
    for (const Chosen& c : chosen) {
      const Field& field = fields[c.index];
      const bool only_field =
          fields.size() == 1 && (field.end == block.size() || block[field.end] != sep);
      pending.push_back({field, line, only_field});
      contents.push_back(
          block.substr(field.content_begin(), field.content_end() - field.content_begin()));
    }
  }
  if (!contents.empty()) {
    values.reserve(block.size() + block.size() / 16 + 64);
    convert(contents, values, value_ends);
  }
  out.reserve(out.size() + block.size() + (adds ? values.size() : block.size() / 16) + 64);
  std::size_t copied = 0;  // block[copied, ...) is not yet in `out`
  std::size_t value_begin = 0;
  for (std::size_t k = 0; k < pending.size(); ++k) {
    const Field& field = pending[k].field;
    const std::string_view content = contents[k];
    std::string_view value = content;
    if (k < value_ends.size()) {
      value = std::string_view(values).substr(value_begin, value_ends[k] - value_begin);
      value_begin = value_ends[k];
    }
    const bool lf_follows = field.end < block.size() && block[field.end] == '\n';
    // Emptied, a record's only field would leave a blank line, which readers
    // skip, or at the end nothing at all.
    if (value != content &&
        (!Fits(format, field, value, lf_follows) ||
         (value.empty() && pending[k].only_field && !adds && !field.quoted))) {
      value = content;
      if (report.kept_fields++ == 0) report.first_kept_line = pending[k].line;
    }
    if (adds) {
      out.append(block, copied, field.end - copied);
      copied = field.end;
      out += sep;
      out.append(block, field.begin, field.content_begin() - field.begin);
      out += value;
      out.append(block, field.content_end(), field.end - field.content_end());
    } else {
      out.append(block, copied, field.content_begin() - copied);
      copied = field.content_end();
      out += value;
    }
  }
  out.append(block, copied, std::string_view::npos);
  // A block larger than the filter's (a huge record) does not keep its
  // memory for the rest of the run, on each thread that met one.
  constexpr std::size_t kKeptBytes = std::size_t{4} << 20;
  if (values.capacity() > kKeptBytes) std::string().swap(values);
  if (pending.capacity() * sizeof(Pending) > kKeptBytes) std::vector<Pending>().swap(pending);
  if (contents.capacity() * sizeof(std::string_view) > kKeptBytes) {
    std::vector<std::string_view>().swap(contents);
  }
  return report;
}

void TransformHeader(Format format, std::string_view header_record, const Columns& columns,
                     std::string& out) {
  const std::size_t bom = BomLength(header_record);
  if (!columns.adds() || header_record.size() == bom) {
    out += header_record;
    return;
  }
  const std::vector<Chosen> chosen = Sorted(columns);
  std::vector<Field> fields;
  std::size_t newlines = 0;
  const internal::RecordEnd end =
      internal::ReadRecord(format, header_record, bom, std::numeric_limits<std::size_t>::max(),
                           fields, newlines);
  if (end.open_quote || fields.size() <= chosen.back().index) {
    out += header_record;
    return;
  }
  std::size_t copied = 0;
  for (const Chosen& c : chosen) {
    const std::size_t field_end = fields[c.index].end;
    out.append(header_record, copied, field_end - copied);
    copied = field_end;
    out += internal::Separator(format);
    if (c.name) AppendName(format, *c.name, out);
  }
  out.append(header_record, copied, std::string_view::npos);
}

}  // namespace addrconv::records
