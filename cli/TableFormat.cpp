#include "TableFormat.h"

#include <cstring>

namespace addrconv::cli {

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
    if (start.empty() && at_end) return 0;  // an empty input: nothing to convert
    header = records::ReadHeader(settings_.format, start, at_end);
    if (!header) return std::nullopt;
  }
  const records::ColumnsResult resolved = records::ResolveColumns(
      settings_.format, header ? &*header : nullptr, settings_.columns, settings_.added_names);
  if (!resolved.ok()) {
    error = resolved.message;
    return 0;
  }
  columns_[input] = std::make_unique<const records::Columns>(resolved.columns);
  if (header) return header->end;
  // With no header row a byte-order mark still comes first: it goes ahead
  // as it is, so that the first field of the first record starts after it.
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  if (!at_end && start.size() < kBom.size() && kBom.starts_with(start)) return std::nullopt;
  return records::BomLength(start);
}

namespace {

constexpr std::string_view kOpenQuote =
    "quoted field not closed at the end of the input; its record is copied unchanged";

void Report(const records::BlockReport& report, std::size_t first_line, BlockSink& sink) {
  if (report.short_rows > 0) {
    sink.Say(Note{first_line + report.first_short_line - 1,
                  "row has " + std::to_string(report.first_short_fields) + " field" +
                      (report.first_short_fields == 1 ? "" : "s") + ", column " +
                      std::to_string(report.first_short_missing_column) +
                      " is missing; rows like it are copied unchanged",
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
    Report(records::TransformBlock(settings_.format, block, columns, convert_all, sink.out()), 1,
           sink);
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
    Report(report, line, sink);
    line += report.newlines;
    sink.EndRecord();
    start = end;
    fed = end;
  }
}

}  // namespace addrconv::cli
