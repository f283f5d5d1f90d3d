#include <algorithm>
#include <limits>

#include "addrconv/records.h"
#include "fields.h"

namespace addrconv::records {

namespace {

using internal::Field;

// A field's value as a reader of the file sees it: no quotes, "" as one.
std::string Value(std::string_view record, const Field& field) {
  if (!field.quoted) return std::string(record.substr(field.begin, field.end - field.begin));
  const std::size_t quoted_end = field.close == npos ? field.end : field.close;
  std::string value;
  for (std::size_t i = field.begin + 1; i < quoted_end; ++i) {
    value += record[i];
    if (record[i] == '"') ++i;  // the second quote of a pair
  }
  if (field.close != npos) value.append(record, field.close + 1, field.end - field.close - 1);
  return value;
}

std::string Quoted(std::string_view text) {
  std::string quoted = "\"";
  quoted += text;
  quoted += '"';
  return quoted;
}

std::string NameList(const Header& header) {
  if (header.names.empty()) return "the header is empty";
  std::string list = "the header has ";
  for (std::size_t k = 0; k < header.names.size(); ++k) {
    if (k > 0) list += ", ";
    list += Quoted(header.names[k]);
  }
  return list;
}

// A 1-based column number written as ASCII digits, 0 for anything else or
// for a number too large for an index.
std::size_t ColumnNumber(std::string_view request) {
  if (request.empty() || request.size() > 18) return 0;
  std::size_t number = 0;
  for (char c : request) {
    if (c < '0' || c > '9') return 0;
    number = number * 10 + static_cast<std::size_t>(c - '0');
  }
  return number;
}

bool IsNumber(std::string_view request) {
  return !request.empty() &&
         std::all_of(request.begin(), request.end(), [](char c) { return c >= '0' && c <= '9'; });
}

ColumnsResult Failure(ColumnError error, std::string message) {
  ColumnsResult result;
  result.error = error;
  result.message = std::move(message);
  return result;
}

}  // namespace

std::optional<Header> ReadHeader(Format format, std::string_view input_start, bool is_whole_input) {
  Header header;
  header.bom_length = BomLength(input_start);
  if (input_start.size() == header.bom_length) {
    if (!is_whole_input) return std::nullopt;
    header.end = input_start.size();
    if (header.bom_length > 0) header.names.emplace_back();
    return header;
  }
  std::vector<Field> fields;
  std::size_t newlines = 0;
  const internal::RecordEnd end =
      internal::ReadRecord(format, input_start, header.bom_length,
                           std::numeric_limits<std::size_t>::max(), fields, newlines);
  // Without its LF (or with its quote open) the header may go on in bytes
  // not yet read.
  const bool terminated = !end.open_quote && end.next > 0 && input_start[end.next - 1] == '\n';
  if (!terminated && !is_whole_input) return std::nullopt;
  header.end = end.next;
  header.open_quote = end.open_quote;
  header.names.reserve(fields.size());
  for (const Field& field : fields) header.names.push_back(Value(input_start, field));
  return header;
}

ColumnsResult ResolveColumns(Format format, const Header* header,
                             std::span<const std::string> requests,
                             std::span<const std::string> added_names) {
  if (requests.empty()) return Failure(ColumnError::kNoColumns, "no column chosen");
  if (!added_names.empty() && added_names.size() != requests.size()) {
    return Failure(ColumnError::kAddedNameCount,
                   std::to_string(added_names.size()) + " added names for " +
                       std::to_string(requests.size()) + " columns; give one per column");
  }
  if (format == Format::kTsv) {
    for (const std::string& name : added_names) {
      if (name.find_first_of("\t\r\n") != std::string::npos) {
        return Failure(ColumnError::kBadAddedName,
                       "added name " + Quoted(name) +
                           " holds a tab or a line break, which a TSV field cannot hold");
      }
    }
  }

  struct Pick {
    std::size_t index;
    std::string name;
  };
  std::vector<Pick> picks;
  for (std::size_t k = 0; k < requests.size(); ++k) {
    const std::string& request = requests[k];
    std::size_t index = npos;
    if (header) {
      const auto found = std::find(header->names.begin(), header->names.end(), request);
      if (found != header->names.end()) index = static_cast<std::size_t>(found - header->names.begin());
    }
    if (index == npos) {
      if (!IsNumber(request)) {
        if (!header) {
          return Failure(ColumnError::kNameWithoutHeader,
                         "column " + Quoted(request) +
                             " is not a number; without a header row columns are numbered from 1");
        }
        return Failure(ColumnError::kUnknownName,
                       "no column named " + Quoted(request) + "; " + NameList(*header));
      }
      const std::size_t number = ColumnNumber(request);
      if (number == 0) {
        return Failure(ColumnError::kBadNumber,
                       "column " + request + " is not a column number; columns are numbered from 1");
      }
      if (header && number > header->names.size()) {
        return Failure(ColumnError::kBeyondHeader,
                       "column " + request + " is beyond the header's " +
                           std::to_string(header->names.size()) + " columns; " + NameList(*header));
      }
      index = number - 1;
    }
    picks.push_back({index, added_names.empty() ? std::string() : added_names[k]});
  }
  std::stable_sort(picks.begin(), picks.end(),
                   [](const Pick& a, const Pick& b) { return a.index < b.index; });
  for (std::size_t k = 1; k < picks.size(); ++k) {
    if (picks[k].index == picks[k - 1].index) {
      return Failure(ColumnError::kDuplicate,
                     "column " + std::to_string(picks[k].index + 1) + " is chosen twice");
    }
  }
  ColumnsResult result;
  for (Pick& pick : picks) {
    result.columns.indices.push_back(pick.index);
    if (!added_names.empty()) result.columns.added_names.push_back(std::move(pick.name));
  }
  return result;
}

}  // namespace addrconv::records
