// Tables of records (CSV and TSV) read as raw bytes, so that one column can be
// converted while every other byte of the file is written back as it was.
//
// A CSV library would hand back each field unquoted and unescaped, and the
// file could then only be written back in that library's own form: other
// quoting, other escapes, other line ends. Here every field is a byte span of
// the input, and everything outside the content of the chosen fields is
// copied, never re-encoded.
//
// The bytes are UTF-8 or Big5 and are read as bytes in both: the bytes that
// shape a table ('"', ',', tab, CR, LF) are all below 0x40, and a Big5 trail
// byte is 0x40-0x7E or 0xA1-0xFE (a UTF-8 continuation byte is 0x80-0xBF), so
// none of them is ever the second half of a character.
//
// How a file is read:
// - CSV: fields are separated by ',', records end with "\n" or "\r\n". A field
//   that begins with '"' is quoted: it runs to the next '"' that is not
//   doubled, and may hold ',', CR and LF; "" inside it stands for one quote.
//   What real exports get wrong is read the way they meant it:
//     a"b,c      a quote inside an unquoted field is data: fields a"b and c;
//     "a"b,c     text after a closing quote stays in the field: "a"b and c.
//   Quotes are never added, removed or changed.
// - TSV: fields are separated by tabs, a record is a line, and nothing is
//   quoted: a '"' is data.
// - A CR directly before an LF (outside quotes) belongs to the terminator; any
//   other CR is data. Terminators are copied exactly as written.
// - The last record of the input may lack a terminator.
// - A UTF-8 byte-order mark (EF BB BF) at the start of the input is not part of
//   any field: it is copied, and a quote right after it still opens a quoted
//   field.
// - An empty record (a terminator alone, as at the end of many exports) holds
//   no field to convert: it is copied and is never a short row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace addrconv::records {

// How a table is written: CSV (with '"' quoting) or TSV, and the byte
// that separates fields. Format::kCsv and Format::kTsv are the usual ones;
// Format::Csv(';') is CSV with another separator.
//
// The separator must be a byte that is never part of a longer character in
// the text's encoding: ',' ';' and tab are below 0x40 and so are safe in
// UTF-8 and Big5 alike, while '|' (0x7C) is also a Big5 trail byte and is
// only safe in UTF-8. It is never '"', CR or LF.
struct Format {
  enum class Kind : std::uint8_t {
    // Fields may be quoted with '"', "" escapes, and hold line breaks.
    kCsv,
    // No quoting; a record is a line.
    kTsv,
  };
  Kind kind = Kind::kCsv;
  char separator = ',';
  // Whether a UTF-8 byte-order mark may begin the input. Not in Big5, where
  // its bytes begin two characters (嚜 and one led by 0xBF).
  bool utf8_mark = true;

  static const Format kCsv;  // comma-separated, quoted
  static const Format kTsv;  // tab-separated, never quoted
  static constexpr Format Csv(char separator) { return Format{Kind::kCsv, separator}; }
  // This format for a text in `utf8 ? UTF-8 : Big5`.
  constexpr Format WithUtf8Mark(bool utf8) const { return Format{kind, separator, utf8}; }

  constexpr bool quoting() const { return kind == Kind::kCsv; }
  friend constexpr bool operator==(const Format&, const Format&) = default;
};
inline constexpr Format Format::kCsv{Format::Kind::kCsv, ','};
inline constexpr Format Format::kTsv{Format::Kind::kTsv, '\t'};

inline constexpr std::size_t npos = static_cast<std::size_t>(-1);

// The length of a UTF-8 byte-order mark at the start of `input_start`: 3 or 0.
// A caller that starts a block at the very beginning of the input copies that
// many bytes itself and hands TransformBlock the rest.
std::size_t BomLength(std::string_view input_start);
// The same where `format` lets the input begin with one, else 0.
inline std::size_t BomLength(Format format, std::string_view input_start) {
  return format.utf8_mark ? BomLength(input_start) : 0;
}

class RecordBoundaries;
namespace internal {
enum class Tokenizer : std::uint8_t;
std::size_t Feed(Tokenizer tokenizer, RecordBoundaries& boundaries, std::string_view bytes);
}  // namespace internal

// Where records end, for a reader that cuts its input into blocks of whole
// records: a line break inside a quoted CSV field is not a record end, so a
// block cut there would split a record in two.
//
// Fed the input's bytes in order, in pieces of any size, it gives the same
// record ends whatever the pieces: for "a,\"x\ny\"\nb\n" in one piece, Feed
// returns 10 (just past the last '\n'; the one inside the quotes is not an
// end); fed "a,\"x\n" then "y\"\nb\n", it returns npos (no record ends in the
// first piece) and then 5.
//
// Feed it the input from its very first byte, the header row included: a
// leading byte-order mark is recognised (even split over pieces) only there,
// and a quote right after it still opens a field. A record longer than a
// piece simply gives npos until its end arrives; the caller keeps the bytes.
class RecordBoundaries {
 public:
  // Where the reader stands; part of the interface so that it can be saved,
  // compared and given to a reader that starts inside the input.
  enum class State : std::uint8_t { kFieldStart, kUnquoted, kQuoted, kQuoteInQuoted };

