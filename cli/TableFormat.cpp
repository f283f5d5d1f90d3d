#include "TableFormat.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace addrconv::cli {

namespace {

// The engine reads Big5 bytes but holds no table of the characters
// themselves; the C library's converter has them (code page 950, the
// variant Taiwanese files are written in).
constexpr const char* kBig5Name = "CP950";

class Iconv {
 public:
  Iconv(const char* to, const char* from) : cd_(::iconv_open(to, from)) {}
  ~Iconv() {
    if (ok()) ::iconv_close(cd_);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Converts `text` whole; at a byte it cannot convert, calls `bad` with
  // the rest of the text, which returns how many bytes to skip (0: give up).
  template <typename Bad>
  bool Convert(std::string_view text, std::string& out, Bad bad) {
    ::iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(text.data());
    std::size_t in_left = text.size();
    char buffer[256];
    while (in_left > 0) {
      char* to = buffer;
      std::size_t to_left = sizeof buffer;
      const std::size_t done = ::iconv(cd_, &in, &in_left, &to, &to_left);
      out.append(buffer, static_cast<std::size_t>(to - buffer));
      if (done != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
      const std::size_t skip = bad(std::string_view(in, in_left), out);
      if (skip == 0) return false;
      in += skip;
      in_left -= skip;
      ::iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    }
    return true;
  }

 private:
  iconv_t cd_;
};

// `name` (UTF-8 from the command line) in Big5; nothing when a character
// of it has no Big5 form.
std::optional<std::string> ToBig5(std::string_view name) {
  Iconv to_big5(kBig5Name, "UTF-8");
  if (!to_big5.ok()) return std::nullopt;
  std::string out;
  if (!to_big5.Convert(name, out, [](std::string_view, std::string&) { return std::size_t{0}; })) {
    return std::nullopt;
  }
  return out;
}

}  // namespace

std::vector<std::string> ShownNames(Encoding encoding, const std::vector<std::string>& names) {
  if (encoding != Encoding::kBig5) return {};
  Iconv to_utf8("UTF-8", kBig5Name);
  std::vector<std::string> shown;
  shown.reserve(names.size());
  for (const std::string& name : names) {
    std::string text;
    if (to_utf8.ok()) {
      to_utf8.Convert(name, text, [](std::string_view rest, std::string& out) {
        out += "\uFFFD";
        return CharLength(Encoding::kBig5, rest, 0);
      });
    } else {
      // No converter on this system: the ASCII of the names still reads.
      for (const char c : name) text += static_cast<unsigned char>(c) < 0x80 ? c : '?';
    }
    shown.push_back(std::move(text));
  }
  return shown;
}

std::string NameListing(Encoding encoding, const records::Header& header) {
  const std::vector<std::string> shown = ShownNames(encoding, header.names);
  std::string listing;
  for (std::size_t k = 0; k < header.names.size(); ++k) {
    char number[32];
    std::snprintf(number, sizeof number, "%3zu: ", k + 1);
    listing += number;
    // One line per name, whatever line breaks or escapes a name holds.
    listing += records::ShowControls(shown.empty() ? header.names[k] : shown[k]);
    listing += '\n';
  }
  return listing;
}

std::string HeaderHint(records::Format format, Encoding encoding, std::string_view header_bytes,
                       const records::Header& header) {
  if (header_bytes.starts_with("\xFF\xFE") || header_bytes.starts_with("\xFE\xFF")) {
    return "the input is UTF-16, try --encoding=auto";
  }
  const bool ascii = std::all_of(header_bytes.begin(), header_bytes.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (!ascii) {
    const Encoding other = encoding == Encoding::kUtf8 ? Encoding::kBig5 : Encoding::kUtf8;
    // As -e auto judges, bytes valid in both are UTF-8: read as UTF-8, a
    // header is misread only where it is not valid UTF-8.
    const bool misread =
        encoding == Encoding::kBig5 || FindMalformed(encoding, header_bytes).has_value();
    if (misread && !FindMalformed(other, header_bytes)) {
      return other == Encoding::kBig5 ? "the header is valid Big5, try --encoding=big5"
                                      : "the header is valid UTF-8, try --encoding=utf-8";
    }
  }
  // A header read as one name that holds another format's separator.
  if (header.names.size() != 1) return {};
  const std::string& name = header.names.front();
  const bool tsv = format.kind == records::Format::Kind::kTsv;
  if (!tsv && name.find('\t') != std::string::npos) return "the header holds tabs, try --tsv";
  if (tsv && name.find(',') != std::string::npos) return "the header holds commas, try --csv";
  // '|' is also a Big5 trail byte, so only in UTF-8 does it say anything.
  for (const char separator : {';', '|'}) {
    if (separator == '|' && encoding == Encoding::kBig5) continue;
    if (separator == format.separator || name.find(separator) == std::string::npos) continue;
    return std::string("the header holds '") + separator + "', try " + (tsv ? "--csv " : "") +
           "-d '" + separator + "'";
  }
  return {};
}

TableFormat::TableFormat(const Converter& converter, Settings settings, std::size_t inputs)
    : converter_(converter),
      settings_(std::move(settings)),
      boundaries_(settings_.format),
      columns_(inputs) {}

std::optional<std::size_t> TableFormat::Begin(std::size_t input, std::string_view start,
                                              bool at_end, std::string& error) {
  boundaries_ = records::RecordBoundaries(settings_.format);
  std::optional<records::Header> header;
  if (settings_.header) {
    // An empty input, or a byte-order mark alone (an empty table saved as
    // UTF-8 with its mark): no header, nothing to convert, copied as it is.
    if (at_end && start.size() == records::BomLength(settings_.format, start)) return start.size();
    header = records::ReadHeader(settings_.format, start, at_end);
    if (!header) return std::nullopt;
  }
  const std::vector<std::string> shown =
      header ? ShownNames(settings_.encoding, header->names) : std::vector<std::string>{};
  records::ColumnsResult resolved =
      records::ResolveColumns(settings_.format, header ? &*header : nullptr, settings_.columns,
                              settings_.added_names, shown);
  if (!resolved.ok()) {
    error = resolved.message;
    if (header && (resolved.error == records::ColumnError::kUnknownName ||
                   resolved.error == records::ColumnError::kBeyondHeader)) {
      const std::string hint =
          HeaderHint(settings_.format, settings_.encoding, start.substr(0, header->end), *header);
      if (!hint.empty()) error += "; " + hint;
    }
    return 0;
  }
  if (settings_.encoding == Encoding::kBig5) {
    for (std::string& name : resolved.columns.added_names) {
      // Bytes that are Big5 already (from a script that converted the
      // name itself) are written as given.
      if (!FindMalformed(Encoding::kUtf8, name) || FindMalformed(Encoding::kBig5, name)) {
        std::optional<std::string> big5 = ToBig5(name);
        if (!big5) {
          error = "added name \"" + name + "\" cannot be written in Big5";
          return 0;
        }
        name = std::move(*big5);
      }
    }
  }
  columns_[input] = std::make_unique<const records::Columns>(std::move(resolved.columns));
  if (header) return header->end;
  // With no header row a byte-order mark still comes first: it goes ahead
  // as it is, so that the first field of the first record starts after it.
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  if (settings_.format.utf8_mark && !at_end && start.size() < kBom.size() &&
      kBom.starts_with(start)) {
    return std::nullopt;
  }
  return records::BomLength(settings_.format, start);
}

namespace {

class TableLineStartEnds final : public LineStartEnds {
 public:
  TableLineStartEnds(records::Format format, bool inside_record)
      : boundaries_(format, inside_record ? records::RecordBoundaries::State::kQuoted
                                          : records::RecordBoundaries::State::kFieldStart) {}
  std::size_t Feed(std::string_view bytes) override { return boundaries_.Feed(bytes); }
  bool InsideRecord() const override { return boundaries_.in_quotes(); }

 private:
  records::RecordBoundaries boundaries_;
};

}  // namespace

std::unique_ptr<LineStartEnds> TableFormat::EndsFromLineStart(bool inside_record) const {
  return std::make_unique<TableLineStartEnds>(settings_.format, inside_record);
}

namespace {

constexpr std::string_view kOpenQuote =
    "quoted field not closed at the end of the input; its record is copied unchanged";

void Report(const records::BlockReport& report, const records::Columns& columns,
            std::size_t first_line, BlockSink& sink) {
  if (report.short_rows > 0) {
    // Added columns are still added where a row holds their source, so that
    // the fields after them stay under their names.
    const bool partly = columns.adds() && columns.indices.size() > 1;
    sink.Say(Note{first_line + report.first_short_line - 1,
                  "row has " + std::to_string(report.first_short_fields) + " field" +
                      (report.first_short_fields == 1 ? "" : "s") + ", column " +
                      std::to_string(report.first_short_missing_column) + " is missing; " +
                      (partly ? "rows like it get new fields only after the chosen columns "
                                "they hold"
                              : "rows like it are copied unchanged"),
                  false, "short row"});
  }
  if (report.kept_fields > 0) {
    sink.Say(Note{first_line + report.first_kept_line - 1,
                  "a converted field would change how its record reads; such fields are copied "
                  "unchanged",
                  false, "kept field"});
  }
  if (report.open_quote) {
    sink.Say(Note{first_line + report.open_quote_line - 1, std::string(kOpenQuote), true, {}});
  }
}

}  // namespace

void TableFormat::Convert(std::string_view block, const BlockInfo& info, BlockSink& sink) const {
  if (columns_[info.input] == nullptr) {  // an input that holds no table
    sink.out() += block;
    return;
  }
  const records::Columns& columns = *columns_[info.input];
  if (info.header) {
    records::TransformHeader(settings_.format, block, columns, sink.out());
    // A header that never closes its quote is the whole input.
    const std::optional<records::Header> header =
        records::ReadHeader(settings_.format, block, true);
    if (header && header->open_quote) sink.Say(Note{1, std::string(kOpenQuote), true, {}});
    return;
  }
  TraceSink* trace = sink.trace();
  if (trace == nullptr) {
    const records::ConvertFields convert_all = [this](std::span<const std::string_view> contents,
                                                      std::string& out,
                                                      std::vector<std::size_t>& ends) {
      converter_.ConvertEachAppend(contents, out, ends);
    };
    Report(records::TransformBlock(settings_.format, block, columns, convert_all, sink.out()),
           columns, 1, sink);
    return;
  }
  const records::ConvertField convert = [&](std::string_view content, std::string& out) {
    out += converter_.ConvertTraced(content, *trace);
  };
  // With a trace, record by record, so that each record's trace can come
  // before it when both go to one file.
  records::RecordBoundaries boundaries(settings_.format);
  std::size_t line = 1;
  std::size_t start = 0;
  std::size_t fed = 0;
  while (start < block.size()) {
    const void* found = std::memchr(block.data() + fed, '\n', block.size() - fed);
    std::size_t end = block.size();
    if (found != nullptr) {
      const std::size_t newline =
          static_cast<std::size_t>(static_cast<const char*>(found) - block.data());
      const std::size_t cut = boundaries.Feed(block.substr(fed, newline + 1 - fed));
      fed = newline + 1;
      if (cut == std::string_view::npos) continue;  // a line break inside quotes
      end = newline + 1;
    }
    const std::string_view record = block.substr(start, end - start);
    const records::BlockReport report =
        records::TransformBlock(settings_.format, record, columns, convert, sink.out());
    Report(report, columns, line, sink);
    line += report.newlines;
    sink.EndRecord();
    start = end;
    fed = end;
  }
}

}  // namespace addrconv::cli
