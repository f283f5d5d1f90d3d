/*
 * Runs header reading, column resolution, block conversion and record-boundary finding over fixed
 * and random tables, and compares the bytes and reports that come out. Transform plays a complete
 * run: ReadHeader finds where the header ends, ResolveColumns turns the requests into indices, and
 * TransformHeader and TransformBlock append to one output, with RecordBoundaries choosing the
 * block ends when the input comes in chunks. The fixed tables pin down the format's rules, while
 * the random ones set two readings of the same bytes against each other. Boundary state carries
 * over from piece to piece, so pieces have to be fed in input order, beginning with the header or
 * byte-order mark.
 */
#include "addrconv/records.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "bitmap.h"
#include "tokenizer.h"

namespace addrconv::records {
namespace {

// A stand-in for the address conversion that shows where it ran: 三 and 五
// (UTF-8) and 三 (Big5 A4 54) become digits, every other byte is copied.
void FakeConvert(std::string_view content, std::string& out) {
  static const std::pair<std::string_view, std::string_view> kPairs[] = {
      {"三", "3"}, {"五", "5"}, {"\xA4\x54", "3"}};
  // The index moves by a whole match or by a single byte, so a character outside the table is
  // copied through byte by byte, whatever its encoding.
  for (std::size_t i = 0; i < content.size();) {
    bool replaced = false;
    for (const auto& [from, to] : kPairs) {
      if (content.substr(i).starts_with(from)) {
        out += to;
        i += from.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out += content[i++];
  }
}

// Appends rather than assigns, as the other conversions here do. A run with it must give back its
// input, which shows that the reader itself adds and loses nothing.
void Identity(std::string_view content, std::string& out) { out += content; }

// One run's output. When the columns could not be resolved, `out` is empty and `report` keeps its
// defaults, so check `columns.ok()` before reading the other two.
struct Result {
  std::string out;
  BlockReport report;
  ColumnsResult columns;
};

// What a filter does with a whole file: the header (when there is one), then
// the rest as blocks cut at record ends. `chunk` > 0 feeds RecordBoundaries
// that many bytes at a time and transforms each block on its own.
Result Transform(Format format, std::string_view input, std::vector<std::string> requests,
              std::vector<std::string> added = {}, bool has_header = true,
              const ConvertField& convert = FakeConvert, std::size_t chunk = 0) {
  Result run;
  std::size_t start = 0;
  std::optional<Header> header;
  if (has_header) {
    // With the whole input at hand, a header without a line terminator is still a header;
    // otherwise ReadHeader would answer that more input may follow and return nothing.
    header = ReadHeader(format, input, /*is_whole_input=*/true);
    EXPECT_TRUE(header.has_value());
    start = header->end;
  }
  // Added names are passed even without a header. They are then written nowhere, but they still
  // ask for an added field after each chosen column: "三\tx" with column 1 becomes "三\t3\tx".
  run.columns = ResolveColumns(format, header ? &*header : nullptr, requests, added);
  if (!run.columns.ok()) return run;
  if (header) {
    TransformHeader(format, input.substr(0, header->end), run.columns.columns, run.out);
  } else {
    // Without a header the byte-order mark is copied by hand and kept out of the block. The block
    // then begins at the first field, so in a file that starts with the mark and then "\"三\n三\""
    // the quote is the block's first byte and opens the field.
    start = BomLength(input);
    run.out.append(input.substr(0, start));
  }
  // The whole rest goes in as one block. This is the result that the chunked runs are compared
  // with.
  if (chunk == 0) {
    run.report = TransformBlock(format, input.substr(start), run.columns.columns, convert, run.out);
    return run;
  }
  // Cut blocks where the boundaries say, and add up the reports.
  RecordBoundaries boundaries(format);
  // The boundaries have to see the header or the mark as well, because their state continues from
  // it. The returned cut is ignored, since those bytes are already in the output.
  if (start > 0) boundaries.Feed(input.substr(0, start));
  std::size_t block_start = start;
  // Counts the line feeds of the blocks already transformed, starting after the header, so that
  // line numbers match those of a run over one block.
  std::size_t line = 0;
  auto transform = [&](std::size_t block_end) {
    const BlockReport r = TransformBlock(format, input.substr(block_start, block_end - block_start),
                                         run.columns.columns, convert, run.out);
    run.report.records += r.records;
    // The details belong to the first short row of the whole run. The test relies on the total
    // still being zero, so it has to come before this block's count is added. The kept fields
    // below follow the same order.
    if (r.short_rows > 0 && run.report.short_rows == 0) {
      run.report.first_short_line = line + r.first_short_line;
      run.report.first_short_fields = r.first_short_fields;
      run.report.first_short_missing_column = r.first_short_missing_column;
    }
    run.report.short_rows += r.short_rows;
    // Blocks are cut outside quotes, so an open quote is expected in the last block alone and
    // there is no earlier line to protect.
    if (r.open_quote) {
      run.report.open_quote = true;
      run.report.open_quote_line = line + r.open_quote_line;
    }
    if (r.kept_fields > 0 && run.report.kept_fields == 0) {
      run.report.first_kept_line = line + r.first_kept_line;
    }
    run.report.kept_fields += r.kept_fields;
    line += r.newlines;
    run.report.newlines += r.newlines;
    block_start = block_end;
  };
  for (std::size_t at = start; at < input.size(); at += chunk) {
    const std::string_view piece = input.substr(at, chunk);
    // The cut is an offset into the piece, just past its last record end, hence `at + cut`. A
    // piece with several record ends gives one block holding several records, and a piece with
    // none only lengthens the block to come.
    const std::size_t cut = boundaries.Feed(piece);
    if (cut != npos) transform(at + cut);
  }
  // What is left has no record end: a last line without a terminator, or a record whose quote
  // never closed. An input ending in a line terminator outside quotes leaves nothing here.
  if (block_start < input.size()) transform(input.size());
  // The boundary scan and the block reader track quotes separately, and they must agree on whether
  // the input ended inside one.
  EXPECT_EQ(run.report.open_quote, boundaries.in_quotes());
  return run;
}

// One table and its expected output. `columns` holds requests as a user would type them, by name
// or by number from 1. An empty `added` converts in place; otherwise it holds one name per chosen
// column, in the order of the requests. `expected` includes the header line.
struct TransformCase {
  const char* name;
  Format format;
  std::string input;
  std::vector<std::string> columns;
  std::vector<std::string> added;
  bool has_header;
  std::string expected;
};

// In the Big5 case the literal is split after \x5C because a hex escape takes every hex digit that
// follows, and would swallow the 3. An added field copies the shape of its source: "五,號" in quotes
// gives "5,號" in quotes, while an unquoted 五號 gives an unquoted 5號.
const TransformCase kTransformCases[] = {
    {"quoted address holding a comma", Format::kCsv,
     "id,name,address\r\n1,\"Lin, Wei\",\"台北市,三段\"\r\n", {"address"}, {}, true,
     "id,name,address\r\n1,\"Lin, Wei\",\"台北市,3段\"\r\n"},
    {"only the chosen column changes", Format::kCsv, "a,b,c\n三,三,三\n", {"b"}, {}, true,
     "a,b,c\n三,3,三\n"},
    {"quoted field holding a CRLF", Format::kCsv, "a,b\r\n1,\"台北市\r\n三段\"\r\n2,五\r\n", {"b"},
     {}, true, "a,b\r\n1,\"台北市\r\n3段\"\r\n2,5\r\n"},
    {"doubled quotes are handed over as written", Format::kCsv,
     "a,b\n1,\"五\"\"號\"\"\",\"\"\"\"\n", {"b"}, {}, true, "a,b\n1,\"5\"\"號\"\"\",\"\"\"\"\n"},
    {"byte-order mark kept and out of the first name", Format::kCsv,
     "\xEF\xBB\xBF\"address\",b\r\n\"三\",三\r\n", {"address"}, {}, true,
     "\xEF\xBB\xBF\"address\",b\r\n\"3\",三\r\n"},
    {"byte-order mark before a quoted first field, no header", Format::kCsv,
     "\xEF\xBB\xBF\"三\n三\",三\n", {"1"}, {}, false, "\xEF\xBB\xBF\"3\n3\",三\n"},
    {"Big5 bytes, name in Big5", Format::kCsv,
     "id,\xA6\x61\xA7\x7D\r\n1,\"\xA5\x78\xA5\x5F,\xA4\x54\"\r\n2,\xB3\x5C\xA4\x54\r\n",
     {"\xA6\x61\xA7\x7D"}, {}, true,
     "id,\xA6\x61\xA7\x7D\r\n1,\"\xA5\x78\xA5\x5F,3\"\r\n2,\xB3\x5C" "3\r\n"},
    {"TSV: tabs separate, quotes are data", Format::kTsv, "a\tb\r\n1\t\"三\t三\"\r\n", {"b"}, {},
     true, "a\tb\r\n1\t\"3\t三\"\r\n"},
    {"TSV by number, no header", Format::kTsv, "三\t三\n三\t三", {"2"}, {}, false,
     "三\t3\n三\t3"},
    {"column by number with a header", Format::kCsv, "a,b\n三,三\n", {"1"}, {}, true,
     "a,b\n3,三\n"},
    {"a header name made of digits wins over the number", Format::kCsv, "2,1\n三,三\n", {"1"},
     {}, true, "2,1\n三,3\n"},
    {"several columns", Format::kCsv, "a,b,c\n三,三,\"三\"\n", {"c", "1"}, {}, true,
     "a,b,c\n3,三,\"3\"\n"},
    {"added column after an unquoted field", Format::kCsv, "id,addr\n1,五號\n", {"addr"},
     {"clean"}, true, "id,addr,clean\n1,五號,5號\n"},
    {"added column quoted like its source", Format::kCsv, "id,addr,x\r\n1,\"五,號\",z\r\n",
     {"addr"}, {"clean"}, true, "id,addr,clean,x\r\n1,\"五,號\",\"5,號\",z\r\n"},
    {"added name that needs quoting", Format::kCsv, "addr\n五\n", {"addr"}, {"a,\"b\""}, true,
     "addr,\"a,\"\"b\"\"\"\n五,5\n"},
    {"added columns for several sources", Format::kCsv, "a,b\r\n三,五\r\n", {"b", "a"},
     {"B2", "A2"}, true, "a,A2,b,B2\r\n三,3,五,5\r\n"},
    {"added column without a header", Format::kTsv, "三\tx\n", {"1"}, {"ignored"}, false,
     "三\t3\tx\n"},
    {"added column in TSV", Format::kTsv, "a\tb\n1\t三\n", {"b"}, {"c"}, true,
     "a\tb\tc\n1\t三\t3\n"},
    {"ragged rows are copied, empty lines too", Format::kCsv, "a,b,c\n1,2,三\n1,三\n\n1,2,五",
     {"c"}, {}, true, "a,b,c\n1,2,3\n1,三\n\n1,2,5"},
    {"a short row is copied in place", Format::kCsv, "a,b,c\n三,三,三\n三,三\n", {"a", "c"}, {},
     true, "a,b,c\n3,三,3\n三,三\n"},
    // Otherwise the fields after a chosen column would stand under its new
    // name.
    {"a short row gets the added fields of the columns it holds", Format::kCsv,
     "a,b,c,d\r\n三,x,三,五\r\n五,y\r\n\"五\"\r\n\r\n", {"a", "d"}, {"A", "D"}, true,
     "a,A,b,c,d,D\r\n三,3,x,三,五,5\r\n五,5,y\r\n\"五\",\"5\"\r\n\r\n"},
    {"an empty line gets no added field", Format::kCsv, "a\r\n五\r\n\r\n", {"a"}, {"c"}, true,
     "a,c\r\n五,5\r\n\r\n"},
    {"unterminated quote copies its record unchanged", Format::kCsv,
     "a,b\n1,三\n2,\"三\n3,三\n", {"b"}, {}, true, "a,b\n1,3\n2,\"三\n3,三\n"},
    {"last line without a terminator", Format::kCsv, "a\n三", {"a"}, {}, true, "a\n3"},
    {"a lone CR is data", Format::kCsv, "a,b\n三\r三,x\r\n三\r", {"a"}, {}, true,
     "a,b\n3\r3,x\r\n3\r"},
    {"a quote inside an unquoted field is data", Format::kCsv, "a,b\n1,三\"三,x\"\n", {"b"}, {},
     true, "a,b\n1,3\"3,x\"\n"},
    {"text after a closing quote stays in the field", Format::kCsv, "a,b\n\"三\"三,三\n",
     {"a"}, {"c"}, true, "a,c,b\n\"三\"三,\"3\"3,三\n"},
    {"header only", Format::kCsv, "a,b\r\n", {"b"}, {"c"}, true, "a,b,c\r\n"},
    {"semicolons separate, commas are data", Format::Csv(';'),
     "a;b\n三,三;\"三;三\"\n", {"b"}, {"c"}, true, "a;b;c\n三,三;\"三;三\";\"3;3\"\n"},
    {"a quote after a semicolon opens a field", Format::Csv(';'), "a;b\n1;\"三\n三\"\n",
     {"b"}, {}, true, "a;b\n1;\"3\n3\"\n"},
    {"pipes separate, an added name with a pipe is quoted", Format::Csv('|'),
     "a|b\r\n三|五\r\n", {"a,2"}, {"x|y", "z"}, true, "a|\"x|y\"|b|z\r\n三|3|五|5\r\n"},
};

// Runs each case as one block and then in chunks of every size from 1 byte to the length of the
// input, so a cut falls inside quoted fields, CRLF pairs and multi-byte characters in turn.
TEST(TransformTest, CopiesEverythingButTheChosenContent) {
  for (const TransformCase& c : kTransformCases) {
    SCOPED_TRACE(c.name);
    const Result whole = Transform(c.format, c.input, c.columns, c.added, c.has_header);
    ASSERT_TRUE(whole.columns.ok()) << whole.columns.message;
    EXPECT_EQ(whole.out, c.expected);
    // Cut into blocks at every chunking, the same bytes come out.
    for (std::size_t chunk = 1; chunk <= c.input.size(); ++chunk) {
      SCOPED_TRACE("chunk " + std::to_string(chunk));
      const Result cut = Transform(c.format, c.input, c.columns, c.added, c.has_header, FakeConvert,
                                chunk);
      // ASSERT stops at the first chunk size that differs; otherwise one mistake would be reported
      // again for many of the sizes after it.
      ASSERT_EQ(cut.out, c.expected);
      ASSERT_EQ(cut.report.records, whole.report.records);
      ASSERT_EQ(cut.report.short_rows, whole.report.short_rows);
      ASSERT_EQ(cut.report.first_short_line, whole.report.first_short_line);
      ASSERT_EQ(cut.report.open_quote_line, whole.report.open_quote_line);
    }
    // With an identity conversion in place, every byte comes back.
    EXPECT_EQ(Transform(c.format, c.input, c.columns, {}, c.has_header, Identity).out, c.input);
  }
}

// The reading rules one byte at a time, as plainly as they can be written:
// for each record that is converted (not an empty line, not open at the end),
// the content of each field.
std::vector<std::vector<std::string>> ReferenceContents(Format format, std::string_view in) {
  // kStart means that no byte of the field has been read, the one place where a quote can open it.
  // kQuoteInQuoted means that the last byte was a quote inside a quoted field, which is either the
  // closing one or the first half of a doubled pair; the next byte decides. Text after a closing
  // quote is read as kUnquoted, so later quotes in that field are data.
  enum { kStart, kUnquoted, kQuoted, kQuoteInQuoted } state = kStart;
  const char sep = format.separator;
  std::vector<std::vector<std::string>> records;
  std::vector<std::string> fields;
  // `close` is the offset of the closing quote of the current field, or npos while none is known.
  // It is set before a quoted field ends on each path that gets to end_field.
  std::size_t record_start = 0, field_start = 0, close = npos;
  bool quoted = false;
  // Takes the content without its opening quote, and without the closing one when that is the
  // field's last byte. In `"a"b` the closing quote is at 2 and the field ends at 4, so 2 + 1 != 4
  // and the content is `a"b`, inner quote included. For `""` both ends meet at 1 and the content
  // is empty. Doubled quotes are left as written.
  auto end_field = [&](std::size_t end) {
    std::size_t from = field_start, to = end;
    if (quoted) {
      from += 1;
      if (close + 1 == end) to -= 1;
    }
    fields.push_back(std::string(in.substr(from, to - from)));
    field_start = end + 1;
    quoted = false;
    close = npos;
    state = kStart;
  };
  // `next` is the offset just past the record. Empty lines are dropped because TransformBlock
  // converts nothing in them, but the fields are cleared either way, or the empty line's field
  // would leak into the next record.
  auto end_record = [&](std::size_t next) {
    const std::string_view raw = in.substr(record_start, next - record_start);
    if (raw != "\n" && raw != "\r\n") records.push_back(fields);
    fields.clear();
    record_start = next;
  };
  for (std::size_t i = 0; i < in.size(); ++i) {
    const char c = in[i];
    // Inside quotes, separators and line feeds are data and only a quote changes anything. Formats
    // without quoting never get into this state.
    if (state == kQuoted) {
      if (c == '"') state = kQuoteInQuoted;
      continue;
    }
    if (state == kQuoteInQuoted) {
      if (c == '"') {
        state = kQuoted;
        continue;
      }
      // The quote was the previous byte, hence `i - 1`. There is no `continue` here: the current
      // byte still has to be handled below as a separator, a line feed or text after the quote.
      close = i - 1;
      state = kUnquoted;
    }
    if (c == sep) {
      end_field(i);
    } else if (c == '\n') {
      // A CR just before the line feed belongs to the terminator. The comparison with
      // `field_start` keeps an empty field from looking at a byte before its own start, and avoids
      // `i - 1` at offset 0. For `"a"\r\n` the field ends at 3, the closing quote is at 2, and the
      // content is `a`.
      const bool cr = i > field_start && in[i - 1] == '\r';
      end_field(cr ? i - 1 : i);
      // end_field put the next field one past the end it was given, which after a CRLF is the line
      // feed itself, so the start is set again.
      field_start = i + 1;
      end_record(i + 1);
    } else if (state == kStart && c == '"' && format.quoting()) {
      quoted = true;
      state = kQuoted;
    } else {
      state = kUnquoted;
    }
  }
  // The input ended right after a quote, so no second half can follow and it closed the field, as
  // in `1,"2"`.
  if (state == kQuoteInQuoted) close = in.size() - 1;
  // A quote still open leaves its record out, as TransformBlock copies such a record unconverted.
  // Nothing is left either when the last byte ended a record.
  if (state != kQuoted && record_start < in.size()) {
    end_field(in.size());
    end_record(in.size());
  }
  return records;
}

// TransformBlock hands over exactly the contents the plain reading finds, for
// every column, on random tables made of the bytes that matter.
TEST(TransformTest, HandsOverTheContentsOfAPlainReading) {
  // The fixed seed repeats the same tables on each run with the same standard library, and the
  // trace prints the table that failed.
  std::mt19937 random(7);
  // Quotes and commas are listed twice to come up twice as often, which gives more quoted fields
  // and more records with several columns.
  const char alphabet[] = {'"', '"', ',', ',', '\n', '\r', '\t', 'a', 'b'};
  for (int round = 0; round < 3000; ++round) {
    const Format format = round % 3 ? Format::kCsv : Format::kTsv;
    std::string input;
    for (int n = std::uniform_int_distribution<int>(0, 48)(random); n > 0; --n) {
      input += alphabet[std::uniform_int_distribution<std::size_t>(0, sizeof alphabet - 1)(random)];
    }
    SCOPED_TRACE(testing::PrintToString(input));
    const auto reference = ReferenceContents(format, input);
    // Indices count from 0 here. A record too short to hold the column is skipped in the expected
    // list, so the conversion must not be called for it at all.
    for (std::size_t column = 0; column < 4; ++column) {
      std::vector<std::string> expected;
      for (const auto& fields : reference) {
        if (fields.size() > column) expected.push_back(fields[column]);
      }
      std::vector<std::string> seen;
      std::string out;
      // The conversion notes each content and writes it back unchanged. One pass thus checks both
      // what is handed over, in record order, and that the output equals the input.
      TransformBlock(format, input, {{column}, {}},
                     [&](std::string_view content, std::string& o) {
                       seen.emplace_back(content);
                       o += content;
                     },
                     out);
      EXPECT_EQ(seen, expected) << "column " << column;
      EXPECT_EQ(out, input);
    }
  }
}

TEST(TransformTest, ReportsShortRowsOpenQuotesAndLines) {
  // Members left out of `expected` keep their defaults and are compared too, so a case also states
  // what must not be reported. `kept_fields` is the exception: it is not looked at here.
  struct Case {
    const char* name;
    std::string block;
    std::vector<std::size_t> columns;
    BlockReport expected;
  };
  const Case cases[] = {
      {"first short row, its fields and the missing column", "1,2,3\n1\n\n1,2\n1,\"x\ny\",3\n",
       {0, 2},
       {.records = 5, .newlines = 6, .short_rows = 2, .first_short_line = 2,
        .first_short_fields = 1, .first_short_missing_column = 3}},
      {"lines counted inside quoted fields", "\"a\nb\nc\",1\n2\n", {1},
       {.records = 2, .newlines = 4, .short_rows = 1, .first_short_line = 4,
        .first_short_fields = 1, .first_short_missing_column = 2}},
      {"open quote at the end, from its first line", "1,2\n\"3\n4,5\n", {1},
       {.records = 2, .newlines = 3, .open_quote = true, .open_quote_line = 2}},
      {"a closing quote as the last byte closes", "1,\"2\"", {1}, {.records = 1}},
      {"no columns: nothing is short", "1\n\n", {}, {.records = 2, .newlines = 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    const BlockReport r = TransformBlock(Format::kCsv, c.block, {c.columns, {}}, FakeConvert, out);
    // None of the blocks holds a byte that FakeConvert would change, so the output must equal the
    // input, short rows and open quotes included.
    EXPECT_EQ(out, c.block);
    EXPECT_EQ(r.records, c.expected.records);
    EXPECT_EQ(r.newlines, c.expected.newlines);
    EXPECT_EQ(r.short_rows, c.expected.short_rows);
    EXPECT_EQ(r.first_short_line, c.expected.first_short_line);
    EXPECT_EQ(r.first_short_fields, c.expected.first_short_fields);
    EXPECT_EQ(r.first_short_missing_column, c.expected.first_short_missing_column);
    EXPECT_EQ(r.open_quote, c.expected.open_quote);
    EXPECT_EQ(r.open_quote_line, c.expected.open_quote_line);
  }
}

// Columns built by hand may come in any order and repeat: each chosen
// column is converted once, with its first added name.
TEST(TransformTest, TakesColumnsInAnyOrderAndEachOnce) {
  // ResolveColumns sorts its indices and refuses duplicates, so this shape only comes from columns
  // built by hand. Column 2 takes "A", its first name, column 0 takes "B", and "C" belongs to the
  // repeat and is dropped. The header thus becomes a,B,b,c,A.
  const Columns columns{{2, 0, 2}, {"A", "B", "C"}};
  std::string out;
  TransformHeader(Format::kCsv, "a,b,c\n", columns, out);
  TransformBlock(Format::kCsv, "三,x,三\n", columns, FakeConvert, out);
  EXPECT_EQ(out, "a,B,b,c,A\n三,3,x,三,3\n");
  out.clear();
  // Without added names the repeat of column 2 must not convert its field a second time.
  TransformBlock(Format::kCsv, "三,x,三\n", {{2, 2, 0}, {}}, FakeConvert, out);
  EXPECT_EQ(out, "3,x,3\n");
}

// A conversion that writes what the field cannot hold must not break the
// table: such a value is dropped, the field kept as it was, and reported.
TEST(TransformTest, KeepsFieldsWhoseValueWouldBreakTheRecord) {
  // Each block is a single record and only column 0 is converted. `kept` is the number of values
  // refused, and `adds` puts the value into a new column instead of in place.
  struct Case {
    const char* name;
    Format format;
    std::string block;
    std::string value;  // what the conversion writes
    bool adds;
    std::string expected;
    std::size_t kept;
  };
  // The rule is that the record must read back with the same fields. Writing "a\r" before a bare
  // LF would turn the CR into part of the terminator, while before a CRLF only the last CR belongs
  // to it and the value stands. Emptying the only field of a record would leave an empty line, but
  // `""` is still a field. A refused value in an added column is replaced by the source, so the
  // row keeps its field count: x,1 becomes x,x,1.
  const Case cases[] = {
      {"comma in an unquoted field", Format::kCsv, "1,x\n", "a,b", false, "1,x\n", 1},
      {"comma in a quoted field is fine", Format::kCsv, "\"x\",1\n", "a,b", false,
       "\"a,b\",1\n", 0},
      {"LF in an unquoted field", Format::kCsv, "x\n", "a\nb", false, "x\n", 1},
      {"leading quote in an unquoted field", Format::kCsv, "x,1\n", "\"a", false, "x,1\n", 1},
      {"inner quote in an unquoted field is data", Format::kCsv, "x\n", "a\"b", false, "a\"b\n",
       0},
      {"lone quote in a quoted field", Format::kCsv, "\"x\",1\n", "a\"b", false, "\"x\",1\n", 1},
      {"doubled quote in a quoted field", Format::kCsv, "\"x\"\n", "a\"\"b", false,
       "\"a\"\"b\"\n", 0},
      {"CR before a bare LF", Format::kCsv, "x\n", "a\r", false, "x\n", 1},
      {"CR before a CRLF", Format::kCsv, "x\r\n", "a\r", false, "a\r\r\n", 0},
      {"tab in TSV", Format::kTsv, "x\t1\n", "a\tb", false, "x\t1\n", 1},
      {"emptying a record's only field", Format::kCsv, "x\n", "", false, "x\n", 1},
      {"emptying one of several fields", Format::kCsv, "x,1\n", "", false, ",1\n", 0},
      {"emptying a quoted only field", Format::kCsv, "\"x\"", "", false, "\"\"", 0},
      {"byte-order mark where the input may start", Format::kCsv, "x\n", "\xEF\xBB\xBF" "a",
       false, "x\n", 1},
      // A record of a second export appended to the first starts with its
      // mark: the field read the same with it before, and does after.
      {"byte-order mark the field began with", Format::kCsv, "\xEF\xBB\xBF" "x\n",
       "\xEF\xBB\xBF" "a", false, "\xEF\xBB\xBF" "a\n", 0},
      {"byte-order mark the field began with, in TSV", Format::kTsv, "\xEF\xBB\xBF" "x\t1\n",
       "\xEF\xBB\xBF" "a", false, "\xEF\xBB\xBF" "a\t1\n", 0},
      {"added field gets its source back", Format::kCsv, "x,1\n", "a,b", true, "x,x,1\n", 1},
      {"text after a closing quote keeps its shape", Format::kCsv, "\"x\"y,1\n", "a\"b,c", false,
       "\"x\"y,1\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Columns columns{{0}, {}};
    if (c.adds) columns.added_names = {"new"};
    std::string out;
    // The conversion ignores its input and writes the case's value, so that the outcome depends
    // only on the shape of the field and on what follows it.
    const BlockReport r = TransformBlock(
        c.format, c.block, columns, [&](std::string_view, std::string& o) { o += c.value; }, out);
    EXPECT_EQ(out, c.expected);
    EXPECT_EQ(r.kept_fields, c.kept);
    EXPECT_EQ(r.first_kept_line, c.kept > 0 ? 1u : 0u);
  }
}

TEST(HeaderTest, ReadsNamesAsAReaderSeesThem) {
  // `names` without a value means that ReadHeader must ask for more input; the numbers beside it
  // are then not compared. `end` is the offset just past the header's terminator, with the mark
  // counted.
  struct Case {
    const char* name;
    Format format;
    std::string input;
    bool whole;
    std::optional<std::vector<std::string>> names;
    std::size_t bom_length;
    std::size_t end;
    bool open_quote;
  };
  // In the first case the mark takes 3 bytes, "Name" in quotes 6, the comma 1, the second name
  // with its quotes 12 and the CRLF 2, so the header ends at 24 and the x after it is left alone.
  // An empty input has no names at all, while a mark alone has one empty name.
  const Case cases[] = {
      {"quotes and escapes removed, mark left out", Format::kCsv,
       "\xEF\xBB\xBF\"Name\",\"Say \"\"hi\"\"\"\r\nx", false,
       std::vector<std::string>{"Name", "Say \"hi\""}, 3, 24, false},
      {"line break inside a quoted name", Format::kCsv, "\"a\nb\",c\n1\n", false,
       std::vector<std::string>{"a\nb", "c"}, 0, 8, false},
      {"text after a closing quote", Format::kCsv, "\"a\"b,\"\"\n", false,
       std::vector<std::string>{"ab", ""}, 0, 8, false},
      {"TSV keeps quotes", Format::kTsv, "\"a\"\tb\r\n", false,
       std::vector<std::string>{"\"a\"", "b"}, 0, 7, false},
      {"more input may follow", Format::kCsv, "a,b", false, std::nullopt, 0, 0, false},
      {"an open quote may close later", Format::kCsv, "a,\"b\n", false, std::nullopt, 0, 0,
       false},
      {"CR without LF may be half a CRLF", Format::kCsv, "a\r", false, std::nullopt, 0, 0, false},
      {"whole input without terminator", Format::kCsv, "a,b", true,
       std::vector<std::string>{"a", "b"}, 0, 3, false},
      {"whole input with an open quote", Format::kCsv, "a,\"b\n", true,
       std::vector<std::string>{"a", "b\n"}, 0, 5, true},
      {"empty input", Format::kCsv, "", true, std::vector<std::string>{}, 0, 0, false},
      {"only a mark", Format::kCsv, "\xEF\xBB\xBF", true, std::vector<std::string>{""}, 3, 3,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<Header> header = ReadHeader(c.format, c.input, c.whole);
    // ASSERT, because the comparisons below dereference both optionals.
    ASSERT_EQ(header.has_value(), c.names.has_value());
    if (!header) continue;
    EXPECT_EQ(header->names, *c.names);
    EXPECT_EQ(header->bom_length, c.bom_length);
    EXPECT_EQ(header->end, c.end);
    EXPECT_EQ(header->open_quote, c.open_quote);
  }
}

TEST(ColumnsTest, ResolvesNamesAndNumbers) {
  // "name" stands at 1 and 4 to test repeats, and "2024" is a name that could also be read as a
  // number. The offsets are zero because only the names matter here.
  const Header header{{"id", "name", "address", "2024", "name"}, 0, 0, false};
  // Requests count columns from 1, the resolved `indices` from 0. An empty `message_part` is found
  // in any message, so such a failing case checks only the error and that there is some message.
  struct Case {
    const char* name;
    Format format;
    bool has_header;
    std::vector<std::string> requests;
    std::vector<std::string> added;
    ColumnError error;
    std::vector<std::size_t> indices;
    std::vector<std::string> added_out;
    std::string message_part;
  };
  // Added names are paired with columns in request order, before sorting: {"3", "1-2"} with {"C",
  // "A", "B"} gives C to column 3, A to 1 and B to 2, so the sorted result is {0, 1, 2} with {"A",
  // "B", "C"}. A name and a number may meet in one column: "address" and "3" are both index 2,
  // hence a duplicate. Range ends are inclusive, and a range is refused as a whole when any part
  // lies beyond the header.
  const Case cases[] = {
      {"by name", Format::kCsv, true, {"address"}, {}, ColumnError::kNone, {2}, {}, ""},
      {"by number", Format::kCsv, true, {"3"}, {}, ColumnError::kNone, {2}, {}, ""},
      {"a repeated name means its first column", Format::kCsv, true, {"name"}, {},
       ColumnError::kNone, {1}, {}, ""},
      {"a name made of digits", Format::kCsv, true, {"2024"}, {}, ColumnError::kNone, {3}, {},
       ""},
      {"sorted, names kept with their columns", Format::kCsv, true, {"address", "1"},
       {"A", "I"}, ColumnError::kNone, {0, 2}, {"I", "A"}, ""},
      {"unknown name lists the header", Format::kCsv, true, {"addr"}, {},
       ColumnError::kUnknownName, {}, {},
       "no column named \"addr\"; the header has \"id\", \"name\", \"address\", \"2024\", "
       "\"name\""},
      {"names are matched exactly", Format::kCsv, true, {"Address"}, {},
       ColumnError::kUnknownName, {}, {}, "\"Address\""},
      {"beyond the header", Format::kCsv, true, {"6"}, {}, ColumnError::kBeyondHeader, {}, {},
       "beyond the header's 5 columns; the header has \"id\""},
      {"zero", Format::kCsv, false, {"0"}, {}, ColumnError::kBadNumber, {}, {}, "from 1"},
      {"too large a number", Format::kCsv, false, {"99999999999999999999"}, {},
       ColumnError::kBadNumber, {}, {}, ""},
      {"any number without a header", Format::kCsv, false, {"40"}, {}, ColumnError::kNone, {39},
       {}, ""},
      {"a name without a header", Format::kCsv, false, {"address"}, {},
       ColumnError::kNameWithoutHeader, {}, {}, "without a header"},
      {"the same column twice", Format::kCsv, true, {"address", "3"}, {},
       ColumnError::kDuplicate, {}, {}, "column 3 is chosen twice"},
      {"no columns", Format::kCsv, true, {}, {}, ColumnError::kNoColumns, {}, {}, ""},
      {"one added name for two columns", Format::kCsv, true, {"1", "2"}, {"x"},
       ColumnError::kAddedNameCount, {}, {}, ""},
      {"TSV name with a tab", Format::kTsv, true, {"1"}, {"a\tb"}, ColumnError::kBadAddedName,
       {}, {}, ""},
      {"TSV name with a line break", Format::kTsv, true, {"1"}, {"a\r"},
       ColumnError::kBadAddedName, {}, {}, ""},
      {"CSV name with a tab is fine", Format::kCsv, true, {"1"}, {"a\tb"}, ColumnError::kNone,
       {0}, {"a\tb"}, ""},
      {"a list of numbers", Format::kCsv, true, {"3,1"}, {}, ColumnError::kNone, {0, 2}, {}, ""},
      {"a list of names and numbers", Format::kCsv, true, {"address,1"}, {}, ColumnError::kNone,
       {0, 2}, {}, ""},
      {"a range", Format::kCsv, true, {"2-4"}, {}, ColumnError::kNone, {1, 2, 3}, {}, ""},
      {"a range without a header", Format::kCsv, false, {"7-8"}, {}, ColumnError::kNone, {6, 7},
       {}, ""},
      {"added names follow a range column by column", Format::kCsv, true, {"3", "1-2"},
       {"C", "A", "B"}, ColumnError::kNone, {0, 1, 2}, {"A", "B", "C"}, ""},
      {"one added name for a range of two", Format::kCsv, true, {"1-2"}, {"x"},
       ColumnError::kAddedNameCount, {}, {}, "1 added names for 2 columns"},
      {"a range backwards", Format::kCsv, true, {"3-2"}, {}, ColumnError::kBadNumber, {}, {},
       "runs backwards; write 2-3"},
      {"a range beyond the header", Format::kCsv, true, {"4-6"}, {}, ColumnError::kBeyondHeader,
       {}, {}, "column 6 is beyond"},
      {"a huge range without a header", Format::kCsv, false, {"1-99999999999"}, {},
       ColumnError::kBadNumber, {}, {}, "spans more than"},
      {"ranges that overlap", Format::kCsv, true, {"1-3", "3"}, {}, ColumnError::kDuplicate, {},
       {}, "column 3 is chosen twice"},
      {"an empty item", Format::kCsv, true, {"1,,2"}, {}, ColumnError::kBadList, {}, {},
       "'\"a,b\"'"},
      {"a quote never closed", Format::kCsv, true, {"\"id"}, {}, ColumnError::kBadList, {}, {},
       ""},
      {"a quoted item is a name, never a number", Format::kCsv, true, {"\"3\""}, {},
       ColumnError::kUnknownName, {}, {}, "no column named \"3\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A null header stands for a file without one. Numbers then have no upper limit from a header,
    // and names cannot be looked up.
    const ColumnsResult result =
        ResolveColumns(c.format, c.has_header ? &header : nullptr, c.requests, c.added);
    EXPECT_EQ(result.error, c.error) << result.message;
    EXPECT_EQ(result.ok(), c.error == ColumnError::kNone);
    if (result.ok()) {
      EXPECT_EQ(result.columns.indices, c.indices);
      EXPECT_EQ(result.columns.added_names, c.added_out);
    } else {
      EXPECT_FALSE(result.message.empty());
      // Only a part of the message is compared, so its wording can change around the part that a
      // user needs.
      EXPECT_NE(result.message.find(c.message_part), std::string::npos) << result.message;
    }
  }
}

// Names holding commas and names shown decoded: what a header with such
// names asks of the list syntax.
TEST(ColumnsTest, ListsMeetNamesWithCommasAndShownNames) {
  // The raw names stand for another encoding; the shown ones are what the
  // user types and reads.
  const Header header{{"a,b", "\xA6\x61", "c-d", "5-6", "say \"hi\""}, 0, 0, false};
  // Matches the header's names by position: the second raw name is two Big5 bytes and its shown
  // form is UTF-8. A request may match either form.
  const std::vector<std::string> shown = {"a,b", "地", "c-d", "5-6", "say \"hi\""};
  struct Case {
    const char* name;
    std::vector<std::string> requests;
    std::vector<std::size_t> indices;
    std::string message_part;
  };
  // The whole request is tried as a name before it is read as a list or a range, so a,b finds
  // column 1 and 5-6 finds column 4. Inside a list, a name with a comma needs quotes: `"a,b",2` is
  // the indices 0 and 1.
  const Case cases[] = {
      {"a whole request that is a name keeps its comma", {"a,b"}, {0}, ""},
      {"a quoted name in a list", {"\"a,b\",2"}, {0, 1}, ""},
      {"doubled quotes in a quoted name", {"1,\"say \"\"hi\"\"\""}, {0, 4}, ""},
      {"a shown name", {"地"}, {1}, ""},
      {"the raw bytes still match", {"\xA6\x61"}, {1}, ""},
      {"a name with a dash is no range", {"c-d"}, {2}, ""},
      {"a name that looks like a range wins", {"5-6"}, {3}, ""},
      {"messages quote the shown names", {"x"}, {},
       "the header has \"a,b\", \"地\", \"c-d\", \"5-6\", \"say \"hi\"\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ColumnsResult result = ResolveColumns(Format::kCsv, &header, c.requests, {}, shown);
    // In this table an empty `message_part` marks the cases that must succeed.
    if (c.message_part.empty()) {
      ASSERT_TRUE(result.ok()) << result.message;
      EXPECT_EQ(result.columns.indices, c.indices);
    } else {
      EXPECT_NE(result.message.find(c.message_part), std::string::npos) << result.message;
      // The byte A6 occurs in the raw name but not in the UTF-8 form of 地, which is E5 9C B0, so
      // finding it would mean that undecoded bytes got into the message.
      EXPECT_EQ(result.message.find('\xA6'), std::string::npos) << result.message;
    }
  }
}

TEST(BoundariesTest, FindsRecordEndsOutsideQuotes) {
  // `expected` is the offset just past the last record end in `bytes`, or npos when there is none.
  // `in_quotes` is the state once all bytes are read.
  struct Case {
    const char* name;
    Format format;
    std::string bytes;
    std::size_t expected;
    bool in_quotes;
  };
  // In the first case the line feed at offset 4 is inside quotes; the ones at 7 and 9 end records,
  // and the last of them gives 10. Only a complete mark at the start is passed over: after two of
  // its three bytes the quote is in the middle of a field, so the line feed at 3 ends the record.
  const Case cases[] = {
      {"LF inside quotes is no end", Format::kCsv, "a,\"x\ny\"\nb\n", 10, false},
      {"still open", Format::kCsv, "a,\"x\ny", npos, true},
      {"a quote inside a field is data", Format::kCsv, "a\"b\nc", 4, false},
      {"text after a closing quote", Format::kCsv, "\"a\"b\"\nc", 6, false},
      {"doubled quotes stay inside", Format::kCsv, "\"a\"\"\n\"\n", 7, false},
      {"a quote after the mark opens a field", Format::kCsv, "\xEF\xBB\xBF\"\n", npos, true},
      {"half a mark is data", Format::kCsv, "\xEF\xBB\"\n", 4, false},
      {"CRLF", Format::kCsv, "a\r\nb\r\n", 6, false},
      {"TSV quotes are data", Format::kTsv, "\"a\n\"b", 3, false},
      {"a quote after a semicolon opens a field", Format::Csv(';'), "a;\"\n\"\n", 6, false},
      {"a quote after a comma is data with semicolons", Format::Csv(';'), "a,\"\nb", 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordBoundaries boundaries(c.format);
    EXPECT_EQ(boundaries.Feed(c.bytes), c.expected);
    EXPECT_EQ(boundaries.in_quotes(), c.in_quotes);
  }
}

// Random tables made of the bytes that matter, cut into random pieces: the
// record ends and the final quote state never depend on the pieces, and they
// agree with the records TransformBlock reads.
TEST(BoundariesTest, SameCutsForEveryChunkingAndAgreeWithTheReader) {
  std::mt19937 random(20261218);
  // The three bytes of the mark are drawn one at a time, so broken marks and marks in the middle
  // of a table turn up as well as whole ones.
  const char alphabet[] = {'"', '"', ',', '\n', '\r', '\t', 'a', '\xEF', '\xBB', '\xBF'};
  for (int round = 0; round < 3000; ++round) {
    // The third format quotes but separates with tabs. It differs from TSV only in its quoting,
    // which keeps the two rules apart.
    const Format format =
        round % 3 == 0 ? Format::kTsv : round % 3 == 1 ? Format::kCsv : Format::Csv('\t');
    std::string input;
    // Every fifth table starts with a full mark. Since 3 and 5 share no factor, each of the three
    // formats gets such tables.
    if (round % 5 == 0) input = "\xEF\xBB\xBF";
    for (int n = std::uniform_int_distribution<int>(0, 40)(random); n > 0; --n) {
      input += alphabet[std::uniform_int_distribution<std::size_t>(0, sizeof alphabet - 1)(random)];
    }
    SCOPED_TRACE(testing::PrintToString(input));
    // Byte by byte: every record end, and the state after each byte.
    std::vector<std::size_t> ends;
    std::vector<RecordBoundaries::State> states;
    RecordBoundaries bytewise(format);
    for (std::size_t i = 0; i < input.size(); ++i) {
      // With one byte per call any cut returned must lie right after that byte. The list is
      // therefore ascending, and the searches below depend on that when they keep the last match.
      if (bytewise.Feed(std::string_view(input).substr(i, 1)) != npos) ends.push_back(i + 1);
      states.push_back(bytewise.state());
    }
    // Started right after a '\n' in the state read up to there, which is
    // one of two, a reader finds the same ends in the rest.
    for (std::size_t i = 0; i < input.size(); ++i) {
      if (input[i] != '\n') continue;
      // For a quoting format, a line feed is either data in a quoted field or the end of a record.
      // The state after it is therefore one of these two, whatever came before, so a reader can
      // start there with only two guesses to try.
      ASSERT_TRUE(!format.quoting() || states[i] == RecordBoundaries::State::kFieldStart ||
                  states[i] == RecordBoundaries::State::kQuoted)
          << "after the '\\n' at " << i;
      RecordBoundaries rest(format, states[i]);
      std::size_t expected = npos;
      for (std::size_t end : ends) {
        // Ends are offsets into the whole input and the reader started at `i + 1`, so that is
        // subtracted. The last match wins because Feed reports the last end.
        if (end > i + 1) expected = end - (i + 1);
      }
      ASSERT_EQ(rest.Feed(std::string_view(input).substr(i + 1)), expected) << "from " << i + 1;
      EXPECT_EQ(rest.state(), bytewise.state());
    }
    RecordBoundaries whole(format);
    const std::size_t whole_cut = whole.Feed(input);
    EXPECT_EQ(whole_cut, ends.empty() ? npos : ends.back());
    EXPECT_EQ(whole.state(), bytewise.state());
    // Random pieces: each cut is the last end within its piece.
    RecordBoundaries pieces(format);
    for (std::size_t at = 0; at < input.size();) {
      const std::size_t size = std::uniform_int_distribution<std::size_t>(1, 8)(random);
      // substr clips at the end of the input, so the last piece may be shorter than `size`. The
      // steps below use the real length of the piece.
      const std::string_view piece = std::string_view(input).substr(at, size);
      std::size_t expected = npos;
      for (std::size_t end : ends) {
        // An end exactly at `at` was already reported with the piece before, whereas one at the
        // end of this piece belongs to it. That is why the lower bound is exclusive and the upper
        // inclusive.
        if (end > at && end <= at + piece.size()) expected = end - at;
      }
      ASSERT_EQ(pieces.Feed(piece), expected) << "piece at " << at;
      at += piece.size();
    }
    EXPECT_EQ(pieces.state(), whole.state());

    // The reader sees one record per end, plus a tail; an open quote at the
    // end is the one the boundaries report.
    const std::size_t bom = BomLength(input);
    std::string out;
    const BlockReport report = TransformBlock(format, std::string_view(input).substr(bom),
                                              {{0, 1}, {}}, Identity, out);
    // Bytes after the last end form one more record, finished or not. With no end at all, anything
    // beyond the mark does; the mark alone makes no record.
    const bool tail = ends.empty() ? input.size() > bom : ends.back() < input.size();
    EXPECT_EQ(report.records, ends.size() + (tail ? 1 : 0));
    EXPECT_EQ(report.open_quote, whole.in_quotes());
    EXPECT_EQ(out, input.substr(bom));
  }
}

// The two readings of tokenizer.h on random tables made of the bytes that
// shape a table and a few characters around them, long enough for quoted
// fields to run across windows of 64 bytes, cut into blocks and pieces at
// random places: the same bytes, reports and states come out of both.
using internal::Tokenizer;

// Uses EXPECT so that all differing members show up at once. It does not stop its caller; a loop
// that should end at the first difference has to check for failures itself.
void ExpectSameReport(const BlockReport& a, const BlockReport& b) {
  EXPECT_EQ(a.records, b.records);
  EXPECT_EQ(a.newlines, b.newlines);
  EXPECT_EQ(a.short_rows, b.short_rows);
  EXPECT_EQ(a.first_short_line, b.first_short_line);
  EXPECT_EQ(a.first_short_fields, b.first_short_fields);
  EXPECT_EQ(a.first_short_missing_column, b.first_short_missing_column);
  EXPECT_EQ(a.open_quote, b.open_quote);
  EXPECT_EQ(a.open_quote_line, b.open_quote_line);
  EXPECT_EQ(a.kept_fields, b.kept_fields);
  EXPECT_EQ(a.first_kept_line, b.first_kept_line);
}

// Builds a table from up to `max_pieces` pieces instead of single bytes, so that CRLFs, doubled
// quotes and multi-byte characters come out whole and often. The run of eight `a` stretches fields
// towards a window's length. One table in eight or so starts with a mark, and one may also turn up
// anywhere inside.
std::string RandomTable(std::mt19937& random, std::size_t max_pieces) {
  static const std::string_view kPieces[] = {
      "\"", "\"", "\"\"", ",", ";", "\t", "\r", "\n", "\r\n", "a", "aaaaaaaa",
      "\xA4\x54",  // Big5 三
      "三",        // UTF-8
      "\xEF\xBB\xBF"};
  std::string table;
  if (random() % 8 == 0) table = "\xEF\xBB\xBF";
  const std::size_t pieces = std::uniform_int_distribution<std::size_t>(0, max_pieces)(random);
  for (std::size_t k = 0; k < pieces; ++k) table += kPieces[random() % std::size(kPieces)];
  return table;
}

// Random cuts of [0, size): each piece 1 to `longest` bytes, sometimes
// longer than a window.
std::vector<std::size_t> RandomCuts(std::mt19937& random, std::size_t size) {
  // Half of the tables or so are cut into pieces of at most 8 bytes, the others into pieces of up
  // to 200, which can span several windows of 64. The cuts ascend and the last equals `size`; a
  // size of 0 gives none.
  const std::size_t longest = random() % 2 ? 8 : 200;
  std::vector<std::size_t> cuts;
  for (std::size_t at = 0; at < size;) {
    at = std::min(size, at + std::uniform_int_distribution<std::size_t>(1, longest)(random));
    cuts.push_back(at);
  }
  return cuts;
}

// Changes what it converts, and now and then writes what a field cannot
// hold, so that refused values are read alike too.
void Rewrite(std::string_view content, std::string& out) {
  // A semicolon becomes a quote and a comma. In an unquoted comma-separated field the comma would
  // split the record, and in a quoted one the lone quote would end the quoting, so the value is
  // refused in both. The letter `a` becomes `A`, a change of the same length.
  for (char c : content) {
    if (c == 'a') {
      out += "A";
    } else if (c == ';') {
      out += "\",";
    } else {
      out += c;
    }
  }
}

TEST(TokenizerTest, BitmapReadsBlocksAsTheReferenceDoes) {
  std::mt19937 random(20261219);
  const Format formats[] = {Format::kCsv, Format::Csv(';'), Format::Csv('\t'), Format::kTsv};
  // The sets cover no column, conversion in place, added columns, and indices that many rows are
  // too short to hold.
  const std::vector<Columns> column_sets = {{{}, {}},      {{0}, {}},
                                            {{1}, {}},      {{0, 2}, {}},
                                            {{3}, {"new"}}, {{1, 4}, {"x", "y"}},
                                            {{7}, {}},      {{0}, {"only"}}};
  for (int round = 0; round < 4000; ++round) {
    const Format format = formats[round % std::size(formats)];
    const std::string input = RandomTable(random, round % 2 ? 40 : 240);
    const Columns& columns = column_sets[random() % column_sets.size()];
    SCOPED_TRACE(testing::PrintToString(input));
    std::size_t from = 0;
    // Blocks are cut anywhere here, not only at record ends. Each is read as if a record began at
    // its first byte, so both readers also meet blocks that start or stop inside a quoted field or
    // between CR and LF.
    for (std::size_t cut : RandomCuts(random, input.size())) {
      const std::string_view block = std::string_view(input).substr(from, cut - from);
      SCOPED_TRACE("block at " + std::to_string(from));
      std::string out[2];
      BlockReport report[2];
      for (int t = 0; t < 2; ++t) {
        // The output is not empty at the start, so both readings have to treat bytes already there
        // in the same way.
        out[t] = "kept";
        // This conversion takes a batch: it appends all results to one string and notes in `ends`
        // the size of that string after each, one entry per content. The list is cleared first,
        // because entries from an earlier batch would shift every result after them.
        report[t] = internal::TransformBlock(internal::kTokenizers[t], format, block, columns,
                                             [](std::span<const std::string_view> contents,
                                                std::string& o, std::vector<std::size_t>& ends) {
                                               ends.clear();
                                               for (std::string_view c : contents) {
                                                 Rewrite(c, o);
                                                 ends.push_back(o.size());
                                               }
                                             },
                                             out[t]);
      }
      ASSERT_EQ(out[1], out[0]);
      ExpectSameReport(report[1], report[0]);
      // ExpectSameReport does not abort, so the loop is left here after the first block whose
      // reports differ.
      if (testing::Test::HasFailure()) return;
      from = cut;
    }
  }
}

// Records whose quotes, CRs and separators fall on every byte of a window's
// edge, as random tables seldom place them.
TEST(TokenizerTest, BitmapReadsFieldsAcrossWindowEdges) {
  // Each record mixes cases that depend on a neighbouring byte: doubled quotes, a quote before a
  // separator, text after a closing quote, a CR before CRLF. Such pairs are the ones that a
  // window's edge can split.
  const std::string_view kRecords[] = {
      "\"q\"\r\n",  "\"a\"\"b\"\r\n", "x,\"y\"\r\n", "\"a\nb\",\"c\"\"\"\n", "\"a\"b\"c,d\n",
      "a\"b,\"c\"\r\r\n", "\"\",\"\"\r\n"};
  for (const Format format : {Format::kCsv, Format::kTsv}) {
    for (std::string_view record : kRecords) {
      // The padding moves the record on by one byte each time. With windows of 64 bytes its start
      // runs from offset 1 to 136, so each of its bytes crosses both the first and the second
      // edge. The closing "1,2" row shows whether the reader is back in step afterwards.
      for (std::size_t pad = 0; pad < 2 * internal::kWindow + 8; ++pad) {
        const std::string input = std::string(pad, 'a') + "," + std::string(record) + "1,2\n";
        SCOPED_TRACE(testing::PrintToString(input));
        for (const Columns& columns :
             {Columns{{0}, {}}, Columns{{1}, {}}, Columns{{0, 1}, {"n", "m"}}}) {
          std::string out[2];
          BlockReport report[2];
          for (int t = 0; t < 2; ++t) {
            report[t] = internal::TransformBlock(
                internal::kTokenizers[t], format, input, columns,
                [](std::span<const std::string_view> contents, std::string& o,
                   std::vector<std::size_t>& ends) {
                  ends.clear();
                  for (std::string_view c : contents) {
                    // The angle brackets mark where each content begins and ends, so an empty
                    // content is visible too and a byte moved from one field to the next changes
                    // the output.
                    o += '<';
                    o += c;
                    o += '>';
                    ends.push_back(o.size());
                  }
                },
                out[t]);
          }
          ASSERT_EQ(out[1], out[0]);
          ExpectSameReport(report[1], report[0]);
        }
      }
    }
  }
}

TEST(TokenizerTest, BitmapFindsTheRecordEndsOfTheReference) {
  std::mt19937 random(20261220);
  const Format formats[] = {Format::kCsv, Format::Csv(';'), Format::Csv('\t'), Format::kTsv};
  for (int round = 0; round < 4000; ++round) {
    const Format format = formats[round % std::size(formats)];
    const std::string input = RandomTable(random, round % 2 ? 40 : 240);
    SCOPED_TRACE(testing::PrintToString(input));
    // Each reader keeps its own state over the pieces. Comparing the states after every piece, and
    // not only the cuts, finds a difference before it leads to a wrong record end later on.
    RecordBoundaries scalar(format);
    RecordBoundaries bitmap(format);
    std::size_t from = 0;
    for (std::size_t cut : RandomCuts(random, input.size())) {
      const std::string_view piece = std::string_view(input).substr(from, cut - from);
      ASSERT_EQ(internal::Feed(Tokenizer::kBitmap, bitmap, piece),
                internal::Feed(Tokenizer::kScalar, scalar, piece))
          << "piece at " << from;
      ASSERT_EQ(bitmap.state(), scalar.state()) << "piece at " << from;
      from = cut;
    }
  }
}

// The library reads with the bitmap unless ADDRCONV_SCAN asks for the scalar
// paths; CTest runs these tests once more that way (records_tests_scalar),
// so that every test of the public functions also holds the reference.
TEST(TokenizerTest, DefaultFollowsTheScanPathAsked) {
  // An unset variable gives a null pointer, which has to be tested before the value is compared.
  // Past the skip below, a value that is set can only be "scalar".
  const char* forced = std::getenv("ADDRCONV_SCAN");
  if (forced != nullptr && std::string_view(forced) != "scalar") {
    GTEST_SKIP() << "ADDRCONV_SCAN=" << forced
                 << " names a vector path, which falls back to scalar only where the "
                    "processor has none";
  }
  EXPECT_EQ(internal::DefaultTokenizer(), forced ? Tokenizer::kScalar : Tokenizer::kBitmap);
}

// The masks of a window: the portable arithmetic, and SSE2 where the target
// has it, against a byte loop.
TEST(TokenizerTest, WindowMasksAreExact) {
  std::mt19937 random(64);
  // Besides the bytes searched for, these are values that arithmetic on several bytes at once
  // could confuse: zero, all bits set, the values on both sides of the sign bit, and A2, which is
  // the quote 22 with its top bit set and must not count as one.
  const char bytes[] = {'"', ',', ';', '\t', '\n', '\r', 'a', '\0', '\x80', '\xFF', '\x7F',
                        '\xA2'};
  for (int round = 0; round < 2000; ++round) {
    char window[internal::kWindow];
    for (char& c : window) c = bytes[random() % std::size(bytes)];
    const char separator = round % 2 ? ',' : '\t';
    internal::WindowMasks expected;
    for (std::size_t i = 0; i < internal::kWindow; ++i) {
      // Bit i stands for byte i, the first byte being the lowest bit. The value is widened to 64
      // bits before the shift because i goes up to 63, and shifting an int that far is undefined.
      expected.quotes |= std::uint64_t{window[i] == '"'} << i;
      expected.separators |= std::uint64_t{window[i] == separator} << i;
      expected.newlines |= std::uint64_t{window[i] == '\n'} << i;
    }
    const internal::WindowMasks portable = internal::ClassifyPortable(window, separator, true);
    ASSERT_EQ(portable.quotes, expected.quotes);
    ASSERT_EQ(portable.separators, expected.separators);
    ASSERT_EQ(portable.newlines, expected.newlines);
#if defined(__SSE2__)
    const internal::WindowMasks sse2 = internal::ClassifySse2(window, separator, true);
    ASSERT_EQ(sse2.quotes, expected.quotes);
    ASSERT_EQ(sse2.separators, expected.separators);
    ASSERT_EQ(sse2.newlines, expected.newlines);
#endif
  }
#if !defined(__SSE2__)
  GTEST_SKIP() << "this target has no SSE2; only the portable masks were checked";
#endif
}

}  // namespace
// A block of more chosen fields than are noted at once is taken a stretch
// of records at a time: the same bytes and report as the same table cut
// into blocks far smaller than that, with and without an added column.
TEST(TransformTest, ManyFieldsInOneBlockAsInSmallBlocks) {
  std::mt19937 random(7);
  // The rows are chosen so that columns 1 and 3 meet each path: `三` alone is a short row, the
  // unquoted `;` in the fourth row turns into a value that its field cannot hold, and the second
  // row has a line feed inside quotes, so that lines and records are counted apart.
  static const std::string_view kRows[] = {
      "三,a;,五\n", "\"五\n三\",x,a\n", "三\n", ";,三,\"a\"\r\n", ",,\n", "a,\"三;\",五\n"};
  std::string table = "h1,h2,h3\n";
  for (int k = 0; k < 30'000; ++k) table += kRows[random() % std::size(kRows)];
  // The last record never closes its quote, so both runs must copy it as it is, although its first
  // column holds a 三 that would otherwise be converted.
  table += "三,\"open";
  // Chains the two conversions through a string of its own, since the second needs the complete
  // result of the first as its input.
  const ConvertField rewrite = [](std::string_view content, std::string& out) {
    std::string faked;
    FakeConvert(content, faked);
    Rewrite(faked, out);
  };
  for (const std::vector<std::string>& added : {std::vector<std::string>{}, {"n1", "n3"}}) {
    SCOPED_TRACE(added.size());
    const Result whole = Transform(Format::kCsv, table, {"1", "3"}, added, true, rewrite);
    // Blocks end at the last record end found in each 512-byte piece, so none holds more than a
    // few hundred bytes of these short rows.
    const Result cut = Transform(Format::kCsv, table, {"1", "3"}, added, true, rewrite, 512);
    EXPECT_EQ(whole.out, cut.out);
    ExpectSameReport(whole.report, cut.report);
    // These make sure that the table really produced refused values, short rows and an open quote;
    // two reports that were both empty would agree as well.
    EXPECT_GT(whole.report.kept_fields, 0u);
    EXPECT_GT(whole.report.short_rows, 0u);
    EXPECT_TRUE(whole.report.open_quote);
  }
}

}  // namespace addrconv::records
