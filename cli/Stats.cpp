/*
 * Turns the counts of a finished run into one line of text or one JSON object. Both forms add up
 * totals over the inputs and describe each input in turn, and they share the choice between
 * counting replacements and counting numbers read. Nothing is printed or kept between calls: the
 * caller gets a string, which ends in a newline only in the JSON form.
 */
#include "Stats.h"

#include <cstdio>

#include "addrconv/encoding.h"
#include "addrconv/records.h"

namespace addrconv::cli {
namespace {

std::string Plural(std::size_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

// Columns count from 1. One past the known names gives an empty string, and so does 0, since 0 - 1
// wraps to the largest size_t.
std::string ColumnName(const InputStats& input, std::size_t column) {
  return column - 1 < input.column_names.size() ? input.column_names[column - 1] : std::string();
}

// A JSON string; a byte that is not UTF-8 (a file name's, say) becomes
// U+FFFD, since JSON holds only Unicode.
std::string JsonString(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    const auto bad = FindMalformed(Encoding::kUtf8, text);
    const std::string_view good = text.substr(0, bad ? *bad : text.size());
    for (const char c : good) {
      // Where char is signed, a UTF-8 byte of 0x80 or more would be negative and pass the test for
      // control characters below.
      const auto b = static_cast<unsigned char>(c);
      if (c == '"' || c == '\\') {
        out += '\\';
        out += c;
      } else if (b < 0x20) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\u%04X", b);
        out += escaped;
      } else {
        out += c;
      }
    }
    if (!bad) break;
    out += "\\uFFFD";
    text.remove_prefix(*bad + 1);
  }
  return out + "\"";
}

std::string RunsText(std::size_t runs, bool literal) {
  return literal ? Plural(runs, "replacement", "replacements")
                 : Plural(runs, "number read", "numbers read");
}

// The leading comma lets the result follow another field directly, so it cannot come first in an
// object.
std::string RunsJson(std::size_t runs, bool literal) {
  return std::string(literal ? ",\"replacements\":" : ",\"numbers_read\":") + std::to_string(runs);
}

std::string OneText(const InputStats& input) {
  std::string text = Plural(input.lines, "line", "lines") + ", " +
                     std::to_string(input.changed) + " changed";
  if (input.table) {
    text += " (";
    bool first = true;
    for (const auto& [column, changed] : input.columns) {
      if (!first) text += ", ";
      first = false;
      text += "column " + std::to_string(column);
      const std::string name = ColumnName(input, column);
      if (!name.empty()) text += " " + records::ShowControls(name);
      text += ": " + std::to_string(changed);
    }
    text += ")";
  }
  text += ", " + RunsText(input.runs, input.literal) + ", " +
          Plural(input.malformed_bytes, "malformed byte", "malformed bytes") + ", encoding " + input.encoding + (input.detected ? " (detected)" : "");
  return text;
}

}  // namespace

// A single input is described without its name or separate totals. Otherwise `inputs` must not be
// empty, because the first one decides the wording of the total: inputs of 3 lines and 1 line
// start with "4 lines", then each follows after "; " and its name.
std::string StatsText(const std::vector<InputStats>& inputs) {
  if (inputs.size() == 1) return OneText(inputs[0]);
  std::size_t lines = 0;
  std::size_t changed = 0;
  std::size_t malformed = 0;
  std::size_t runs = 0;
  for (const InputStats& input : inputs) {
    lines += input.lines;
    changed += input.changed;
    malformed += input.malformed_bytes;
    runs += input.runs;
  }
  std::string text = Plural(lines, "line", "lines") + ", " + std::to_string(changed) +
                     " changed, " + RunsText(runs, inputs[0].literal) + ", " +
                     Plural(malformed, "malformed byte", "malformed bytes");
  for (const InputStats& input : inputs) text += "; " + input.name + ": " + OneText(input);
  return text;
}

std::string StatsJson(const std::vector<InputStats>& inputs) {
  std::size_t lines = 0;
  std::size_t changed = 0;
  std::size_t malformed = 0;
  std::size_t runs = 0;
  std::string each;
  for (const InputStats& input : inputs) {
    lines += input.lines;
    changed += input.changed;
    malformed += input.malformed_bytes;
    runs += input.runs;
    // Every entry is non-empty, so an empty string here means the first input, which takes no
    // comma.
    if (!each.empty()) each += ",";
    // `name` already carries quoting meant for messages, so it serves only when `file` is empty.
    each += "{\"name\":" + JsonString(input.file.empty() ? input.name : input.file) + ",\"encoding\":" + JsonString(input.encoding) +
            ",\"detected\":" + (input.detected ? "true" : "false") +
            ",\"lines\":" + std::to_string(input.lines) +
            ",\"changed\":" + std::to_string(input.changed) + RunsJson(input.runs, input.literal) +
            ",\"malformed_bytes\":" + std::to_string(input.malformed_bytes);
    if (input.table) {
      each += ",\"columns\":[";
      bool first = true;
      for (const auto& [column, count] : input.columns) {
        if (!first) each += ",";
        first = false;
        each += "{\"column\":" + std::to_string(column);
        const std::string name = ColumnName(input, column);
        if (!name.empty()) each += ",\"name\":" + JsonString(name);
        each += ",\"changed\":" + std::to_string(count) + "}";
      }
      each += "]";
    }
    each += "}";
  }
  // With no inputs there is no first one to ask, so the total is written as numbers_read with 0.
  const bool literal = !inputs.empty() && inputs[0].literal;
  return "{\"lines\":" + std::to_string(lines) + ",\"changed\":" + std::to_string(changed) +
         RunsJson(runs, literal) + ",\"malformed_bytes\":" + std::to_string(malformed) + ",\"inputs\":[" + each + "]}\n";
}

}  // namespace addrconv::cli
