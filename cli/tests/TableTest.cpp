// CSV and TSV through the addrconv binary: only the chosen fields change,
// every other byte comes back as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "RunCli.h"
#include "RunProgram.h"
#include "TestFiles.h"
#include "TestText.h"
#include "addrconv/converter.h"
#include "addrconv/records.h"
#include "addrconv/tables.h"

namespace addrconv {
namespace {

using testing::ProgramResult;
using testing::RunProgram;
using testing::ToBig5;

struct TableCase {
  std::string name;
  std::vector<std::string> args;
  std::string in;
  std::string out;
  std::string err = {};
  int status = 0;
};

std::vector<TableCase> TableCases() {
  const std::string bom = "\xEF\xBB\xBF";
  const std::string try_help = "Try 'addrconv --help' for more information.\n";
  return {
      {"QuotedAddressWithAComma",
       {"--csv", "-c", "address"},
       "id,address,phone\n1,\"台北市, 四段五樓\",02-二三\n",
       "id,address,phone\n1,\"台北市, 4段5F\",02-二三\n"},
      {"QuotedFieldHoldingCrLf",
       {"--csv", "-c", "2"},
       "id,address\r\n1,\"三段\r\n十二號\"\r\n2,四樓\r\n",
       "id,address\r\n1,\"3段\r\n12號\"\r\n2,4F\r\n"},
      {"DoubledQuotesStay",
       {"--csv", "-c", "address"},
       "address,note\n\"五樓 \"\"後棟\"\"\",\"四\"\"\"\n",
       "address,note\n\"5F \"\"後棟\"\"\",\"四\"\"\"\n"},
      {"ByteOrderMarkKeptAndNotInTheName",
       {"--csv", "-c", "地址"},
       bom + "地址,電話\r\n四段,二三\r\n",
       bom + "地址,電話\r\n4段,二三\r\n"},
      {"Big5Table",
       {"--csv", "-e", "big5", "-c", ToBig5("地址")},
       ToBig5("編號,地址\n一,\"十二樓\"\n"),
       ToBig5("編號,地址\n一,\"12F\"\n")},
      // In Big5 the bytes of a UTF-8 byte-order mark begin 嚜 and 縣: the
      // first record, or the first name, starts with them.
      {"Big5TableStartingLikeAByteOrderMark",
       {"--csv", "-e", "big5", "--no-header", "-c", "1"},
       ToBig5("嚜縣十二樓,五號\n"),
       ToBig5("嚜縣12F,五號\n")},
      {"Big5HeaderStartingLikeAByteOrderMark",
       {"--csv", "-e", "big5", "-c", "嚜縣", "--add-column", "新"},
       ToBig5("嚜縣,地址\n十二樓,x\n"),
       ToBig5("嚜縣,新,地址\n十二樓,12F,x\n")},
      {"Tsv",
       {"--tsv", "-c", "address"},
       "id\taddress\tnote\n\"1\"\t\"四段\t五\n",
       "id\taddress\tnote\n\"1\"\t\"4段\t五\n"},
      {"ColumnByNumber", {"--csv", "-c", "3"}, "a,b,c\n一,二,三號\n", "a,b,c\n一,二,3號\n"},
      {"SeveralColumns",
       {"--csv", "-c", "home", "-c", "1"},
       "work,name,home\n五樓,王二,六樓\n",
       "work,name,home\n5F,王二,6F\n"},
      {"AddColumn",
       {"--csv", "-c", "address", "--add-column", "clean"},
       "id,address\n1,四段\n2,\"五樓\"\n",
       "id,address,clean\n1,四段,4段\n2,\"五樓\",\"5F\"\n"},
      {"AddColumnNameThatNeedsQuotes",
       {"--csv", "-c", "address", "--add-column", "clean, \"ascii\""},
       "address\n四段\n",
       "address,\"clean, \"\"ascii\"\"\"\n四段,4段\n"},
      {"AddColumnInTsv",
       {"--tsv", "-c", "2", "--add-column", "淨"},
       "id\taddress\n1\t四段\n",
       "id\taddress\t淨\n1\t四段\t4段\n"},
      {"NoHeader", {"--csv", "--no-header", "-c", "2"}, "1,四段\n2,五樓\n", "1,4段\n2,5F\n"},
      // A byte-order mark is no part of the first field, with a header row
      // or without one.
      {"NoHeaderAfterAByteOrderMark",
       {"--csv", "--no-header", "-c", "2"},
       bom + "\"台北市,五號\",六號\n",
       bom + "\"台北市,五號\",6號\n"},
      {"NoHeaderAfterAByteOrderMarkInTsv",
       {"--tsv", "--no-header", "-c", "1"},
       bom + "五號\t六號\n七號\t八號\n",
       bom + "5號\t六號\n7號\t八號\n"},
      // Two exports joined with cat: the second's mark begins a record, as
      // data, and its first field converts all the same.
      {"ExportsJoinedKeepTheSecondByteOrderMarkAsData",
       {"--csv", "--no-header", "-c", "1", "--stats"},
       bom + "五號,1\r\n" + bom + "六號,2\r\n",
       bom + "5號,1\r\n" + bom + "6號,2\r\n",
       "addrconv: 2 lines, 2 changed (column 1: 2), 2 replacements, 0 malformed bytes, encoding "
       "UTF-8\n"},
      {"ExportsJoinedAddingAColumn",
       {"--tsv", "--no-header", "-c", "1", "--add-column", "new"},
       bom + "五號\t1\n" + bom + "六號\t2\n",
       bom + "五號\t5號\t1\n" + bom + "六號\t" + bom + "6號\t2\n"},
      {"RaggedRowsCopiedAndReportedOnce",
       {"--csv", "-c", "3"},
       "a,b,c\n1,2,三號\n1,2\n\n4\n5,6,七號\n",
       "a,b,c\n1,2,3號\n1,2\n\n4\n5,6,7號\n",
       "addrconv: <stdin>:3: row has 2 fields, column 3 is missing; rows like it are copied "
       "unchanged\n"},
      // A new column still lines up where a row ends before a later chosen
      // one: the fields after it stay under their names.
      {"AddedColumnsOnARowShortOfALaterOne",
       {"--csv", "-c", "2,4", "--add-column", "X", "--add-column", "Y", "--stats"},
       "a,b,c,d\r\n1,四號,三,五號\r\n2,六號,七\r\n3\r\n\r\n",
       "a,b,X,c,d,Y\r\n1,四號,4號,三,五號,5號\r\n2,六號,6號,七\r\n3\r\n\r\n",
       "addrconv: <stdin>:3: row has 3 fields, column 4 is missing; rows like it get new fields "
       "only after the chosen columns they hold\n"
       "addrconv: 5 lines, 3 changed (column 2 b: 2, column 4 d: 1), 3 replacements, 0 "
       "malformed bytes, encoding UTF-8\n"},
      {"HeaderNameNotFound",
       {"--csv", "-c", "addr"},
       "id,name,address\n1,2,三\n",
       "",
       "addrconv: <stdin>: no column named \"addr\"; the header has \"id\", \"name\", "
       "\"address\"\n",
       2},
      // A header misread, by encoding or separator: the message says how
      // to read it.
      {"Big5HeaderReadAsUtf8",
       {"--csv", "-c", "地址"},
       ToBig5("編號,地址\n一,二\n"),
       "",
       "addrconv: <stdin>: no column named \"地址\"; the header has \"" + ToBig5("編號") +
           "\", \"" + ToBig5("地址") + "\"; the header is valid Big5, try --encoding=big5\n",
       2},
      // C3 A9, é in UTF-8, is 矇 in Big5.
      {"Utf8HeaderReadAsBig5",
       {"--csv", "-e", "big5", "-c", "地址"},
       "café,x\n一,二\n",
       "",
       "addrconv: <stdin>: no column named \"地址\"; the header has \"caf矇\", \"x\"; the "
       "header is valid UTF-8, try --encoding=utf-8\n",
       2},
      // Its CR is data, since a zero byte parts it from the LF.
      {"Utf16HeaderWithoutAuto",
       {"--csv", "-c", "id"},
       testing::Utf16Bom() + testing::ToUtf16("id\r\n"),
       "",
       "addrconv: <stdin>: no column named \"id\"; the header has \"" + testing::Utf16Bom() +
           "i\\x00d\\x00\\r\\x00\"; the input is UTF-16, try --encoding=auto\n",
       2},
      // Line ends of CR alone (old Mac Excel) make the table one record:
      // its names are shown with their controls written out, on one line.
      {"CrOnlyLineEndsInTheMessage",
       {"--csv", "-c", "addr"},
       "id,address\r1,\x1b[2J\r",
       "",
       "addrconv: <stdin>: no column named \"addr\"; the header has \"id\", "
       "\"address\\r1\", \"\\x1b[2J\\r\"\n",
       2},
      {"ControlsOfAColumnNameInTheStats",
       {"--csv", "-c", "2", "--stats"},
       "id,\"addr\r\n\"\n1,四樓\n",
       "id,\"addr\r\n\"\n1,4F\n",
       "addrconv: 3 lines, 1 changed (column 2 addr\\r\\n: 1), 2 replacements, 0 malformed "
       "bytes, encoding UTF-8\n"},
      {"CsvReadAsTsv",
       {"--tsv", "-c", "addr"},
       "id,addr\n1,二\n",
       "",
       "addrconv: <stdin>: no column named \"addr\"; the header has \"id,addr\"; the header "
       "holds commas, try --csv\n",
       2},
      {"TsvReadAsCsvByNumber",
       {"--csv", "-c", "2"},
       "id\taddr\n1\t二\n",
       "",
       "addrconv: <stdin>: column 2 is beyond the header's 1 columns; the header has "
       "\"id\\taddr\"; the header holds tabs, try --tsv\n",
       2},
      {"SemicolonsReadAsCommas",
       {"--csv", "-c", "addr"},
       "id;addr\n1;二\n",
       "",
       "addrconv: <stdin>: no column named \"addr\"; the header has \"id;addr\"; the header "
       "holds ';', try -d ';'\n",
       2},
      {"PipesReadAsTabs",
       {"--tsv", "-c", "addr"},
       "id|addr\n1|二\n",
       "",
       "addrconv: <stdin>: no column named \"addr\"; the header has \"id|addr\"; the header "
       "holds '|', try --csv -d '|'\n",
       2},
      {"UnterminatedQuote",
       {"--csv", "-c", "2"},
       "id,address\n1,四段\n2,\"五樓\n3,六\n",
       "id,address\n1,4段\n2,\"五樓\n3,六\n",
       "addrconv: <stdin>:3: quoted field not closed at the end of the input; its record is "
       "copied unchanged\n",
       1},
      // The record left open is copied, so none of its numbers count; nor
      // do those of a short row.
      {"UnterminatedQuoteCountsNoReplacements",
       {"--csv", "-c", "2", "--stats"},
       "id,address\n1,四段\n9\n2,\"五樓\n3,\"\"六\n",
       "id,address\n1,4段\n9\n2,\"五樓\n3,\"\"六\n",
       "addrconv: <stdin>:3: row has 1 field, column 2 is missing; rows like it are copied "
       "unchanged\n"
       "addrconv: <stdin>:4: quoted field not closed at the end of the input; its record is "
       "copied unchanged\n"
       "addrconv: 5 lines, 1 changed (column 2 address: 1), 1 replacement, 0 malformed bytes, "
       "encoding UTF-8\n",
       1},
      {"UnterminatedQuoteInAHeaderThatIsTheWholeInput",
       {"--csv", "-c", "1", "--add-column", "N"},
       "a,\"b\n",
       "a,\"b\n",
       "addrconv: <stdin>:1: quoted field not closed at the end of the input; its record is "
       "copied unchanged\n",
       1},
      {"LastLineWithoutTerminator",
       {"--csv", "-c", "2"},
       "id,address\r\n1,四段",
       "id,address\r\n1,4段"},
      {"EmptyInput", {"--csv", "-c", "address"}, "", ""},
      // An empty table saved as UTF-8 with a byte-order mark holds the mark
      // alone: as empty as an empty input, whatever its columns.
      {"ByteOrderMarkAlone", {"--csv", "-c", "address"}, bom, bom},
      {"ByteOrderMarkAloneAddingAColumn",
       {"--tsv", "-e", "auto", "-c", "address", "--add-column", "new", "--stats"},
       bom,
       bom,
       "addrconv: 1 line, 0 changed, 0 replacements, 0 malformed bytes, encoding UTF-8 with BOM "
       "(detected)\n"},
      {"KeepFrontPerField",
       {"--csv", "-k", "-c", "address"},
       "address,n\n五福三路四段,五\n",
       "address,n\n五福三路4段,五\n"},
      {"TracePerField",
       {"--csv", "-t", "-c", "2"},
       "id,address\n一,四樓\n",
       "id,address\n一,4F\n",
       "四樓\n\n四->樓\n樓->\n"},
      {"InvalidBytesWarnedAsForLines",
       {"--csv", "-c", "2"},
       "id,address\n1,五\xFF\n",
       "id,address\n1,5\xFF\n",
       "addrconv: <stdin>:2: invalid UTF-8 (byte 0xFF at column 6); such bytes are copied "
       "unconverted\n"},
      // --stats per column, and -e auto on tables. A short row is copied,
      // so none of its fields changed.
      {"StatsPerColumn",
       {"--csv", "-c", "address", "-c", "3", "-c", "4", "--stats"},
       "id,address,note,x\n1,四段,五樓,路\n2,路,\"六,號\"\n3,\"十\n二樓\",路,路\n",
       "id,address,note,x\n1,4段,5F,路\n2,路,\"六,號\"\n3,\"1\n2F\",路,路\n",
       "addrconv: <stdin>:3: row has 3 fields, column 4 is missing; rows like it are copied "
       "unchanged\n"
       "addrconv: 5 lines, 3 changed (column 2 address: 2, column 3 note: 1, column 4 x: 0), 6 "
       "replacements, 0 malformed bytes, encoding UTF-8\n"},
      {"StatsJsonWithAddedColumns",
       {"--tsv", "-c", "2", "--add-column", "new", "--stats=json"},
       "id\taddress\n1\t五樓\n2\t路\n",
       "id\taddress\tnew\n1\t五樓\t5F\n2\t路\t路\n",
       "{\"lines\":3,\"changed\":1,\"replacements\":2,\"malformed_bytes\":0,\"inputs\":[{\"name\":"
       "\"<stdin>\",\"encoding\":\"UTF-8\",\"detected\":false,\"lines\":3,\"changed\":1,"
       "\"replacements\":2,\"malformed_bytes\":0,\"columns\":[{\"column\":2,\"name\":\"address\",\"changed\":1}]}]}\n"},
      {"AutoBig5Table",
       {"--csv", "-e", "auto", "-c", "2", "--stats"},
       ToBig5("編號,地址\n一,\"十二樓\"\n"),
       ToBig5("編號,地址\n一,\"12F\"\n"),
       "addrconv: 2 lines, 1 changed (column 2 地址: 1), 3 replacements, 0 malformed bytes, "
       "encoding Big5 (detected)\n"},
      // Excel's "Unicode text": UTF-16LE with its mark, tab-separated.
      {"AutoUtf16Tsv",
       {"--tsv", "-e", "auto", "-c", "地址"},
       testing::Utf16Bom() + testing::ToUtf16("編號\t地址\r\n1\t十二樓\r\n"),
       testing::Utf16Bom() + testing::ToUtf16("編號\t地址\r\n1\t12F\r\n")},
      {"ColumnWithoutCsv",
       {"-c", "2"},
       "",
       "",
       "addrconv: --column, --add-column and --no-header need --csv or --tsv\n" + try_help,
       2},
      {"CsvWithoutColumn",
       {"--csv"},
       "",
       "",
       "addrconv: --csv needs a column to convert: -c NAME or -c NUMBER\n" + try_help,
       2},
      {"AddColumnPerColumn",
       {"--csv", "-c", "1", "-c", "2", "--add-column", "x"},
       "",
       "",
       "addrconv: give one --add-column NAME for each -c COLUMN\n" + try_help,
       2},

      // A Big5 table's header, named in UTF-8 as a terminal types it.
      {"Big5HeaderNamedInUtf8",
       {"--csv", "-e", "big5", "-c", "地址"},
       ToBig5("編號,地址\n一,\"十二樓\"\n"),
       ToBig5("編號,地址\n一,\"12F\"\n")},
      {"Big5HeaderListOfUtf8Names",
       {"--csv", "-e", "big5", "-c", "地址,備註"},
       ToBig5("編號,地址,備註\n一,十二樓,五號\n"),
       ToBig5("編號,地址,備註\n一,12F,5號\n")},
      {"Big5AddedNameWrittenInBig5",
       {"--csv", "-e", "big5", "-c", "地址", "--add-column", "新地址"},
       ToBig5("編號,地址\n一,十二樓\n"),
       ToBig5("編號,地址,新地址\n一,十二樓,12F\n")},
      {"Big5AddedNameInBig5AlreadyKept",
       {"--tsv", "-e", "big5", "-c", "2", "--add-column", ToBig5("新")},
       ToBig5("編號\t地址\n一\t十二樓\n"),
       ToBig5("編號\t地址\t新\n一\t十二樓\t12F\n")},
      {"Big5UnknownNameListsTheHeaderDecoded",
       {"--csv", "-e", "big5", "-c", "電話"},
       ToBig5("編號,地址\n一,二\n"),
       "",
       "addrconv: <stdin>: no column named \"電話\"; the header has \"編號\", \"地址\"\n",
       2},
      {"Big5HeaderByteThatDecodesToNothingShownAsReplacement",
       {"--csv", "-e", "big5", "-c", "x"},
       std::string("\xFF") + ToBig5("號,地址\n一,二\n"),
       "",
       "addrconv: <stdin>: no column named \"x\"; the header has \"\uFFFD號\", \"地址\"\n",
       2},
      {"Big5AddedNameWithoutABig5Form",
       {"--csv", "-e", "big5", "-c", "1", "--add-column", "\U0001F600"},
       ToBig5("地址\n五樓\n"),
       "",
       "addrconv: <stdin>: added name \"\U0001F600\" cannot be written in Big5\n",
       2},

      // Column lists as csvkit and xsv take them.
      {"ColumnListOfNumbers",
       {"--csv", "-c", "3,1"},
       "a,b,c\n一,二,三\n",
       "a,b,c\n1,二,3\n"},
      {"ColumnRange", {"--csv", "-c", "2-3"}, "a,b,c\n一,二,三\n", "a,b,c\n一,2,3\n"},
      {"ColumnListOfNames",
       {"--csv", "-c", "地址,備註"},
       "id,地址,備註\n一,四樓,五樓\n",
       "id,地址,備註\n一,4F,5F\n"},
      {"RepeatedListsAndRangesTogether",
       {"--csv", "-c", "1", "-c", "3-4,e"},
       "a,b,c,d,e\n一,二,三,四,五\n",
       "a,b,c,d,e\n1,二,3,4,5\n"},
      {"QuotedNameHoldingAComma",
       {"--csv", "-c", "\"市, 區\",1"},
       "id,\"市, 區\"\n一,二\n",
       "id,\"市, 區\"\n1,2\n"},
      {"WholeNameHoldingACommaUnquoted",
       {"--csv", "-c", "市,區"},
       "id,\"市,區\"\n一,二\n",
       "id,\"市,區\"\n一,2\n"},
      {"AddedNamesFollowARange",
       {"--csv", "-c", "1-2", "--add-column", "A", "--add-column", "B"},
       "a,b\n一,二\n",
       "a,A,b,B\n一,1,二,2\n"},
      {"RangeBackwards",
       {"--csv", "-c", "3-2"},
       "a,b,c\n一,二,三\n",
       "",
       "addrconv: <stdin>: column range 3-2 runs backwards; write 2-3\n",
       2},
      {"ListWithAnEmptyItem",
       {"--csv", "-c", "1,"},
       "a,b\n一,二\n",
       "",
       "addrconv: <stdin>: column list \"1,\" has an empty item or an unclosed quote; write a "
       "name holding a comma in quotes: '\"a,b\"'\n",
       2},

      // Other separators for CSV.
      {"SemicolonDelimiter",
       {"--csv", "-d", ";", "-c", "addr"},
       "id;addr\n1,2;\"四段;五樓\"\n",
       "id;addr\n1,2;\"4段;5F\"\n"},
      {"PipeDelimiterWithAnAddedName",
       {"--csv", "--delimiter", "|", "-c", "2", "--add-column", "a|b"},
       "id|addr\r\n1|四樓\r\n",
       "id|addr|\"a|b\"\r\n1|四樓|4F\r\n"},
      {"TabDelimiterWrittenAsBackslashT",
       {"--csv", "-d", "\\t", "-c", "2"},
       "id\taddr\n1\t\"四\t樓\"\n",
       "id\taddr\n1\t\"4\tF\"\n"},
      {"SemicolonDelimiterInBig5",
       {"--csv", "-d", ";", "-e", "big5", "-c", "地址"},
       ToBig5("編號;地址\n一;十二樓\n"),
       ToBig5("編號;地址\n一;12F\n")},
      {"PipeDelimiterRefusedForBig5",
       {"--csv", "-d", "|", "-e", "big5", "-c", "1"},
       "",
       "",
       "addrconv: --delimiter '|' cannot separate Big5 text: it is also the second byte of Big5 "
       "characters; use ',', ';' or \\t\n" + try_help,
       2},
      {"DelimiterOfTwoCharacters",
       {"--csv", "-d", ";;", "-c", "1"},
       "",
       "",
       "addrconv: --delimiter takes one ASCII character other than '\"' and a line break, or "
       "\\t for a tab; not ';;'\n" + try_help,
       2},
      {"DelimiterWithoutCsv",
       {"-d", ";"},
       "",
       "",
       "addrconv: --delimiter is for --csv\n" + try_help,
       2},
      {"DelimiterWithTsv",
       {"--tsv", "-d", ";", "-c", "1"},
       "",
       "",
       "addrconv: --delimiter is for --csv; --tsv always uses tabs\n" + try_help,
       2},

      // The header's columns listed, as csvcut -n lists them.
      {"NamesListed",
       {"--csv", "-n"},
       bom + "id,\"地址, 全\",備註\r\n1,2,3\r\n",
       "  1: id\n  2: 地址, 全\n  3: 備註\n"},
      {"NamesListedFromBig5InUtf8",
       {"--tsv", "--names", "-e", "big5"},
       ToBig5("編號\t地址\n一\t二\n"),
       "  1: 編號\n  2: 地址\n"},
      // -e auto lists them in UTF-8 too, from the encoding it chose.
      {"NamesListedFromAutoBig5InUtf8",
       {"--csv", "-n", "-e", "auto"},
       ToBig5("編號,許功蓋地址\n一,二\n"),
       "  1: 編號\n  2: 許功蓋地址\n"},
      {"NamesListedFromAutoUtf16InUtf8",
       {"--tsv", "-n", "-e", "auto"},
       testing::Utf16Bom() + testing::ToUtf16("編號\t地址\r\n1\t十二樓\r\n"),
       "  1: 編號\n  2: 地址\n"},
      // 弋 is A4 7C in Big5: '|' would cut it in two.
      {"NamesOfAutoBig5WithAPipeDelimiter",
       {"--csv", "-d", "|", "-n", "-e", "auto"},
       ToBig5("編號|弋名\n一|二\n"),
       "",
       "addrconv: <stdin>: is Big5, which --delimiter '|' cannot separate: it is also the "
       "second byte of Big5 characters\n",
       1},
      {"NamesOfAutoUtf8WithAPipeDelimiter",
       {"--csv", "-d", "|", "-n", "-e", "auto"},
       "編號|弋名\n一|二\n",
       "  1: 編號\n  2: 弋名\n"},
      {"NamesOfAnInputOfNoKnownEncoding",
       {"--csv", "-n", "-e", "auto"},
       "a\xA4,b\n",
       "",
       "addrconv: <stdin>: cannot tell its encoding: its first bytes are neither UTF-8 (byte "
       "0xA4 at offset 1) nor Big5 (byte 0xA4 at offset 1); give it with -e\n",
       1},
      {"NamesListedWithADelimiter",
       {"--csv", "-d", ";", "-n", "-c", "ignored"},
       "a,b;c\n",
       "  1: a,b\n  2: c\n"},
      // Listed all the same, with a word on why they read as they do.
      {"NamesOfBig5ReadAsUtf8",
       {"--csv", "-n"},
       ToBig5("編號,地址\n"),
       "  1: " + ToBig5("編號") + "\n  2: " + ToBig5("地址") + "\n",
       "addrconv: <stdin>: the header is valid Big5, try --encoding=big5\n"},
      {"NamesOfTsvReadAsCsv",
       {"--csv", "-n"},
       "id\taddr\n",
       "  1: id\\taddr\n",
       "addrconv: <stdin>: the header holds tabs, try --tsv\n"},
      {"NamesWithControlsOnOneLineEach",
       {"--tsv", "-n"},
       "id\taddress\r1\t\x1b[2J\xC2\x9B\x7F\r\n",
       "  1: id\n  2: address\\r1\n  3: \\x1b[2J\\xc2\\x9b\\x7f\n"},
      {"NamesOfAnEmptyInput", {"--csv", "-n"}, "", ""},
      {"NamesWithoutAHeader",
       {"--csv", "-n", "--no-header"},
       "",
       "",
       "addrconv: --names lists the header row, and --no-header says there is none\n" + try_help,
       2},
      // -c is ignored, so that -n can join a conversion's command line;
      // these ask for what listing the names never gives.
      {"NamesWithStats",
       {"--csv", "-n", "--stats"},
       "a,b\n",
       "",
       "addrconv: --stats does not go with --names, which converts nothing\n" + try_help,
       2},
      {"NamesWithChanges",
       {"--csv", "-n", "--changes", "changes.tsv"},
       "a,b\n",
       "",
       "addrconv: --changes does not go with --names, which converts nothing\n" + try_help,
       2},
      {"NamesInPlace",
       {"--tsv", "-n", "-i", "list.tsv"},
       "a,b\n",
       "",
       "addrconv: --in-place does not go with --names, which converts nothing\n" + try_help,
       2},
  };
}

TEST(TableTest, SmallTablesThroughTheBinary) {
  for (const TableCase& c : TableCases()) {
    SCOPED_TRACE(c.name);
    for (const char* jobs : {"1", "3"}) {
      SCOPED_TRACE(std::string("--jobs ") + jobs);
      std::vector<std::string> args = c.args;
      args.insert(args.begin(), {"--literal", "--jobs", jobs});
      const ProgramResult result = RunProgram({args, c.in});
      EXPECT_EQ(result.out, c.out);
      EXPECT_EQ(result.err, c.err);
      EXPECT_EQ(result.status, c.status);
    }
  }
}

// Records of several lines, many megabytes of them, cut into blocks at
// different places for each job count: every count gives the bytes of
// converting the whole table at once, from a file and from a pipe.
TEST(TableTest, SameBytesForEveryJobCountAcrossBlocks) {
  std::mt19937 random(7);
  const std::vector<std::string> addresses = {"台北市四段五樓", "\"高雄市三段\r\n十二號\"",
                                              "\"五樓, \"\"後\"\"\"", "二十五號", "\"\n\n\""};
  std::string in = "id,name,address,phone,note,date\r\n";
  while (in.size() < 6'000'000) {
    in += std::to_string(random()) + ",\"Lin\nWei\"," + addresses[random() % addresses.size()] +
          ",02-" + std::to_string(random() % 10000) + ",三樓," + "2024-二-三\r\n";
  }
  const Converter converter(BuiltInTables(Encoding::kUtf8), Encoding::kUtf8, {coReplaceAll});
  records::Columns columns;
  columns.indices = {2};
  const std::size_t header_end = in.find("\r\n") + 2;
  std::string expected(in, 0, header_end);
  records::TransformBlock(
      records::Format::kCsv, std::string_view(in).substr(header_end), columns,
      [&](std::string_view content, std::string& out) { converter.ConvertAppend(content, out); },
      expected);
  ASSERT_NE(expected, in);

  // A folder of its own: other runs of the suite may be going on beside it.
  const testing::TempDir dir;
  const std::filesystem::path file = dir / "table.csv";
  {
    std::ofstream stream(file, std::ios::binary);
    stream << in;
  }
  for (const char* jobs : {"1", "2", "8", "64"}) {
    SCOPED_TRACE(std::string("--jobs ") + jobs);
    const ProgramResult mapped = RunProgram({{"--literal", "--csv", "-c", "address", "-j", jobs, file}});
    EXPECT_EQ(mapped.status, 0);
    EXPECT_EQ(mapped.err, "");
    EXPECT_TRUE(mapped.out == expected) << "output differs";
    testing::ProgramRun piped{{"cat '" + file.string() + "' | \"$A\" --literal --csv -c address -j " + jobs}};
    piped.shell_dir = file.parent_path().string();
    const ProgramResult from_pipe = RunProgram(piped);
    EXPECT_EQ(from_pipe.status, 0);
    EXPECT_TRUE(from_pipe.out == expected) << "output through a pipe differs";
  }
}

// A file of several blocks, whose record ends are found from line starts
// on several threads while the workers read its blocks: with a byte-order
// mark or part of one, with a header longer than a piece or none, with
// records longer than a block, lines longer than a block and quotes that
// are data, every job count gives the bytes of one job.
TEST(TableTest, FilesReadInPiecesGiveTheBytesOfOneJob) {
  const testing::TempDir dir;
  const std::filesystem::path file = dir / "table.csv";
  for (const bool header : {true, false}) {
    SCOPED_TRACE(header ? "a long header" : "no header");
    std::string in = header ? "\xEF\xBB\xBF" : "\xEF\xBB";
    if (header) in += "id," + std::string(300'000, 'x') + ",address\r\n";
    for (int row = 0; in.size() < 3'000'000; ++row) {
      in += std::to_string(row) + ",\"a\nb\"," + (row % 3 ? "\"四段, 五樓\"" : "二十五號") + "\r\n";
      if (row % 5000 == 1) {
        in += "x\"y,\"" + std::string(150'000, '\n') + "\",\"三" + std::string(200'000, 'z') +
              "樓\"\r\n";
      }
    }
    {
      std::ofstream stream(file, std::ios::binary);
      stream << in;
    }
    std::vector<std::string> args = {"--csv", "-c", "3", file.string()};
    if (!header) args.insert(args.begin(), "--no-header");
    std::vector<std::string> one = args;
    one.insert(one.begin(), {"-j", "1"});
    const ProgramResult expected = RunProgram({one});
    ASSERT_EQ(expected.status, 0);
    ASSERT_NE(expected.out, in);
    for (const char* jobs : {"4", "64"}) {
      std::vector<std::string> many = args;
      many.insert(many.begin(), {"-j", jobs});
      const ProgramResult result = RunProgram({many});
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(result.err, expected.err);
      EXPECT_TRUE(result.out == expected.out) << "--jobs " << jobs << ": output differs";
    }
  }
}

// A short row in a table of many blocks: the message about it comes at the
// same place among the trace, and among the output when both go to one
// file, for every job count.
TEST(TableTest, NotesAmongTheTraceForEveryJobCount) {
  std::string in = "id,address\n";
  for (int row = 0; in.size() < 3'000'000; ++row) {
    in += std::to_string(row) + ",四段五樓\n";
    if (row == 40'000) in += "short\n";
  }
  const testing::TempDir dir;
  testing::WriteFile(dir / "in.csv", in);
  ProgramResult first_apart;
  ProgramResult first_together;
  for (const char* jobs : {"1", "2", "15"}) {
    SCOPED_TRACE(std::string("--jobs ") + jobs);
    const ProgramResult apart =
        RunProgram({{"--csv", "-c", "2", "-t", "-j", jobs, dir / "in.csv"}});
    EXPECT_EQ(apart.status, 0);
    testing::ProgramRun run{{"\"$A\" --csv -c 2 -j " + std::string(jobs) + " in.csv 2>&1"}};
    run.shell_dir = dir.path().string();
    const ProgramResult together = RunProgram(run);
    EXPECT_EQ(together.status, 0);
    ASSERT_NE(together.out.find("in.csv:40003: row has 1 field"), std::string::npos);
    if (first_apart.status < 0) {
      first_apart = apart;
      first_together = together;
      continue;
    }
    EXPECT_TRUE(apart.err == first_apart.err) << "trace and messages differ";
    EXPECT_TRUE(together.out == first_together.out) << "output and messages differ";
  }
}

// The bytes this process has read so far, from files and pipes alike.
std::uint64_t BytesRead() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return 0;
}

// A record far longer than a block, with no line break, in a file read on
// several threads (quote closed or never): the file is read a few times at
// most, not once more for every block's worth of the record.
TEST(TableTest, LongRecordWithoutLineBreakIsReadAFewTimes) {
  if (std::ifstream("/proc/self/io").peek() == EOF) GTEST_SKIP() << "needs /proc/self/io";
  const testing::TempDir dir;
  const std::filesystem::path file = dir / "table.csv";
  for (const std::string close : {"\"\n2,五號\n", ""}) {
    const std::string in = "id,address\n1,\"" + std::string(20'000'000, 'x') + close;
    {
      std::ofstream stream(file, std::ios::binary);
      stream << in;
    }
    for (const char* jobs : {"2", "64"}) {
      SCOPED_TRACE(std::string(close.empty() ? "open" : "closed") + " quote, --jobs " + jobs);
      const std::vector<std::string> args = {"-j", jobs, "--csv", "-c", "address", file.string()};
      const int in_fd = ::open("/dev/null", O_RDONLY);
      const int out_fd = ::open("/dev/null", O_WRONLY);
      const int err_fd = ::open((dir / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ASSERT_GE(err_fd, 0);
      const std::uint64_t before = BytesRead();
      const int status = cli::RunCli(args, in_fd, out_fd, err_fd);
      const std::uint64_t read = BytesRead() - before;
      ::close(in_fd);
      ::close(out_fd);
      ::close(err_fd);
      EXPECT_EQ(status, close.empty() ? 1 : 0);
      EXPECT_LT(read, 8 * in.size());
    }
  }
}

}  // namespace
}  // namespace addrconv
