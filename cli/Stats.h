// --stats: what a run did, said once at its end on standard error, as one
// line for people or as JSON for scripts.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace addrconv::cli {

struct InputStats {
  std::string name;      // quoted for messages
  std::string file;      // as given ("<stdin>" for standard input), for JSON
  std::string encoding;  // "UTF-8", "Big5", "UTF-16LE", ...
  bool detected = false;  // chosen by -e auto
  bool table = false;
  std::size_t lines = 0;    // lines read, a last one without terminator included
  std::size_t changed = 0;  // lines changed; for a table, fields
  std::size_t malformed_bytes = 0;
  // Runs of numerals read as numbers or changed (the reading's trace lines),
  // or with `literal` the literal conversion's replacements.
  std::size_t runs = 0;
  bool literal = false;
  // A table's chosen columns (1-based): how many of their fields changed.
  std::map<std::size_t, std::size_t> columns;
  // The header's names, when they can be shown (UTF-8); else empty.
  std::vector<std::string> column_names;
};

// One line, without the program's name:
//   "3 lines, 2 changed, 4 numbers read, 0 malformed bytes, encoding UTF-8"
// ("4 replacements" for the literal conversion), a table's columns after
// the count of fields changed, as
//   "4 lines, 3 changed (column 2 address: 3), 3 numbers read, 0 malformed bytes,
//    encoding Big5 (detected)"
// and, for several inputs, the totals followed by each input's own.
std::string StatsText(const std::vector<InputStats>& inputs);

// The same as one JSON object and a newline:
//   {"lines":3,"changed":2,"numbers_read":4,"malformed_bytes":0,
//    "inputs":[{"name":"<stdin>","encoding":"UTF-8","detected":false,"lines":3,
//    "changed":2,"numbers_read":4,"malformed_bytes":0}]}
// ("replacements" for the literal conversion)
// a table's input with "columns":[{"column":2,"name":"address","changed":3}].
std::string StatsJson(const std::vector<InputStats>& inputs);

}  // namespace addrconv::cli
