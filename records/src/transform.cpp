#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>

#include "addrconv/records.h"
#include "append_written.h"
#include "bitmap.h"
#include "fields.h"
#include "tokenizer.h"

namespace addrconv::records {

namespace {

using addrconv::internal::AppendWritten;
using internal::Field;

// Whether `value`, written without quotes where a field holding `content`
// started, reads back as one field holding exactly `value`. `lf_follows`: the
// field is followed by a bare LF, which a trailing CR would turn into a CRLF
// terminator.
bool FitsUnquoted(Format format, std::string_view value, std::string_view content,
                  bool lf_follows) {
  const std::size_t n = value.size();
  if (n == 0) return true;
  if (lf_follows && value.back() == '\r') return false;
  if (format.quoting() && value.front() == '"') return false;
  // At the start of the input a byte-order mark would stop being data. Only
  // the caller knows where the input starts, and the answer must not depend
  // on how the input was cut into blocks, so it is refused everywhere. A
  // field that began with one (a record of a second export appended to the
  // first) reads the same after it as before, so its value may too.
  if (BomLength(format, value) > 0 && BomLength(format, content) == 0) return false;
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

bool Fits(Format format, const Field& field, std::string_view value, std::string_view content,
          bool lf_follows) {
  return field.quoted ? FitsQuoted(format.separator, value, field.well_formed_quotes(), lf_follows)
                      : FitsUnquoted(format, value, content, lf_follows);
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

// What reading a block gives its writing: each field to convert, in the
// block's order, and the report. The two readings of tokenizer.h hand it
// their records, so that what is done with a record can never depend on
// which reading found it.
class BlockReader {
 public:
  struct Pending {
    Field field;
    std::size_t record_start;
    bool only_field;  // the record's only field, with no separator after it
  };

  // `flush(end)` is called with the end of a record after which the fields
  // noted reach kFlushFields, to take them before more are noted.
  using Flush = std::function<void(std::size_t end)>;
  static constexpr std::size_t kFlushFields = std::size_t{1} << 14;

  BlockReader(Format format, std::string_view block, const std::vector<Chosen>& chosen, bool adds,
              std::vector<Pending>& pending, std::vector<std::string_view>& contents,
              const Flush& flush)
      : block_(block),
        chosen_(chosen),
        adds_(adds),
        wanted_(chosen.empty() ? 1 : chosen.back().index + 1),
        separator_(internal::Separator(format)),
        pending_(pending),
        contents_(contents),
        flush_(flush) {}

  std::string_view block() const { return block_; }
  const std::vector<Chosen>& chosen() const { return chosen_; }
  // How many fields of each record are read: up to the last chosen one.
  std::size_t wanted() const { return wanted_; }

  // A record from `start` to `next` (just past its terminator, or the
  // block's end) with `count` fields read (at most wanted()), the first
  // ending at `first_end`; `chosen_fields` holds the chosen ones that the
  // record reaches, in the order of chosen().
  void Record(const Field* chosen_fields, std::size_t count, std::size_t start,
              std::size_t first_end, std::size_t next) {
    ++report_.records;
    if (chosen_.empty()) return;
    // A terminator alone (the blank line many exports end with) has nothing
    // to convert, and an added field would turn it into a row of empty ones.
    if (count == 1 && first_end == start) {
      const std::string_view rest = block_.substr(first_end, next - first_end);
      if (rest == "\n" || rest == "\r\n") return;
    }
    if (count < wanted_) {
      if (report_.short_rows++ == 0) {
        first_short_start_ = start;
        report_.first_short_fields = count;
        report_.first_short_missing_column =
            std::find_if(chosen_.begin(), chosen_.end(),
                         [&](const Chosen& c) { return c.index >= count; })
                ->index +
            1;
      }
      // Without the new fields of the chosen columns it does hold, the
      // fields after them would stand under the wrong names.
      if (!adds_) return;
    }
    for (std::size_t k = 0; k < chosen_.size() && chosen_[k].index < count; ++k) {
      const Field& field = chosen_fields[k];
      const bool only_field =
          count == 1 && (field.end == block_.size() || block_[field.end] != separator_);
      pending_.push_back({field, start, only_field});
      contents_.push_back(
          block_.substr(field.content_begin(), field.content_end() - field.content_begin()));
    }
    if (pending_.size() >= kFlushFields) flush_(next);
  }

  // Records without a chosen column, only counted: `records` of them.
  void Counted(std::size_t records) { report_.records += records; }

  // The record from `start` is still inside an open quote at the block's end.
  void Open(std::size_t start) {
    ++report_.records;
    report_.open_quote = true;
    open_quote_start_ = start;
  }

  void set_newlines(std::size_t newlines) { report_.newlines = newlines; }

  // The report, its lines counted from the record starts.
  BlockReport Finish() const {
    BlockReport report = report_;
    if (report.short_rows > 0) report.first_short_line = Line(first_short_start_);
    if (report.open_quote) report.open_quote_line = Line(open_quote_start_);
    return report;
  }

  // The 1-based line that `offset` of the block is on. Needed only for the
  // first of each kind of message, so counted only then.
  std::size_t Line(std::size_t offset) const {
    return 1 + static_cast<std::size_t>(std::count(block_.begin(), block_.begin() + offset, '\n'));
  }

 private:
  std::string_view block_;
  const std::vector<Chosen>& chosen_;
  bool adds_;
  std::size_t wanted_;
  char separator_;
  std::vector<Pending>& pending_;
  std::vector<std::string_view>& contents_;
  const Flush& flush_;
  BlockReport report_;
  std::size_t first_short_start_ = 0;
  std::size_t open_quote_start_ = 0;
};

// The reference reading: record by record with ReadRecord.
void ReadScalar(Format format, BlockReader& reader) {
  const std::string_view block = reader.block();
  thread_local std::vector<Field> fields;
  thread_local std::vector<Field> chosen_fields;
  chosen_fields.resize(reader.chosen().size());
  std::size_t newlines = 0;
  std::size_t pos = 0;
  while (pos < block.size()) {
    const internal::RecordEnd end =
        internal::ReadRecord(format, block, pos, reader.wanted(), fields, newlines);
    if (end.open_quote) {
      reader.Open(pos);
      break;
    }
    for (std::size_t k = 0; k < chosen_fields.size(); ++k) {
      if (reader.chosen()[k].index >= fields.size()) break;
      chosen_fields[k] = fields[reader.chosen()[k].index];
    }
    reader.Record(chosen_fields.data(), fields.size(), pos, fields[0].end, end.next);
    pos = end.next;
  }
  reader.set_newlines(newlines);
}

// The bitmap reading: from one field end to the next.
template <bool kQuoting>
void ReadBitmap(Format format, BlockReader& reader) {
  const std::string_view block = reader.block();
  const char* const p = block.data();
  const std::size_t n = block.size();
  internal::Structure<kQuoting> structure(block, internal::Separator(format));
  std::size_t terminated = 0;  // records ended by an LF outside quotes
  std::size_t pos = 0;
  const std::vector<Chosen>& chosen = reader.chosen();
  if (chosen.empty()) {
    // Only records are counted: one per LF, and the tail.
    for (;;) {
      const std::size_t lf = structure.NextNewline();
      if (lf == n) break;
      ++terminated;
      pos = lf + 1;
    }
    reader.Counted(terminated);
    if (pos < n) {
      if (structure.ends_inside()) {
        reader.Open(pos);
      } else {
        reader.Counted(1);
      }
    }
    reader.set_newlines(terminated + structure.quoted_newlines());
    return;
  }
  const std::size_t wanted = reader.wanted();
  thread_local std::vector<Field> chosen_fields;
  chosen_fields.resize(chosen.size());
  // The chosen field [begin, end): a quote at its start opens it, and it is
  // well formed when its last byte is the quote that closes it.
  const auto field_at = [&](std::size_t begin, std::size_t end) {
    Field field;
    field.begin = begin;
    field.end = end;
    if (kQuoting && begin < end && p[begin] == '"') {
      field.quoted = true;
      if (end - begin > 1 && structure.IsClose(end - 1)) {
        field.close = end - 1;
      } else {
        // Text after the closing quote (rare): found as the reference finds it.
        std::size_t i = begin + 1;
        std::size_t ignored = 0;
        internal::SkipQuoted(p, i, end, ignored);
        field.close = i - 1;
      }
    }
    return field;
  };
  while (pos < n) {
    const std::size_t start = pos;
    std::size_t count = 0;
    std::size_t first_end = 0;
    std::size_t next_chosen = 0;
    std::size_t target = chosen[0].index;  // the next chosen field's index
    std::size_t begin = pos;
    for (;;) {
      bool newline;
      const std::size_t at = structure.Next(newline);
      std::size_t end = at;
      const bool last = at == n || newline;
      if (at == n) {
        if (structure.ends_inside()) {
          reader.Open(start);
          reader.set_newlines(terminated + structure.quoted_newlines());
          return;
        }
        pos = n;
      } else if (last) {
        // A CR right before the LF is the terminator's.
        if (at > begin && p[at - 1] == '\r') end = at - 1;
        ++terminated;
        pos = at + 1;
      }
      if (count == 0) first_end = end;
      if (count == target) {
        chosen_fields[next_chosen++] = field_at(begin, end);
        // Past the last one the record ends, so the index is never read.
        target = next_chosen < chosen.size() ? chosen[next_chosen].index : 0;
      }
      ++count;
      if (last) break;
      if (count == wanted) {
        // The rest of the record, fields unsplit.
        const std::size_t lf = structure.NextNewline();
        if (lf == n) {
          if (structure.ends_inside()) {
            reader.Open(start);
            reader.set_newlines(terminated + structure.quoted_newlines());
            return;
          }
          pos = n;
        } else {
          ++terminated;
          pos = lf + 1;
        }
        break;
      }
      begin = at + 1;
    }
    reader.Record(chosen_fields.data(), count, start, first_end, pos);
  }
  reader.set_newlines(terminated + structure.quoted_newlines());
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
  return internal::TransformBlock(internal::DefaultTokenizer(), format, block, columns, convert,
                                  out);
}

BlockReport internal::TransformBlock(Tokenizer tokenizer, Format format, std::string_view block,
                                     const Columns& columns, const ConvertFields& convert,
                                     std::string& out) {
  const std::vector<Chosen> chosen = Sorted(columns);
  const bool adds = columns.adds();
  const char sep = internal::Separator(format);

  // First the block is read, and every field to convert noted, in order;
  // then they are converted together; then the block is written. Each field
  // noted takes tens of bytes however short it is, so a block of many short
  // fields is taken a stretch of whole records at a time.
  using Pending = BlockReader::Pending;
  // Kept from block to block, so that each block does not map and fault in
  // fresh memory.
  thread_local std::vector<Pending> pending;
  thread_local std::vector<std::string_view> contents;
  thread_local std::string values;
  thread_local std::vector<std::size_t> value_ends;
  pending.clear();
  contents.clear();
  std::size_t kept_fields = 0;
  std::size_t first_kept_line = 0;
  const char* const in = block.data();
  std::size_t written = 0;  // block[0, written) is in `out`
  const BlockReader::Flush flush = [&](std::size_t end) {
    const std::string_view stretch = block.substr(written, end - written);
    if (pending.empty()) {
      out += stretch;
      written = end;
      return;
    }
    values.clear();
    value_ends.clear();
    values.reserve(stretch.size() + stretch.size() / 16 + 64);
    convert(contents, values, value_ends);
    // Written in one go into room for the most it can take: the stretch and
    // every value, and with added fields also their separators and quotes
    // and the contents that stand in for refused values.
    const std::size_t room =
        stretch.size() + values.size() + (adds ? stretch.size() + 3 * pending.size() : 0);
    AppendWritten(out, room, [&](char* to) {
      const auto put = [&to](const char* from, std::size_t size) {
        std::memcpy(to, from, size);
        to += size;
      };
      std::size_t copied = written;  // block[copied, ...) is not yet written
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
        // Emptied, a record's only field would leave a blank line, which
        // readers skip, or at the end nothing at all.
        bool unchanged = value == content;
        if (!unchanged && (!Fits(format, field, value, content, lf_follows) ||
                           (value.empty() && pending[k].only_field && !adds && !field.quoted))) {
          value = content;
          unchanged = true;
          if (kept_fields++ == 0) {
            first_kept_line =
                1 + static_cast<std::size_t>(std::count(in, in + pending[k].record_start, '\n'));
          }
        }
        if (adds) {
          put(in + copied, field.end - copied);
          copied = field.end;
          *to++ = sep;
          put(in + field.begin, field.content_begin() - field.begin);
          put(value.data(), value.size());
          put(in + field.content_end(), field.end - field.content_end());
        } else if (!unchanged) {
          // An unchanged field stays in the run of block bytes copied next.
          put(in + copied, field.content_begin() - copied);
          copied = field.content_end();
          put(value.data(), value.size());
        }
      }
      put(in + copied, end - copied);
      return to;
    });
    pending.clear();
    contents.clear();
    written = end;
  };
  BlockReader reader(format, block, chosen, adds, pending, contents, flush);
  if (tokenizer == Tokenizer::kScalar) {
    ReadScalar(format, reader);
  } else if (format.quoting()) {
    ReadBitmap<true>(format, reader);
  } else {
    ReadBitmap<false>(format, reader);
  }
  BlockReport report = reader.Finish();
  flush(block.size());
  report.kept_fields = kept_fields;
  report.first_kept_line = first_kept_line;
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
  const std::size_t bom = BomLength(format, header_record);
  if (!columns.adds() || header_record.size() == bom) {
    out += header_record;
    return;
  }
  const std::vector<Chosen> chosen = Sorted(columns);
  std::vector<Field> fields;
  std::size_t newlines = 0;
  const internal::RecordEnd end = internal::ReadRecord(
      format, header_record, bom, std::numeric_limits<std::size_t>::max(), fields, newlines);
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