  explicit RecordBoundaries(Format format) : format_(format), bom_seen_(format.utf8_mark ? 0 : 3) {}

  // A reader that starts inside the input, where one fed from the input's
  // start would stand in `state`: fed the bytes from there, it gives the
  // record ends that one would. Right after a '\n' a CSV reader stands in
  // kFieldStart or, where the line break is inside quotes, in kQuoted: so
  // the record ends of a stretch that starts after a '\n' can be found
  // without the bytes before it, by one reader from each of the two.
  RecordBoundaries(Format format, State state) : format_(format), state_(state), bom_seen_(3) {}

  // The offset within `bytes` just past the last record terminator in them
  // ('\n', outside quotes), or npos when no record ends in `bytes`.
  std::size_t Feed(std::string_view bytes);

  // Whether the bytes fed so far end inside an open quoted field. At the end
  // of the input this means a quote was never closed. Always false for TSV.
  bool in_quotes() const { return state_ == State::kQuoted; }

  State state() const { return state_; }

 private:
  friend std::size_t internal::Feed(internal::Tokenizer, RecordBoundaries&, std::string_view);

  Format format_;
  State state_ = State::kFieldStart;
  // Bytes of the input seen so far, up to the length of a byte-order mark.
  std::uint8_t bom_seen_ = 0;
};

// The header row: the first record of the input.
struct Header {
  // Each field's value: quotes removed and "" unescaped (CSV), the byte-order
  // mark left out of the first. "\xEF\xBB\xBF\"Name\",\"Say \"\"hi\"\"\"\r\n"
  // gives {"Name", "Say \"hi\""}. An empty input has no names.
  std::vector<std::string> names;
  // 3 when the input starts with a UTF-8 byte-order mark, else 0.
  std::size_t bom_length = 0;
  // The offset just past the header's terminator (or the input's end when the
  // header is all of it): the first data record starts here.
  std::size_t end = 0;
  // The header is the whole input and ends inside an open quote.
  bool open_quote = false;
};

// Reads the header row at the start of the input. `input_start` is the
// input's first bytes; `is_whole_input` says no more bytes follow. Returns
// nullopt when the header does not end within `input_start` and more input
// follows: read further and call again.
std::optional<Header> ReadHeader(Format format, std::string_view input_start,
                                 bool is_whole_input = false);

// The chosen columns, as TransformBlock and TransformHeader take them.
struct Columns {
  // 0-based field indices. ResolveColumns gives them strictly increasing;
  // TransformBlock and TransformHeader take any order and use a repeated
  // index once, with its first added name.
  std::vector<std::size_t> indices;
  // Empty: each chosen field is converted in place. Otherwise one name per
  // index, in the same order: the chosen fields are kept and the converted
  // value is inserted as a new field right after each, with this name in the
  // header row.
  std::vector<std::string> added_names;

  bool adds() const { return !added_names.empty(); }
};

enum class ColumnError : std::uint8_t {
  // The columns were resolved.
  kNone,
  // No column was asked for.
  kNoColumns,
  // A name is not in the header. The message lists the header's names.
  kUnknownName,
  // A name was given, but the input has no header row: only numbers are taken.
  kNameWithoutHeader,
  // A number is 0 or too large to be a column, or a range runs backwards.
  kBadNumber,
  // A request is not a list of items: an empty item, or a quote not closed.
  kBadList,
  // A number is beyond the header's last column. The message lists the names.
  kBeyondHeader,
  // Two requests resolve to the same column.
  kDuplicate,
  // Added names were given, but not exactly one per requested column.
  kAddedNameCount,
  // An added name cannot be written in the format: a TSV name holding a tab,
  // CR or LF (TSV has no quoting).
  kBadAddedName,
};

struct ColumnsResult {
  Columns columns;
  ColumnError error = ColumnError::kNone;
  // For an error, one line saying what is wrong, header names as shown,
  // e.g. `no column named "addr"; the header has "id", "name", "address"`.
  std::string message;
  bool ok() const { return error == ColumnError::kNone; }
};

// Turns the user's column requests into Columns. Each request is what one
// -c option holds, as csvkit and xsv users type it: a list of items separated
// by ',', each item a header name, a 1-based number or a range of numbers
// ("2-4" is 2, 3 and 4). An item that starts with '"' runs to the next '"'
// that is not doubled and is a name: "\"a,b\"" names the column a,b. A
// request that is a header name as a whole is that column, commas and all.
//
// With a header, an item that equals a header name exactly (after unquoting,
// without the byte-order mark) means that column, the first one when the name
// repeats; otherwise an item made only of ASCII digits is a column number, and
// two of them joined by '-' a range, which must be within the header. With
// `header` null (no header row) only numbers and ranges are taken, and any
// number from 1 up. So with a header id,name,address: "address", "3" and
// "2-3" give index 2 (the range also 1), "id,3" gives 0 and 2, and "2024"
// gives an error unless a column is named 2024.
//
// `shown_names`, when not empty, holds each header name as the user reads
// and types it (the header decoded to UTF-8 for a Big5 file): an item is
// matched against it first and against the raw name second, and messages
// quote it instead of the raw bytes.
//
// `added_names` is empty (convert in place) or holds one name per chosen
// column, in the order the requests give them (a range counts as each of its
// columns); the result pairs each index with its name and sorts both by index.
ColumnsResult ResolveColumns(Format format, const Header* header,
                             std::span<const std::string> requests,
                             std::span<const std::string> added_names = {},
                             std::span<const std::string> shown_names = {});

