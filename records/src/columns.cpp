/*
 * Turns a table's header record into names, and a user's column requests into zero-based indices
 * in increasing order, without repeats. ReadHeader splits the first record with the field reader
 * that TransformBlock also uses, and unquotes each field into a name. ResolveColumns then takes
 * that header, or null when the table has none, and reads a request first as one whole name, then
 * as a comma-separated list of names, numbers and ranges. The first problem found ends the work
 * and comes back as an error code with a message, its names passed through ShowControls.
 */
#include <algorithm>
#include <limits>
#include <optional>

#include "addrconv/records.h"
#include "fields.h"

namespace addrconv::records {

namespace {

using internal::Field;

// A field's value as a reader of the file sees it: no quotes, "" as one.
std::string Value(std::string_view record, const Field& field) {
  if (!field.quoted) return std::string(record.substr(field.begin, field.end - field.begin));
  // A quote still open has no closing position, so its value runs to the field's end.
  const std::size_t quoted_end = field.close == npos ? field.end : field.close;
  std::string value;
  // Before the closing quote a '"' can only be the first of a pair, so one is kept and the next
  // skipped: "a""b" gives a"b.
  for (std::size_t i = field.begin + 1; i < quoted_end; ++i) {
    value += record[i];
    if (record[i] == '"') ++i;  // the second quote of a pair
  }
  // Text after the closing quote belongs to the value: "a"b reads as ab.
  if (field.close != npos) value.append(record, field.close + 1, field.end - field.close - 1);
  return value;
}

// For messages only: a '"' inside the text is not doubled, so the result is not a CSV field.
std::string Quoted(std::string_view text) {
  std::string quoted = "\"";
  quoted += ShowControls(text);
  quoted += '"';
  return quoted;
}

// The header's names for messages: as shown to the user when given.
std::string NameList(const Header& header, std::span<const std::string> shown) {
  if (header.names.empty()) return "the header is empty";
  std::string list = "the header has ";
  for (std::size_t k = 0; k < header.names.size(); ++k) {
    if (k > 0) list += ", ";
    // `shown` may be shorter than the header; the columns past its end go by their own names.
    list += Quoted(k < shown.size() ? shown[k] : header.names[k]);
  }
  return list;
}

// The most columns one range may cover: 1-65536 passes, 1-65537 is refused.
constexpr std::size_t kMaxRange = std::size_t{1} << 16;

// One item of a column list: its text, unquoted, and whether it was quoted
// (then it is a name, never a number).
struct Item {
  std::string text;
  bool quoted = false;
};

// Splits "a,\"b,c\",3-4" into a, b,c (quoted) and 3-4; nothing when an item
// is empty or a quote is not closed right before a ',' or the end.
std::optional<std::vector<Item>> SplitList(std::string_view list) {
  std::vector<Item> items;
  std::size_t i = 0;
  // Each pass starts at an item's first byte. After a trailing ',' that is the end of the list, so
  // the bare branch finds an empty item and "a," is refused, as is an empty list.
  for (;;) {
    Item item;
    if (i < list.size() && list[i] == '"') {
      item.quoted = true;
      for (++i;; ++i) {
        if (i == list.size()) return std::nullopt;
        if (list[i] == '"') {
          if (i + 1 < list.size() && list[i + 1] == '"') {
            item.text += '"';
            ++i;
            continue;
          }
          ++i;
          break;
        }
        item.text += list[i];
      }
      // Only a ',' or the end may follow the closing quote, so "a"b is refused here although a CSV
      // field may hold it.
      if (i < list.size() && list[i] != ',') return std::nullopt;
    } else {
      const std::size_t comma = std::min(list.find(',', i), list.size());
      item.text.assign(list, i, comma - i);
      // Only a bare item is refused for being empty; a quoted "" goes through and asks for a
      // column whose name is empty.
      if (item.text.empty()) return std::nullopt;
      i = comma;
    }
    items.push_back(std::move(item));
    if (i == list.size()) return items;
    ++i;  // the ','
  }
}

// A 1-based column number written as ASCII digits, 0 for anything else or
// for a number too large for an index.
std::size_t ColumnNumber(std::string_view request) {
  // Eighteen digits stay below 2^63, so the sum below cannot overflow a 64-bit std::size_t.
  // Leading zeros count towards the limit.
  if (request.empty() || request.size() > 18) return 0;
  std::size_t number = 0;
  for (char c : request) {
    if (c < '0' || c > '9') return 0;
    number = number * 10 + static_cast<std::size_t>(c - '0');
  }
  return number;
}

// Tests the form only. "0" and a 19-digit text pass here and get 0 from ColumnNumber, so they are
// reported as bad numbers and not as unknown names.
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

// Escapes control characters for display: the byte 0x1B becomes \x1b, and C2 85 becomes \xc2\x85.
// Other bytes, UTF-8 letters and backslashes included, pass unchanged, so the result cannot be
// decoded back for certain.
std::string ShowControls(std::string_view text) {
  // Where char is signed, a byte from 0x80 up would be negative and miss the range test for the
  // second byte below.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  std::string shown;
  shown.reserve(text.size());
  const auto escape = [&](unsigned char c) {
    static constexpr char kHex[] = "0123456789abcdef";
    if (c == '\t') {
      shown += "\\t";
    } else if (c == '\n') {
      shown += "\\n";
    } else if (c == '\r') {
      shown += "\\r";
    } else {
      shown += {'\\', 'x', kHex[c >> 4], kHex[c & 0xF]};
    }
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = byte(i);
    if (c < 0x20 || c == 0x7F) {
      escape(c);
    } else if (c == 0xC2 && i + 1 < text.size() && byte(i + 1) >= 0x80 && byte(i + 1) <= 0x9F) {
      escape(c);  // a C1 control, U+0080 to U+009F
      // Steps over the second byte too, or the next pass would add it again, unescaped.
      escape(byte(++i));
    } else {
      shown += text[i];
    }
  }
  return shown;
}

// Returns nothing when the header may continue past `input_start`; the caller then needs to try
// again with more bytes, or with `is_whole_input` set once there are none.
std::optional<Header> ReadHeader(Format format, std::string_view input_start, bool is_whole_input) {
  Header header;
  header.bom_length = BomLength(format, input_start);
  if (input_start.size() == header.bom_length) {
    if (!is_whole_input) return std::nullopt;
    header.end = input_start.size();
    // A byte-order mark alone gives one column with an empty name, while an empty input gives no
    // columns.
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
  // Counted from the start of the input, a byte-order mark included: "a,b\r\n" without a mark
  // gives 5.
  header.end = end.next;
  header.open_quote = end.open_quote;
  header.names.reserve(fields.size());
  for (const Field& field : fields) header.names.push_back(Value(input_start, field));
  return header;
}

// `added_names` follow the order of the requests, one for each column after ranges are expanded;
// `shown_names` follow the header's columns. With a null header names cannot be resolved and
// numbers have no upper bound from the table.
ColumnsResult ResolveColumns(Format format, const Header* header,
                             std::span<const std::string> requests,
                             std::span<const std::string> added_names,
                             std::span<const std::string> shown_names) {
  if (requests.empty()) return Failure(ColumnError::kNoColumns, "no column chosen");
  // AppendName writes a name as it is when the format has no quoting, so a separator or line break
  // in it would change the header's shape.
  if (!format.quoting()) {
    for (const std::string& name : added_names) {
      if (name.find_first_of("\t\r\n") != std::string::npos) {
        return Failure(ColumnError::kBadAddedName,
                       "added name " + Quoted(name) +
                           " holds a tab or a line break, which a TSV field cannot hold");
      }
    }
  }
  // The header name `item` is, shown names first; npos for none.
  const auto named = [&](std::string_view item) {
    if (!header) return npos;
    if (!shown_names.empty()) {
      // The position found here is used as the column index, so shown_names[k] must stand for
      // column k. Of several equal names the first wins.
      const auto found = std::find(shown_names.begin(), shown_names.end(), item);
      if (found != shown_names.end()) return static_cast<std::size_t>(found - shown_names.begin());
    }
    const auto found = std::find(header->names.begin(), header->names.end(), item);
    return found == header->names.end() ? npos
                                        : static_cast<std::size_t>(found - header->names.begin());
  };
  const std::size_t columns = header ? header->names.size() : 0;
  // A 1-based number given in `text`, checked against the header.
  std::optional<ColumnsResult> failure;
  // Reports a problem through `failure` and returns 0. Callers must test `failure` before they
  // subtract 1, since 0 would wrap to a huge index.
  const auto number = [&](std::string_view text) -> std::size_t {
    const std::size_t n = ColumnNumber(text);
    if (n == 0) {
      failure = Failure(ColumnError::kBadNumber, "column " + std::string(text) +
                                                     " is not a column number; columns are "
                                                     "numbered from 1");
    } else if (header && n > columns) {
      failure = Failure(ColumnError::kBeyondHeader,
                        "column " + std::string(text) + " is beyond the header's " +
                            std::to_string(columns) + " columns; " +
                            NameList(*header, shown_names));
    }
    return failure ? 0 : n;
  };

  std::vector<std::size_t> indices;
  for (const std::string& request : requests) {
    // Tried before the list is split, so a header name such as a,b is found even when the request
    // does not quote it.
    if (const std::size_t index = named(request); index != npos) {
      indices.push_back(index);
      continue;
    }
    const std::optional<std::vector<Item>> items = SplitList(request);
    if (!items) {
      return Failure(ColumnError::kBadList,
                     "column list " + Quoted(request) +
                         " has an empty item or an unclosed quote; write a name holding a "
                         "comma in quotes: '\"a,b\"'");
    }
    for (const Item& item : *items) {
      // A name wins over a number or range that looks the same: with the header 2,1 the item 1
      // picks the second column, index 1.
      if (const std::size_t index = named(item.text); index != npos) {
        indices.push_back(index);
        continue;
      }
      const std::size_t dash = item.quoted ? std::string::npos : item.text.find('-');
      const std::string_view text = item.text;
      // Both sides must be digits, so a-b or 3- is not a range and ends as an unknown name below.
      if (dash != std::string::npos && IsNumber(text.substr(0, dash)) &&
          IsNumber(text.substr(dash + 1))) {
        const std::size_t first = number(text.substr(0, dash));
        // The second end is read only when the first is good, so that the message about the first
        // is not overwritten.
        const std::size_t last = first == 0 ? 0 : number(text.substr(dash + 1));
        if (failure) return *failure;
        if (last < first) {
          return Failure(ColumnError::kBadNumber,
                         "column range " + item.text + " runs backwards; write " +
                             std::to_string(last) + "-" + std::to_string(first));
        }
        // Without a header nothing bounds a range; a slip of the finger
        // (1-10000000000) must not become a table of ten billion indices.
        if (last - first >= kMaxRange) {
          return Failure(ColumnError::kBadNumber, "column range " + item.text + " spans more than " +
                                                      std::to_string(kMaxRange) + " columns");
        }
        // Both ends are included: 3-5 adds the indices 2, 3 and 4.
        for (std::size_t n = first; n <= last; ++n) indices.push_back(n - 1);
        continue;
      }
      if (item.quoted || !IsNumber(text)) {
        if (!header) {
          return Failure(ColumnError::kNameWithoutHeader,
                         "column " + Quoted(item.text) +
                             " is not a number; without a header row columns are numbered from 1");
        }
        return Failure(ColumnError::kUnknownName,
                       "no column named " + Quoted(item.text) + "; " +
                           NameList(*header, shown_names));
      }
      const std::size_t n = number(text);
      if (failure) return *failure;
      indices.push_back(n - 1);
    }
  }
  // Compared after ranges are expanded, so 2-4 needs three added names.
  if (!added_names.empty() && added_names.size() != indices.size()) {
    return Failure(ColumnError::kAddedNameCount,
                   std::to_string(added_names.size()) + " added names for " +
                       std::to_string(indices.size()) + " columns; give one per column");
  }

  // Ties each index to its added name, so that sorting moves them together.
  struct Pick {
    std::size_t index;
    std::string name;
  };
  std::vector<Pick> picks;
  for (std::size_t k = 0; k < indices.size(); ++k) {
    picks.push_back({indices[k], added_names.empty() ? std::string() : added_names[k]});
  }
  // Requests 3,1 with added names x,y become the indices 0,2 with y,x. Sorting also puts equal
  // indices side by side, which the comparison of neighbours below relies on.
  std::stable_sort(picks.begin(), picks.end(),
                   [](const Pick& a, const Pick& b) { return a.index < b.index; });
  for (std::size_t k = 1; k < picks.size(); ++k) {
    if (picks[k].index == picks[k - 1].index) {
      // For example, 2,1-3 gives 1,0,1,2, sorted 0,1,1,2, and reports column 2.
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
