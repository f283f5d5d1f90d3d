// What a block's conversion changed, found by comparing its input with its
// output: for --stats (how many lines or fields changed) and --changes (a
// TSV of each change, for review before the result is trusted).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "RecordFormat.h"
#include "addrconv/converter.h"
#include "addrconv/records.h"

namespace addrconv::cli {

class TableFormat;

// One changed line, or one changed field of a table. A line that a block
// shares with its neighbour (a line cut in pieces, or the last line without
// a terminator) is given even when its part is unchanged, so that the
// writer can put the parts together.
struct Change {
  std::size_t line = 0;    // 0-based within the block: the line the record starts on
  std::size_t column = 0;  // 1-based; 0 for a plain line
  bool changed = true;     // false: an unchanged part of a shared line
  // How many changes this one stands for. Without the text (--stats alone)
  // the changed lines inside a block are one change, and so are a column's
  // changed fields, so that a block of many changes holds a few of them.
  std::size_t count = 1;
  std::string before;  // set only when the text is kept (--changes); a
  std::string after;   // line's with its terminator, a field's as its value
  // With the text: the bytes of the block's rows (ChangeRows) before it.
  std::size_t rows_before = 0;
};

// With --changes, the text of the changes a block holds whole: rows of the
// changes table without the input's name, written by the worker, so that a
// change costs its text and no Change of its own, and is escaped where the
// blocks are converted rather than on the one thread that writes. A row is
// the line within the block (0-based), a tab, the column (empty for a
// line), and the text before and after, each after a tab and escaped
// (EscapeTsv), then LF. A line shared with a neighbouring block stays a
// Change with its text, for the writer to put together.
struct ChangeRows {
  Encoding encoding = Encoding::kUtf8;  // of the text
  std::string text;
};

class ChangeFinder {
 public:
  virtual ~ChangeFinder() = default;
  // Appends to `changes` what turned `in` (a block of whole records, or a
  // piece of one) into `out`. With `rows`, each change's text before and
  // after, in rows where it can. `header` blocks give the column names
  // instead, in `names`.
  // With `runs`, adds the lines of the conversion's trace that each line or
  // field gives, one per run read as a number or changed (one per
  // replacement in the literal conversion): the number the engine tells.
  virtual void Find(std::string_view in, std::string_view out, const BlockInfo& info,
                    ChangeRows* rows, std::vector<Change>& changes, std::vector<std::string>& names,
                    std::size_t* runs) const = 0;
  // The 1-based columns that input `input` converts, once its blocks are
  // submitted; empty for plain lines.
  virtual std::vector<std::size_t> Columns(std::size_t input) const = 0;
};

// Lines: the output has the same lines as the input, terminators copied, so
// line k of the one is line k of the other. The block's first line, and its
// last when it has no terminator, are always given.
class LineChanges final : public ChangeFinder {
 public:
  explicit LineChanges(const Converter& converter) : converter_(converter) {}
  void Find(std::string_view in, std::string_view out, const BlockInfo& info, ChangeRows* rows,
            std::vector<Change>& changes, std::vector<std::string>& names,
            std::size_t* runs) const override;
  std::vector<std::size_t> Columns(std::size_t) const override { return {}; }

 private:
  const Converter& converter_;
};

// Tables: each record's chosen fields against the field that holds their
// converted value (the same field, or the added one right after it), as
// values (quotes removed, "" unescaped).
class TableChanges final : public ChangeFinder {
 public:
  TableChanges(records::Format format, const TableFormat& table, const Converter& converter)
      : format_(format), table_(table), converter_(converter) {}
  void Find(std::string_view in, std::string_view out, const BlockInfo& info, ChangeRows* rows,
            std::vector<Change>& changes, std::vector<std::string>& names,
            std::size_t* runs) const override;
  std::vector<std::size_t> Columns(std::size_t input) const override;

 private:
  records::Format format_;
  const TableFormat& table_;
  const Converter& converter_;
};

// `line` without its terminator, "\n" or "\r\n": a carriage return is part
// of it only before a line feed, so a last line ending in one keeps it.
std::string_view WithoutTerminator(std::string_view line);

// Appends the fields of a --changes row that follow its line number: the
// column (empty for a line) and the text before and after, escaped, each
// after a tab, then LF.
void AppendChangeFields(std::string& out, std::size_t column, std::string_view before,
                        std::string_view after, Encoding encoding);

// A value in `encoding` as one TSV field: backslash, tab, LF and CR written
// as \\, \t, \n and \r, every other character as it is. In Big5 the second
// byte of a character may be 0x5C, which is part of it and no backslash.
//   EscapeTsv("a\tb\\c") == "a\\tb\\\\c"
//   EscapeTsv("\xB3\x5C", Encoding::kBig5) == "\xB3\x5C" (許)
std::string EscapeTsv(std::string_view value, Encoding encoding = Encoding::kUtf8);
// The same, appended to `out`.
void AppendEscapedTsv(std::string& out, std::string_view value, Encoding encoding);

}  // namespace addrconv::cli
