#include "Changes.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>

#include "TableFormat.h"

namespace addrconv::cli {
namespace {

// The next line of `text` from `pos`, its terminator included.
std::string_view NextLine(std::string_view text, std::size_t& pos) {
  const void* found = std::memchr(text.data() + pos, '\n', text.size() - pos);
  const std::size_t end =
      found ? static_cast<std::size_t>(static_cast<const char*>(found) - text.data()) + 1
            : text.size();
  const std::string_view line = text.substr(pos, end - pos);
  pos = end;
  return line;
}

// Counts a trace's lines for runs without keeping any of them.
class RunCounter final : public TraceSink {
 public:
  void Clear() override {}
  void Append(std::string_view) override {}  // the text and the empty line
  void AppendReplacement(std::string_view, std::string_view) override { ++runs; }
  std::size_t runs = 0;
};

std::size_t TracedRuns(const Converter& converter, std::string_view text) {
  RunCounter counter;
  converter.ConvertTraced(text, counter);
  return counter.runs;
}

// The field values of `record`, a whole record from inside a table. Read as
// the header, a byte-order mark at its start would be taken for the input's
// own and the quote after it for one that opens a field; inside the table
// those bytes are data, so they are read after an empty field put first.
std::optional<records::Header> RecordFields(records::Format format, std::string_view record) {
  if (records::BomLength(format, record) == 0) return records::ReadHeader(format, record, true);
  std::string shifted(1, format.separator);
  shifted += record;
  std::optional<records::Header> fields = records::ReadHeader(format, shifted, true);
  if (fields) fields->names.erase(fields->names.begin());
  return fields;
}

// Appends a row of ChangeRows.
void AppendRow(ChangeRows& rows, std::size_t line, std::size_t column, std::string_view before,
               std::string_view after) {
  char number[24];
  rows.text.append(number, std::to_chars(number, std::end(number), line).ptr);
  AppendChangeFields(rows.text, column, before, after, rows.encoding);
}

}  // namespace

std::string_view WithoutTerminator(std::string_view line) {
  if (!line.ends_with('\n')) return line;
  line.remove_suffix(1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

void AppendChangeFields(std::string& out, std::size_t column, std::string_view before,
                        std::string_view after, Encoding encoding) {
  out += '\t';
  char number[24];
  if (column > 0) out.append(number, std::to_chars(number, std::end(number), column).ptr);
  out += '\t';
  AppendEscapedTsv(out, before, encoding);
  out += '\t';
  AppendEscapedTsv(out, after, encoding);
  out += '\n';
}

void LineChanges::Find(std::string_view in, std::string_view out, const BlockInfo&,
                       ChangeRows* rows, std::vector<Change>& changes, std::vector<std::string>&,
                       std::size_t* runs) const {
  // Most blocks change; the lines that do not are skipped by one compare.
  std::size_t in_pos = 0;
  std::size_t out_pos = 0;
  std::size_t inside = std::string_view::npos;  // without the text: the lines inside, counted
  for (std::size_t line = 0; in_pos < in.size(); ++line) {
    const std::string_view a = NextLine(in, in_pos);
    const std::string_view b = NextLine(out, out_pos);
    if (runs != nullptr) *runs += TracedRuns(converter_, WithoutTerminator(a));
    const bool shared = line == 0 || !a.ends_with('\n');
    if (a == b && !shared) continue;
    if (!shared) {
      if (rows != nullptr) {
        AppendRow(*rows, line, 0, WithoutTerminator(a), WithoutTerminator(b));
        continue;
      }
      if (inside != std::string_view::npos) {
        ++changes[inside].count;
        continue;
      }
      inside = changes.size();
    }
    Change change;
    change.line = line;
    change.changed = a != b;
    if (rows != nullptr) {
      change.before = a;
      change.after = b;
      change.rows_before = rows->text.size();
    }
    changes.push_back(std::move(change));
  }
}

void TableChanges::Find(std::string_view in, std::string_view out, const BlockInfo& info,
                        ChangeRows* rows, std::vector<Change>& changes,
                        std::vector<std::string>& names, std::size_t* runs) const {
  if (info.header) {
    if (const std::optional<records::Header> header = records::ReadHeader(format_, in, true)) {
      names = header->names;
    }
    return;
  }
  const records::Columns* columns = table_.columns(info.input);
  if (columns == nullptr) return;
  // Where each chosen column's converted value is in an output record: the
  // same field, or the new one after it, behind those added before it.
  std::vector<std::size_t> chosen = columns->indices;
  std::sort(chosen.begin(), chosen.end());
  chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
  std::size_t in_pos = 0;
  std::size_t out_pos = 0;
  std::size_t line = 0;
  // Without the text: each chosen column's change, its fields counted.
  std::vector<std::size_t> counted(chosen.size(), std::string_view::npos);
  // A block starts past the input's byte-order mark, if any.
  records::RecordBoundaries in_ends(format_, records::RecordBoundaries::State::kFieldStart);
  records::RecordBoundaries out_ends(format_, records::RecordBoundaries::State::kFieldStart);
  const auto next_record = [](std::string_view text, std::size_t& pos,
                              records::RecordBoundaries& ends) {
    const std::size_t start = pos;
    while (pos < text.size()) {
      std::size_t piece = pos;
      const std::string_view line_bytes = NextLine(text, piece);
      const std::size_t end = ends.Feed(line_bytes);
      pos = piece;
      if (end != std::string_view::npos) break;
    }
    return text.substr(start, pos - start);
  };
  while (in_pos < in.size()) {
    const std::string_view a = next_record(in, in_pos, in_ends);
    const std::string_view b = next_record(out, out_pos, out_ends);
    if (a != b || columns->adds() || runs != nullptr) {
      const std::optional<records::Header> fa = RecordFields(format_, a);
      const std::optional<records::Header> fb = RecordFields(format_, b);
      // A row without every chosen column is copied as it was, unless it gets
      // added fields, and so is a last record whose quote never closes: none
      // of their numbers are read.
      if (fa && fb && !fa->open_quote && !chosen.empty() &&
          (columns->adds() || chosen.back() < fa->names.size())) {
        for (std::size_t k = 0; k < chosen.size(); ++k) {
          const std::size_t i = chosen[k];
          const std::size_t j = columns->adds() ? i + k + 1 : i;
          if (i >= fa->names.size() || j >= fb->names.size()) continue;  // a short row
          if (runs != nullptr) *runs += TracedRuns(converter_, fa->names[i]);
          if (fa->names[i] == fb->names[j]) continue;
          if (rows != nullptr) {
            AppendRow(*rows, line, i + 1, fa->names[i], fb->names[j]);
            continue;
          }
          if (counted[k] != std::string_view::npos) {
            ++changes[counted[k]].count;
            continue;
          }
          counted[k] = changes.size();
          Change change;
          change.line = line;
          change.column = i + 1;
          changes.push_back(std::move(change));
        }
      }
    }
    line += static_cast<std::size_t>(std::count(a.begin(), a.end(), '\n'));
  }
}

std::vector<std::size_t> TableChanges::Columns(std::size_t input) const {
  std::vector<std::size_t> numbers;
  if (const records::Columns* columns = table_.columns(input)) {
    for (const std::size_t i : columns->indices) numbers.push_back(i + 1);
  }
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  return numbers;
}

std::string EscapeTsv(std::string_view value, Encoding encoding) {
  std::string out;
  out.reserve(value.size());
  AppendEscapedTsv(out, value, encoding);
  return out;
}

void AppendEscapedTsv(std::string& out, std::string_view value, Encoding encoding) {
  // Most values have nothing to escape, whatever their encoding.
  const auto escaped = [](unsigned char c) {
    constexpr std::uint64_t kControls =
        std::uint64_t{1} << '\t' | std::uint64_t{1} << '\n' | std::uint64_t{1} << '\r';
    return c == '\\' || (c < 64 && (kControls >> c & 1) != 0);
  };
  if (std::none_of(value.begin(), value.end(), escaped)) {
    out += value;
    return;
  }
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (encoding == Encoding::kBig5 && IsBig5LeadByte(static_cast<unsigned char>(c))) {
      const std::size_t length = CharLength(encoding, value, i);
      out.append(value.substr(i, length));
      i += length - 1;
      continue;
    }
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
}

}  // namespace addrconv::cli