// `text` with each control character written as an escape, so that a header
// name holding a line break or an escape sequence shows on a terminal as one
// line and does not act: \t, \n and \r, and \xHH for other C0 bytes and DEL,
// and for the UTF-8 of a C1 control (U+0080 to U+009F) each of its two bytes.
// Every other byte is kept, so text without controls comes back as it is:
//   ShowControls("id\r1,2") == "id\\r1,2"
//   ShowControls("地址")     == "地址"
std::string ShowControls(std::string_view text);

// Converts the content of one field: appends the converted form of `content`
// to `out`. For a quoted field, `content` is the raw text between the quotes
// with its "" escapes as written: the built-in conversion only rewrites
// numerals, 之, － and 樓 into ASCII digits, '-' and 'F', and copies every
// other byte, so escapes and line breaks inside the field come out as they
// went in.
using ConvertField = std::function<void(std::string_view content, std::string& out)>;

// Converts many field contents at once: appends the converted form of each
// of `contents` to `out`, one after another, and sets `ends` to where each
// ends in `out`. A block's fields are handed over together, so that a
// conversion that is faster on many texts than on one at a time can be.
using ConvertFields = std::function<void(std::span<const std::string_view> contents,
                                         std::string& out, std::vector<std::size_t>& ends)>;

// What TransformBlock saw, for the caller's messages and line numbers. Lines
// are 1-based within the block: the block's first byte is on line 1.
struct BlockReport {
  // Records in the block, empty ones and an unterminated last one included.
  std::size_t records = 0;
  // '\n' bytes in the block, those inside quoted fields included: the next
  // block starts on line `newlines + 1` of this one.
  std::size_t newlines = 0;

  // Records with too few fields to hold every chosen column, copied unchanged.
  std::size_t short_rows = 0;
  // For the first of them: the line it starts on, its field count, and the
  // first chosen column (1-based) that it lacks.
  std::size_t first_short_line = 0;
  std::size_t first_short_fields = 0;
  std::size_t first_short_missing_column = 0;

  // The block ends inside an open quoted field, which can only happen at the
  // end of the input: the last record, from the line it starts on, is copied
  // unchanged.
  bool open_quote = false;
  std::size_t open_quote_line = 0;

  // Fields whose converted value would have changed how the record reads (a
  // separator, line break or lone quote where the field could not hold it),
  // written as they were instead. The built-in conversion never causes one.
  std::size_t kept_fields = 0;
  std::size_t first_kept_line = 0;
};

// Appends `block` to `out` with the content of each chosen field replaced by
// what `convert` makes of it (or, with added names, followed by a new field
// holding that). `block` holds whole records, or the input's tail, and starts
// at a record start after any byte-order mark.
//
// Every other byte is copied: other fields, separators, terminators, and the
// quotes of a chosen field. With columns {2} on
//   1,"Lin, Wei","台北市三段",02-1234\r\n
// only 台北市三段 is handed to `convert`, and with an identity `convert` the
// output equals the block for any block and any columns.
//
// A new field is quoted when its source field is quoted: with columns {1} and
// added names {"clean"},
//   1,"五號"\n      gives   1,"五號","5號"\n
//   1,五號\n        gives   1,五號,5號\n
//
// A record that lacks a chosen column, or that is still inside an open quote
// at the block's end, is copied unchanged and reported; with added names a
// record that lacks a later chosen column still gets the new fields of those
// it holds, so that its other fields stay under their names: with columns
// {0, 2} and added names {"A", "C"}, 五,x\n gives 五,5,x\n.
//
// A converted value that would break the record (for an unquoted field: a
// separator or LF, a leading quote, a leading byte-order mark where the field
// began without one, a CR where a bare LF follows, or nothing at all in a
// record's only field; for a quoted one: a lone '"') is not used: the field is
// written as it was and reported. Which values are refused never depends on where the block
// starts, so any cutting into blocks gives the same bytes.
BlockReport TransformBlock(Format format, std::string_view block, const Columns& columns,
                           const ConvertField& convert, std::string& out);
// The same, with the block's chosen fields converted in one call, in the
// order of the block.
BlockReport TransformBlock(Format format, std::string_view block, const Columns& columns,
                           const ConvertFields& convert, std::string& out);

// Appends the header record (`header_record`: the input up to Header::end,
// byte-order mark included) to `out`, with each added name inserted as a new
// field right after its source column. A CSV name holding a ',', '"', CR or LF
// is quoted, its quotes doubled: added name `a,"b"` is written "a,""b""".
// Without added names the record is copied unchanged.
void TransformHeader(Format format, std::string_view header_record, const Columns& columns,
                     std::string& out);

}  // namespace addrconv::records
