// The addrconv binary as a user runs it: bytes in on standard input or from
// files, bytes out, messages on standard error and the exit status.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "RandomText.h"
#include "RunCli.h"
#include "RunProgram.h"
#include "TestFiles.h"
#include "TestText.h"
#include "addrconv/conversion.h"
#include "addrconv/converter.h"
#include "addrconv/reading.h"
#include "addrconv/tables.h"

namespace addrconv {
namespace {

namespace fs = std::filesystem;
using testing::ProgramResult;
using testing::ProgramRun;
using testing::RunProgram;
using testing::ToBig5;

// What the filter must write: every line through ConvertText on its own,
// the terminator ("\n" or "\r\n") copied around it; with `trace`, each
// line's trace lines, each ended by "\n".
std::string ConvertLines(std::string_view text, TConvertOptions options, Encoding encoding,
                         std::string* trace = nullptr) {
  const ConversionTables& tables = BuiltInTables(encoding);
  std::string out;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view terminator;
    if (end == std::string_view::npos) {
      end = text.size();
    } else if (end > 0 && text[end - 1] == '\r') {
      --end;
      terminator = "\r\n";
    } else {
      terminator = "\n";
    }
    TraceLines lines;
    out += ConvertText(text.substr(0, end), tables.sources, tables.replacements,
                       tables.non_conversion, options, encoding, trace ? &lines : nullptr)
               .text;
    out += terminator;
    if (trace) {
      for (const std::string& line : lines.lines()) *trace += line + "\n";
    }
    text.remove_prefix(end + terminator.size());
  }
  return out;
}

constexpr TConvertOptions kDefault{coReplaceAll};

using testing::DirectoryEntries;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Lines of random addresses with every trap of the tables, malformed bytes,
// NULs and both terminators, about `bytes` long.
std::string RandomLines(Encoding encoding, std::size_t bytes, unsigned seed) {
  std::mt19937 random(seed);
  std::string text;
  while (text.size() < bytes) {
    text += testing::RandomText(random, encoding, 30);
    text += random() % 4 == 0 ? "\r\n" : "\n";
  }
  return text;
}

constexpr std::string_view kSample =
    "台北市四維區六合里２３鄰五福三路四段四弄十五巷３９號之一 六樓";

// ---------------------------------------------------------------------------
// Standard input to standard output: one table for every case of that shape.

struct StreamCase {
  std::string name;
  std::vector<std::string> args;
  std::string in;
  std::string out;
  std::string err = {};  // exactly
  int status = 0;
};

std::vector<StreamCase> StreamCases() {
  const std::string big5_sample = ToBig5(std::string(kSample) + "\n");
  const std::string warn = "addrconv: <stdin>:";
  const std::string try_help = "Try 'addrconv --help' for more information.\n";
  const std::string bom = "\xEF\xBB\xBF";
  std::string ascii;
  for (int i = 0; i < 14000; ++i) ascii += "line\n";  // 70,000 bytes
  std::string roads;
  for (int i = 0; i < 20000; ++i) roads += "路巷";  // 120,000 bytes in UTF-8, 80,000 in Big5
  return {
      {"ConvertsEachLine",
       {},
       std::string(kSample) + "\n四段四弄\n",
       "台北市4維區6合里23鄰5福三路4段4弄15巷39號-1 6F\n4段4弄\n"},
      {"KeepsCrLfOutsideTheConvertedText", {}, "四段四弄\r\n五樓\r\n", "4段4弄\r\n5F\r\n"},
      // As one line, the last 路 keeps everything; cut at the CR, 三號 would
      // be converted.
      {"LoneCrStaysInsideItsLine", {"-k"}, "三號\r五路\n", "三號\r五路\n"},
      {"LastLineWithoutNewlineStaysWithout", {}, "四段\n五樓", "4段\n5F"},
      {"EmptyInput", {}, "", ""},
      {"EmptyLines", {}, "\n\r\n\n", "\n\r\n\n"},
      {"NulBytesPassThrough",
       {},
       std::string("四\0五\n\0", 9),
       std::string("4\0"
                   "5\n\0",
                   5)},
      {"KeepFrontIsPerLine", {"--keep-front"}, "五福三路四段\n二十五號\n", "五福三路4段\n25號\n"},
      {"KeepFrontOnTheSample",
       {"-k"},
       std::string(kSample),
       "台北市四維區六合里２３鄰五福三路4段4弄15巷39號-1 6F"},
      {"FirstOnly", {"--first-only"}, "四段四弄\n", "4段四弄\n"},
      {"IgnoreCaseLeavesTheTablesAlone", {"--ignore-case"}, "四段Ａb\n", "4段Ａb\n"},
      {"DashIsStandardInput", {"-"}, "四\n", "4\n"},
      {"TraceOnStandardError",
       {"-t"},
       "四段四弄\n十二樓\n",
       "4段4弄\n12F\n",
       "四段四弄\n\n四->段四弄\n四->弄\n十二樓\n\n二->樓\n十->2樓\n樓->\n"},
      {"TraceLeavesTheTerminatorOut", {"--trace"}, "四\r\n", "4\r\n", "四\n\n四->\n"},
      {"TraceOfAnUnchangedLine", {"-t"}, "路\n", "路\n", "路\n\n"},
      {"Big5",
       {"-e", "big5"},
       big5_sample,
       ToBig5("台北市4維區6合里23鄰5福三路4段4弄15巷39號-1 6F\n")},
      {"Cp950IsBig5", {"--encoding=CP950"}, ToBig5("四段\n"), "4" + ToBig5("段\n")},
      {"Big5Trace",
       {"-e", "big5", "-t"},
       ToBig5("四樓\n"),
       ToBig5("4F\n"),
       ToBig5("四樓\n\n四->樓\n樓->\n")},

      // Malformed bytes: kept, never matched, one warning naming the first.
      {"InvalidUtf8IsKeptAndWarnedOnce",
       {},
       "四\n五\xFF六\n\xFE\n",
       "4\n5\xFF"
       "6\n\xFE\n",
       warn + "2: invalid UTF-8 (byte 0xFF at column 4); such bytes are copied unconverted\n"},
      {"Big5ReadAsUtf8SuggestsBig5",
       {},
       big5_sample,
       big5_sample,
       warn + "1: invalid UTF-8 (byte 0xA5 at column 1); such bytes are copied unconverted; the "
              "input is valid Big5, try --encoding=big5\n"},
      {"Utf8ReadAsBig5SuggestsUtf8",
       {"-e", "big5"},
       "x\n四\n",
       "x\n四\n",
       warn + "2: invalid Big5 (byte 0xE5 at column 1); such bytes are copied unconverted; the "
              "input is valid UTF-8, try --encoding=utf-8\n"},
      {"Big5LoneLeadByteAtTheEnd",
       {"-e", "big5"},
       ToBig5("四\n五") + "\xA4",
       ToBig5("4\n5") + "\xA4",
       warn + "2: invalid Big5 (byte 0xA4 at column 3); such bytes are copied unconverted\n"},
      {"Big5LeadByteBeforeTheNewline",
       {"-e", "big5"},
       ToBig5("五") + "\xA4\n" + ToBig5("四\n"),
       "5\xA4\n4\n",
       warn + "1: invalid Big5 (byte 0xA4 at column 3); such bytes are copied unconverted\n"},
      {"Big5LeadByteBeforeCrLf",
       {"-e", "big5"},
       "\xA4\r\n" + ToBig5("四\r\n"),
       "\xA4\r\n4\r\n",
       warn + "1: invalid Big5 (byte 0xA4 at column 1); such bytes are copied unconverted\n"},
      {"Big5Byte80",
       {"-e", "big5"},
       "ab\n\x80" + ToBig5("四\n"),
       "ab\n\x80"
       "4\n",
       warn + "2: invalid Big5 (byte 0x80 at column 1); such bytes are copied unconverted\n"},
      {"Big5ByteFF",
       {"-e", "big5"},
       ToBig5("四") + "\xFF\n",
       "4\xFF\n",
       warn + "1: invalid Big5 (byte 0xFF at column 3); such bytes are copied unconverted\n"},
      // A lead byte takes the next byte as its trail, so the 四 behind it is
      // not a 四 any more.
      {"Big5LeadByteSwallowsTheNextByte",
       {"-e", "big5"},
       "\x81" + ToBig5("四\n"),
       "\x81" + ToBig5("四\n")},
      {"WarningComesAfterTheTrace",
       {"-t"},
       "四\xFF\n",
       "4\xFF\n",
       "四\xFF\n\n四->\xFF\n" + warn +
           "1: invalid UTF-8 (byte 0xFF at column 4); such bytes are copied unconverted\n"},

      // Usage errors.
      {"UnknownOption",
       {"--bogus"},
       "四\n",
       "",
       "addrconv: The following argument was not expected: --bogus\n" + try_help,
       2},
      {"UnknownEncoding",
       {"-e", "latin1"},
       "",
       "",
       "addrconv: --encoding: latin1 not in {utf-8,utf8,big5,cp950,auto}\n" + try_help,
       2},
      {"NoJobs",
       {"-j", "0"},
       "",
       "",
       "addrconv: --jobs: Value 0 not in range 1 to 1024\n" + try_help,
       2},
      // CLI11 alone would name "-=1", which was never typed.
      {"ShortFlagWithAValue",
       {"-k=1"},
       "",
       "",
       "addrconv: -k=1: -k takes no value\n" + try_help,
       2},
      {"ShortFlagsWithAValue",
       {"-kt=yes"},
       "",
       "",
       "addrconv: -kt=yes: -t takes no value\n" + try_help,
       2},
      // An option's value is no option: -e names the encoding it was given.
      {"ValueThatLooksLikeAFlagWithAValue",
       {"-e", "-k=1"},
       "",
       "",
       "addrconv: --encoding: -k=1 not in {utf-8,utf8,big5,cp950,auto}\n" + try_help,
       2},
      {"OptionWithoutValue",
       {"-o"},
       "",
       "",
       "addrconv: --output: 1 required FILE missing\n" + try_help,
       2},
      {"JobsNotANumber",
       {"-j", "abc"},
       "",
       "",
       "addrconv: --jobs: abc is not a number of threads\n" + try_help,
       2},
      {"EmptyOutputName",
       {"-o", ""},
       "四\n",
       "",
       "addrconv: --output: the file name is empty; use -o - for standard output\n" + try_help,
       2},
      // "--output=" alone would take the next argument, an input, for the
      // file to write.
      {"EmptyValueAfterTheEqualsSign",
       {"--output=", "list.txt"},
       "四\n",
       "",
       "addrconv: --output: the value after '=' is empty\n" + try_help,
       2},
      {"EmptyChangesName",
       {"--changes", ""},
       "四\n",
       "",
       "addrconv: --changes: the file name is empty; use --changes - for standard output\n" +
           try_help,
       2},
      {"MaxLineNotASize",
       {"--max-line", "lots"},
       "",
       "",
       "addrconv: --max-line: lots is not a size such as 2G\n" + try_help,
       2},

      // -e auto: each encoding it meets. A text valid in both UTF-8 and Big5
      // is UTF-8: E9 A5 A5 7C is 饥| in UTF-8, and in Big5 ends in 四 (A5 7C),
      // which would become 4.
      {"AutoUtf8", {"-e", "auto"}, "四段\n", "4段\n"},
      {"AutoUtf8WithBom", {"-e", "auto"}, bom + "四段\n", bom + "4段\n"},
      {"AutoBig5", {"-e", "auto"}, ToBig5("四段\n"), "4" + ToBig5("段\n")},
      {"AutoValidInBothIsUtf8", {"-e", "auto"}, "\xE9\xA5\xA5\x7C\n", "\xE9\xA5\xA5\x7C\n"},
      {"AutoUtf16LeRoundTrip",
       {"-e", "auto"},
       testing::Utf16Bom() + testing::ToUtf16("四段四弄\r\n十二樓\r\n"),
       testing::Utf16Bom() + testing::ToUtf16("4段4弄\r\n12F\r\n")},
      // U+20000 takes a surrogate pair, which must come back as it was.
      {"AutoUtf16BeRoundTrip",
       {"-e", "auto"},
       testing::Utf16Bom(true) + testing::ToUtf16("\U00020000四樓\n五", true),
       testing::Utf16Bom(true) + testing::ToUtf16("\U000200004F\n5", true)},
      {"AutoUtf16UnpairedSurrogate",
       {"-e", "auto"},
       testing::Utf16Bom() + testing::ToUtf16("十號\n") + std::string("\x00\xD8", 2) +
           testing::ToUtf16("五\n"),
       testing::Utf16Bom() + testing::ToUtf16("10號\n"),
       "addrconv: <stdin>: invalid UTF-16LE at byte 8: unpaired surrogate 0xD800; the rest of "
       "the input is not written\n",
       1},
      {"AutoUtf16OddLength",
       {"-e", "auto"},
       testing::Utf16Bom() + testing::ToUtf16("十號") + "\n",
       testing::Utf16Bom() + testing::ToUtf16("10號"),
       "addrconv: <stdin>: invalid UTF-16LE at byte 6: an odd byte at the end; the rest of the "
       "input is not written\n",
       1},
      {"AutoUndecided",
       {"-e", "auto"},
       "ab\xFF\n",
       "",
       "addrconv: <stdin>: cannot tell its encoding: its first bytes are neither UTF-8 (byte 0xFF "
       "at offset 2) nor Big5 (byte 0xFF at offset 2); give it with -e\n",
       1},
      // The first 64 KiB are ASCII, then a Big5 line: the input fails there
      // rather than pass half converted.
      {"AutoContradictedLater",
       {"-e", "auto"},
       ascii + ToBig5("四段\n"),
       ascii + ToBig5("四段\n"),
       warn + "14001: -e auto chose UTF-8 from its first bytes, all ASCII, but this line is not "
              "UTF-8 (byte 0xA5 at column 1); the input is valid Big5: give -e big5\n",
       1},
      // A window that ends in a long stretch of Big5 is judged on all of it,
      // only the character its end may cut left out.
      {"AutoBig5WithNoAsciiNearTheWindowsEnd",
       {"-e", "auto"},
       "a\n" + ToBig5(roads + "四樓\n"),
       "a\n" + ToBig5(roads) + "4F\n"},
      {"AutoContradictedByBomInput",
       {"-e", "auto"},
       bom + "四\n\xFF\n",
       bom + "四\n\xFF\n",
       warn + "2: -e auto chose UTF-8 from its byte-order mark, but this line is not UTF-8 (byte "
              "0xFF at column 1); give the encoding with -e\n",
       1},

      // --stats: one summary at the end.
      {"Stats",
       {"--stats"},
       "四段四弄\n路\n十二樓",
       "4段4弄\n路\n12F",
       "addrconv: 3 lines, 2 changed, 5 replacements, 0 malformed bytes, encoding UTF-8\n"},
      {"StatsJson",
       {"--stats=json"},
       "四段\n路\n",
       "4段\n路\n",
       "{\"lines\":2,\"changed\":1,\"replacements\":1,\"malformed_bytes\":0,\"inputs\":[{\"name\":"
       "\"<stdin>\",\"encoding\":\"UTF-8\",\"detected\":false,\"lines\":2,\"changed\":1,"
       "\"replacements\":1,\"malformed_bytes\":0}]}\n"},
      {"StatsCountsEveryMalformedByte",
       {"--stats"},
       "四\xFF\xFE\n\xC0\n",
       "4\xFF\xFE\n\xC0\n",
       warn + "1: invalid UTF-8 (byte 0xFF at column 4); such bytes are copied unconverted\n" +
           "addrconv: 2 lines, 1 changed, 1 replacement, 3 malformed bytes, encoding UTF-8\n"},
      {"StatsNamesTheDetectedEncoding",
       {"-e", "auto", "--stats"},
       ToBig5("五樓\n"),
       ToBig5("5F\n"),
       "addrconv: 1 line, 1 changed, 2 replacements, 0 malformed bytes, encoding Big5 "
       "(detected)\n"},
      {"StatsOfUtf16",
       {"-e", "auto", "--stats=json"},
       testing::Utf16Bom() + testing::ToUtf16("五樓\r\n"),
       testing::Utf16Bom() + testing::ToUtf16("5F\r\n"),
       "{\"lines\":1,\"changed\":1,\"replacements\":2,\"malformed_bytes\":0,\"inputs\":[{\"name\":"
       "\"<stdin>\",\"encoding\":\"UTF-16LE\",\"detected\":true,\"lines\":1,\"changed\":1,"
       "\"replacements\":2,\"malformed_bytes\":0}]}\n"},
      {"StatsOfAnUndecidedInput",
       {"-e", "auto", "--stats"},
       "\xFF\n",
       "",
       "addrconv: <stdin>: cannot tell its encoding: its first bytes are neither UTF-8 (byte 0xFF "
       "at offset 0) nor Big5 (byte 0xFF at offset 0); give it with -e\n"
       "addrconv: 0 lines, 0 changed, 0 numbers read, 0 malformed bytes, encoding undecided\n",
       1},
      {"StatsNotJsonOrText",
       {"--stats=xml"},
       "",
       "",
       "addrconv: --stats: takes text or json, not xml\n" + try_help,
       2},
      {"ProgressAndNoProgress",
       {"--progress", "--no-progress"},
       "",
       "",
       "addrconv: --progress and --no-progress exclude each other\n" + try_help,
       2},
  };
}

TEST(FilterTest, StandardInputToStandardOutput) {
  for (const StreamCase& c : StreamCases()) {
    SCOPED_TRACE(c.name);
    for (const char* jobs : {"1", "3"}) {
      SCOPED_TRACE(std::string("--jobs ") + jobs);
      std::vector<std::string> args = c.args;
      if (c.status == 0) args.insert(args.begin(), {"--literal", "--jobs", jobs});
      const ProgramResult result = RunProgram({args, c.in});
      EXPECT_EQ(result.out, c.out);
      EXPECT_EQ(result.err, c.err);
      EXPECT_EQ(result.status, c.status);
    }
  }
}

// The reading is the default; --literal gives the tables' result, and the
// options only the literal conversion has ask for it.
TEST(FilterTest, ReadingByDefaultLiteralOnRequest) {
  const std::string try_help = "Try 'addrconv --help' for more information.\n";
  const std::string in = "桃園市八德區八德路三段十樓\n";
  const std::vector<StreamCase> cases = {
      {"ReadingByDefault", {}, in, "桃園市八德區八德路3段10F\n"},
      {"ReadAsked", {"-r"}, in, "桃園市八德區八德路3段10F\n"},
      {"Literal", {"--literal"}, in, "桃園市8德區8德路3段1F\n"},
      {"LiteralFirstOnly", {"--literal", "--first-only"}, "八德路三段十樓\n", "8德路3段1F\n"},
      {"FirstOnlyWithoutLiteral",
       {"--first-only"},
       in,
       "",
       "addrconv: --first-only belongs to the literal conversion: add --literal\n" + try_help,
       2},
      {"IgnoreCaseWithoutLiteral",
       {"--ignore-case"},
       in,
       "",
       "addrconv: --ignore-case belongs to the literal conversion: add --literal\n" + try_help,
       2},
      {"LiteralAndRead",
       {"--literal", "-r"},
       in,
       "",
       "addrconv: --literal and --read exclude each other\n" + try_help,
       2},
  };
  for (const StreamCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgramResult result = RunProgram({c.args, c.in});
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.status, c.status);
  }
}

// The reading, like the literal tables, converts a long line in pieces, so
// that --max-line bounds only what must be held whole.
TEST(FilterTest, ReadingCutsALongLine) {
  std::string in;
  while (in.size() < 3'000'000) in += "(二段四十五巷十樓";
  in += "\n";
  const std::string expected =
      ReadAddress(in.substr(0, in.size() - 1), Encoding::kUtf8, {coReplaceAll}) + "\n";
  for (const char* jobs : {"1", "13"}) {
    SCOPED_TRACE(std::string("--jobs ") + jobs);
    const ProgramResult result = RunProgram({{"--max-line", "1M", "-j", jobs}, in});
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(result.out == expected) << "output differs";
  }
}

TEST(FilterTest, HelpAndVersion) {
  const ProgramResult help = RunProgram({{"--help"}});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  for (const char* expected :
       {"Usage: addrconv", "--keep-front", "--literal", "--read", "--no-sync", "--max-line", "--first-only", "--ignore-case", "--encoding", "--trace",
        "--output", "--jobs", "--version", "-V,", "--delimiter", "--names", "--in-place",
        "-c 2,3  -c 2-4  -c 地址,備註", "-c '\"a,b\",3'", "Examples:\n  addrconv "}) {
    EXPECT_NE(help.out.find(expected), std::string::npos) << expected;
  }
  EXPECT_EQ(RunProgram({{"-h"}}).out, help.out);

  const ProgramResult version = RunProgram({{"--version"}});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("addrconv ", 0), 0u) << version.out;
  EXPECT_EQ(RunProgram({{"-V"}}).out, version.out);
}

// Help and the version that cannot be written fail, as converted text does.
TEST(FilterTest, HelpAndVersionOnAFullOutputFail) {
  for (const char* flag : {"--help", "--version"}) {
    SCOPED_TRACE(flag);
    ProgramRun run{{flag}};
    run.stdout_path = "/dev/full";
    const ProgramResult result = RunProgram(run);
    EXPECT_EQ(result.err, "addrconv: <stdout>: No space left on device\n");
    EXPECT_EQ(result.status, 1);
  }
}

TEST(FilterTest, SameBytesAsTheEngineOnRandomLines) {
  for (const Encoding encoding : {Encoding::kUtf8, Encoding::kBig5}) {
    const std::string in = RandomLines(encoding, 200'000, 11);
    for (const std::uint8_t bits : {1, 0, 5, 7}) {
      const TConvertOptions options = TConvertOptions::FromBits(bits);
      SCOPED_TRACE(::testing::Message()
                   << "big5 " << (encoding == Encoding::kBig5) << " options " << int(bits));
      std::vector<std::string> args = {"--literal", "-e",
                                       encoding == Encoding::kBig5 ? "big5" : "utf-8"};
      if (!options.Contains(coReplaceAll)) args.push_back("--first-only");
      if (options.Contains(coIgnoreCase)) args.push_back("--ignore-case");
      if (options.Contains(coAfterLastNonConversion)) args.push_back("-k");
      const ProgramResult result = RunProgram({args, in});
      EXPECT_EQ(result.status, 0);
      EXPECT_TRUE(result.out == ConvertLines(in, options, encoding)) << "output differs";
    }
  }
}

// ---------------------------------------------------------------------------
// Threads: the same bytes whatever --jobs says, on inputs of many blocks.

TEST(FilterTest, EveryJobCountGivesTheSameBytes) {
  // Workers read a file's blocks themselves, cut at the line end found near
  // each block's end, looked for farther back past long lines (here from 3
  // to 60 KB); a line too long for that (one of 300 KB, in the middle)
  // sends the rest of the file the ordinary way.
  std::string in = RandomLines(Encoding::kUtf8, 1'000'000, 5);
  for (int i = 1; i <= 120; ++i) in += std::string(500 * i, '5') + "號\n";
  in += RandomLines(Encoding::kUtf8, 500'000, 7);
  for (int i = 0; i < 100'000; ++i) in += "四段";
  in += RandomLines(Encoding::kUtf8, 1'500'000, 6);
  const std::string expected = ConvertLines(in, kDefault, Encoding::kUtf8);
  std::string first_err;
  for (const char* jobs : {"1", "2", "7", "15", "64"}) {
    SCOPED_TRACE(std::string("--jobs ") + jobs);
    const ProgramResult result = RunProgram({{"--literal", "--jobs", jobs}, in});
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(result.out == expected) << "output differs";
    // One warning, for the first malformed line.
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    if (first_err.empty()) first_err = result.err;
    EXPECT_EQ(result.err, first_err);
  }
}

TEST(FilterTest, EveryJobCountGivesTheSameTrace) {
  const std::string in = RandomLines(Encoding::kBig5, 1'500'000, 6);
  std::string expected_trace;
  const std::string expected = ConvertLines(in, kDefault, Encoding::kBig5, &expected_trace);
  for (const char* jobs : {"1", "4", "15"}) {
    SCOPED_TRACE(std::string("--jobs ") + jobs);
    const ProgramResult result = RunProgram({{"--literal", "-t", "-e", "big5", "-j", jobs}, in});
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(result.out == expected) << "output differs";
    ASSERT_GT(result.err.size(), expected_trace.size());
    EXPECT_TRUE(result.err.compare(0, expected_trace.size(), expected_trace) == 0)
        << "trace differs";
    EXPECT_EQ(result.err.find('\n', expected_trace.size()), result.err.size() - 1)
        << "one warning after the trace";
  }
}

TEST(FilterTest, WarningCountsLinesAcrossBlocks) {
  std::string in;
  for (int i = 0; i < 120'000; ++i) in += "台北市四維區六合里２３鄰\n";  // ~4 MB
  in += "五\xC0\n四\n";
  for (const char* jobs : {"1", "8"}) {
    SCOPED_TRACE(std::string("--jobs ") + jobs);
    const ProgramResult result = RunProgram({{"--literal", "-j", jobs}, in});
    EXPECT_EQ(result.err,
              "addrconv: <stdin>:120001: invalid UTF-8 (byte 0xC0 at column 4); such bytes are "
              "copied unconverted\n");
  }
}

TEST(FilterTest, LineOfSeveralMegabytes) {
  std::string line;
  while (line.size() < 6'000'000) line += "五福三路四段四弄十五巷３９號之一\xFF";
  for (const std::string& in : {"二\n" + line, line + "\n二\n"}) {
    for (const char* jobs : {"1", "4"}) {
      SCOPED_TRACE(std::string("--jobs ") + jobs);
      const ProgramResult result = RunProgram({{"--literal", "-j", jobs}, in});
      EXPECT_EQ(result.status, 0);
      EXPECT_TRUE(result.out == ConvertLines(in, kDefault, Encoding::kUtf8)) << "output differs";
    }
  }
}

// One line of 200 MB, in both encodings, converts whole. Memory is the
// line and its conversion; time is linear in the line.
TEST(FilterTest, LineOfTwoHundredMegabytes) {
  for (Encoding encoding : {Encoding::kUtf8, Encoding::kBig5}) {
    const std::string unit = testing::Spell(encoding, "五福三路四段四弄十五巷３９號之一六樓 ");
    std::string line;
    line.reserve(200'000'000 + unit.size());
    while (line.size() < 200'000'000) line += unit;
    const Converter converter(BuiltInTables(encoding), encoding, kDefault);
    const std::string expected = converter.Convert(line) + "\n";
    line += '\n';
    const ProgramResult result =
        RunProgram({{"--literal", "-e", encoding == Encoding::kBig5 ? "big5" : "utf-8"}, std::move(line)});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(result.out == expected) << "output differs";
  }
}

// A producer that waits for each answer, like a program talking to the
// filter through two pipes, must get each line back before it sends the next.
TEST(FilterTest, AnswersEachLineOfASlowProducer) {
  int to_filter[2];
  int from_filter[2];
  ASSERT_EQ(::pipe(to_filter), 0);
  ASSERT_EQ(::pipe(from_filter), 0);
  TempDir dir;
  const int err = ::open((dir / "err").c_str(), O_WRONLY | O_CREAT, 0600);
  int status = -1;
  std::thread filter([&] {
    const std::vector<std::string> args = {"--literal", "--jobs", "4"};
    status = cli::RunCli(args, to_filter[0], from_filter[1], err);
    ::close(from_filter[1]);
  });
  const auto answer = [&] {
    std::string got;
    pollfd p{from_filter[0], POLLIN, 0};
    while (got.empty() || got.back() != '\n') {
      if (::poll(&p, 1, 10'000) != 1) return got + "(no answer)";
      char buffer[64];
      const ssize_t n = ::read(from_filter[0], buffer, sizeof buffer);
      if (n <= 0) return got + "(end)";
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  };
  ASSERT_EQ(::write(to_filter[1], "四\n", 4), 4);
  EXPECT_EQ(answer(), "4\n");
  ASSERT_EQ(::write(to_filter[1], "五樓\n", 7), 7);
  EXPECT_EQ(answer(), "5F\n");
  ::close(to_filter[1]);
  filter.join();
  ::close(to_filter[0]);
  ::close(from_filter[0]);
  ::close(err);
  EXPECT_EQ(status, 0);
}

TEST(FilterTest, ClosedPipeEndsQuietly) {
  const std::string in = RandomLines(Encoding::kUtf8, 8'000'000, 3);
  for (const char* jobs : {"1", "4"}) {
    SCOPED_TRACE(std::string("--jobs ") + jobs);
    ProgramRun run{{"--literal", "-j", jobs}, in};
    run.close_stdout_after = 1;
    const ProgramResult result = RunProgram(run);
    EXPECT_EQ(result.status, 0);
    // Only the warning about the input's malformed bytes, if it got that far.
    EXPECT_EQ(result.err.find("addrconv: <stdout>"), std::string::npos) << result.err;
  }
}

// Help and the version into a pipe whose reader is gone end quietly too.
TEST(FilterTest, HelpAndVersionIntoAClosedPipeEndQuietly) {
  const std::string program = testing::ProgramPath();
  ASSERT_FALSE(program.empty());
  for (const char* flag : {"--help", "--version"}) {
    SCOPED_TRACE(flag);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::signal(SIGPIPE, SIG_DFL);
      ::dup2(fds[1], 1);
      ::execl(program.c_str(), program.c_str(), flag, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

// ---------------------------------------------------------------------------
// Files.

TEST(FilterTest, FilesAndStandardInputInOrder) {
  TempDir dir;
  WriteFile(dir / "a", "四\n");
  WriteFile(dir / "b", "六");  // stays without a newline, as cat would leave it
  const ProgramResult result = RunProgram({{"--literal", dir / "a", "-", dir / "b", dir / "a"}, "五\r\n"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "4\n5\r\n64\n");
  EXPECT_EQ(result.err, "");
}

TEST(FilterTest, OutputOntoAnInputReplacesItWhenDone) {
  TempDir dir;
  const std::string file = dir / "list.txt";
  WriteFile(file, "四段四弄\n三號\n");
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  const ProgramResult result = RunProgram({{"--literal", "-o", file, file}});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(ReadFile(file), "4段4弄\n3號\n");
  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(DirectoryEntries(dir.path()), std::vector<std::string>{"list.txt"});
}

// Replacing a file makes a new one, as sed -i does: its owner stays where
// the run may keep it (root), and another hard link keeps the old content.
TEST(FilterTest, ReplacementIsANewFileWithTheOldOwner) {
  TempDir dir;
  const std::string file = dir / "list.txt";
  WriteFile(file, "四\n");
  ASSERT_EQ(::chmod(file.c_str(), 0604), 0);
  ASSERT_EQ(::link(file.c_str(), (dir / "other").c_str()), 0);
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
  }
  const ProgramResult result = RunProgram({{"--literal", "-o", file, file}});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(ReadFile(file), "4\n");
  EXPECT_EQ(ReadFile(dir / "other"), "四\n");
  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  EXPECT_EQ(st.st_nlink, 1u);
  if (root) {
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
  }
}

TEST(FilterTest, OutputToANewFileGetsTheUsualPermissions) {
  TempDir dir;
  WriteFile(dir / "in", "四\n");
  const mode_t mask = ::umask(022);
  const ProgramResult result = RunProgram({{"--literal", "--output=" + (dir / "out"), dir / "in"}});
  ::umask(mask);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(ReadFile(dir / "out"), "4\n");
  struct stat st;
  ASSERT_EQ(::stat((dir / "out").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(DirectoryEntries(dir.path()), (std::vector<std::string>{"in", "out"}));
}

TEST(FilterTest, OutputThroughASymlinkReplacesItsTarget) {
  TempDir dir;
  fs::create_directory(dir / "data");
  WriteFile(dir / "data/real", "四\n");
  fs::create_symlink("data/real", dir / "link");
  const ProgramResult result = RunProgram({{"--literal", "-o", dir / "link", dir / "link"}});
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(fs::is_symlink(dir / "link"));
  EXPECT_EQ(ReadFile(dir / "data/real"), "4\n");
  EXPECT_EQ(DirectoryEntries(dir / "data"), std::vector<std::string>{"real"});
}

TEST(FilterTest, OutputToSpecialFilesIsWrittenInPlace) {
  const ProgramResult result = RunProgram({{"--literal", "-o", "/dev/null"}, "四\n"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  struct stat st;
  ASSERT_EQ(::stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));

  TempDir dir;
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string through_fifo;
  std::thread reader([&] { through_fifo = ReadFile(fifo); });
  const ProgramResult to_fifo = RunProgram({{"--literal", "-o", fifo}, "五\n"});
  reader.join();
  EXPECT_EQ(to_fifo.status, 0);
  EXPECT_EQ(through_fifo, "5\n");
}

// Each bad input gets one line naming it and the reason; the good ones are
// still converted, and the exit status is 1.
TEST(FilterTest, FailingInputsAreNamedAndTheRestConverted) {
  TempDir dir;
  WriteFile(dir / "good", "四\n");
  WriteFile(dir / "plain", "x\n");
  WriteFile(dir / "locked", "x\n");
  ::chmod((dir / "locked").c_str(), 0);
  fs::create_directory(dir / "sub");
  struct Case {
    std::string name;
    std::string path;
    std::string reason;
  };
  std::vector<Case> cases = {
      {"Missing", dir / "missing", "No such file or directory"},
      {"Directory", dir / "sub", "Is a directory"},
      {"UnderAFile", dir / "plain/x", "Not a directory"},
  };
  // root reads whatever the permission bits say
  if (::geteuid() != 0) cases.push_back({"Unreadable", dir / "locked", "Permission denied"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // `-o -` is standard output, with nothing to leave untouched.
    for (const std::vector<std::string>& output : {std::vector<std::string>{}, {"-o", "-"}}) {
      std::vector<std::string> args = {"--literal", dir / "good", c.path, "-", dir / "good"};
      args.insert(args.begin(), output.begin(), output.end());
      const ProgramResult result = RunProgram({args, "五\n"});
      EXPECT_EQ(result.out, "4\n5\n4\n");
      EXPECT_EQ(result.err, "addrconv: " + c.path + ": " + c.reason + "\n");
      EXPECT_EQ(result.status, 1);
    }
  }
}

TEST(FilterTest, FailingOutputsAreNamed) {
  TempDir dir;
  WriteFile(dir / "in", "四\n");
  fs::create_directory(dir / "sub");
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string stdout_path;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"FullDevice", {"-o", "/dev/full"}, "", "addrconv: /dev/full: No space left on device\n"},
      {"StandardOutputFull", {}, "/dev/full", "addrconv: <stdout>: No space left on device\n"},
      {"Directory", {"-o", dir / "sub"}, "", "addrconv: " + (dir / "sub") + ": Is a directory\n"},
      {"NoSuchDirectory",
       {"-o", dir / "none/out"},
       "",
       "addrconv: " + (dir / "none/out") + ": No such file or directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* jobs : {"1", "4"}) {
      ProgramRun run{c.args, ""};
      run.args.insert(run.args.end(), {"-j", jobs, dir / "in", dir / "in"});
      run.stdout_path = c.stdout_path;
      const ProgramResult result = RunProgram(run);
      EXPECT_EQ(result.err, c.err);
      EXPECT_EQ(result.status, 1);
    }
    EXPECT_EQ(DirectoryEntries(dir.path()), (std::vector<std::string>{"in", "sub"}));
  }
}

TEST(FilterTest, OutputFileIsLeftAloneWhenAnInputFails) {
  TempDir dir;
  WriteFile(dir / "in", "四\n");
  WriteFile(dir / "old", "old\n");
  for (const std::string& out : {dir / "old", dir / "new"}) {
    SCOPED_TRACE(out);
    const ProgramResult result = RunProgram({{"--literal", "-o", out, dir / "in", dir / "missing"}});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "addrconv: " + (dir / "missing") +
                              ": No such file or directory\naddrconv: " + out +
                              ": left untouched, since an input failed\n");
    EXPECT_EQ(DirectoryEntries(dir.path()), (std::vector<std::string>{"in", "old"}));
    EXPECT_EQ(ReadFile(dir / "old"), "old\n");
  }
}

// -i runs each file as its own input and output, through the replacement
// file that -o uses: one that fails stays as it was, the others are
// converted; a name that is no file is only named.
TEST(FilterTest, InPlaceConvertsEachFileIntoItself) {
  TempDir dir;
  WriteFile(dir / "a.txt", "四樓\n");
  WriteFile(dir / "b.csv", "id,addr\r\n一,\"五樓\"\r\n");
  WriteFile(dir / "open.csv", "id,addr\n一,\"五樓\n");
  ASSERT_EQ(::chmod((dir / "a.txt").c_str(), 0640), 0);
  const ProgramResult lines = RunProgram({{"--literal", "-i", dir / "a.txt", dir / "missing"}});
  EXPECT_EQ(lines.status, 1);
  EXPECT_EQ(lines.out, "");
  EXPECT_EQ(lines.err, "addrconv: " + (dir / "missing") + ": No such file or directory\n");
  EXPECT_FALSE(fs::exists(dir / "missing"));
  EXPECT_EQ(ReadFile(dir / "a.txt"), "4F\n");
  struct stat st;
  ASSERT_EQ(::stat((dir / "a.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  const ProgramResult tables =
      RunProgram({{"--literal", "--csv", "-c", "2", "--in-place", dir / "open.csv", dir / "b.csv"}});
  EXPECT_EQ(tables.status, 1);
  EXPECT_EQ(tables.out, "");
  EXPECT_EQ(tables.err, "addrconv: " + (dir / "open.csv") +
                            ":2: quoted field not closed at the end of the input; its record is "
                            "copied unchanged\naddrconv: " + (dir / "open.csv") +
                            ": left untouched, since an input failed\n");
  EXPECT_EQ(ReadFile(dir / "open.csv"), "id,addr\n一,\"五樓\n");
  EXPECT_EQ(ReadFile(dir / "b.csv"), "id,addr\r\n一,\"5F\"\r\n");
  EXPECT_EQ(DirectoryEntries(dir.path()),
            (std::vector<std::string>{"a.txt", "b.csv", "open.csv"}));
}

// -i replaces regular files only: a FIFO, written directly as -o writes
// one, would wait for a reader that is this run itself.
TEST(FilterTest, InPlaceReplacesRegularFilesOnly) {
  TempDir dir;
  WriteFile(dir / "a.txt", "四樓\n");
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const ProgramResult result = RunProgram({{"--literal", "-i", fifo, "/dev/null", dir / "a.txt"}});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "addrconv: " + fifo +
                            ": not a regular file, which -i cannot replace\n"
                            "addrconv: /dev/null: not a regular file, which -i cannot replace\n");
  EXPECT_EQ(ReadFile(dir / "a.txt"), "4F\n");
}

TEST(FilterTest, InPlaceNeedsFilesOfItsOwn) {
  TempDir dir;
  WriteFile(dir / "a.txt", "四\n");
  const std::string try_help = "Try 'addrconv --help' for more information.\n";
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"NoFile", {"-i"}, "addrconv: --in-place needs the files to convert\n"},
      {"StandardInput",
       {"-i", dir / "a.txt", "-"},
       "addrconv: --in-place cannot replace standard input; name the files\n"},
      {"WithOutput",
       {"-i", "-o", dir / "b.txt", dir / "a.txt"},
       "addrconv: --in-place and --output exclude each other\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgramResult result = RunProgram({c.args, "五\n"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err + try_help);
    EXPECT_EQ(DirectoryEntries(dir.path()), std::vector<std::string>{"a.txt"});
    EXPECT_EQ(ReadFile(dir / "a.txt"), "四\n");
  }
}

// `--add-column list.csv` with nothing after it took the file for the
// column's name and waited on the terminal.
TEST(FilterTest, AddColumnFollowedOnlyByAFileIsAMistake) {
  TempDir dir;
  WriteFile(dir / "list.csv", "id,addr\n一,四樓\n");
  const ProgramResult mistake =
      RunProgram({{"--literal", "--csv", "-c", "2", "--add-column", dir / "list.csv"}, "a,b\n"});
  EXPECT_EQ(mistake.status, 2);
  EXPECT_EQ(mistake.out, "");
  EXPECT_EQ(mistake.err, "addrconv: --add-column takes the new column's name, and " +
                             (dir / "list.csv") +
                             " is a file with nothing after it: write --add-column NAME " +
                             (dir / "list.csv") + "\nTry 'addrconv --help' for more information.\n");
  // With an input after it, a name that is also a file's is just a name.
  const ProgramResult named = RunProgram(
      {{"--literal", "--csv", "-c", "2", "--add-column", dir / "list.csv", dir / "list.csv"}});
  EXPECT_EQ(named.status, 0);
  EXPECT_EQ(named.out, "id,addr," + (dir / "list.csv") + "\n一,四樓,4F\n");
  EXPECT_EQ(ReadFile(dir / "list.csv"), "id,addr\n一,四樓\n");
}

// -n reads only each header, and says which file each list is of; a blank
// line parts one list from the next, not a failed file from the first.
TEST(FilterTest, NamesOfSeveralFiles) {
  TempDir dir;
  WriteFile(dir / "a.csv", "id,addr\n1,2\n");
  WriteFile(dir / "b.csv", ToBig5("編號,\"電話,傳真\"\r\n一,二\r\n"));
  const ProgramResult result =
      RunProgram({{"--csv", "-e", "big5", "-n", dir / "missing", dir / "a.csv", dir / "b.csv"}});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "==> " + (dir / "a.csv") + " <==\n  1: id\n  2: addr\n\n==> " +
                            (dir / "b.csv") + " <==\n  1: 編號\n  2: 電話,傳真\n");
  EXPECT_EQ(result.err, "addrconv: " + (dir / "missing") + ": No such file or directory\n");
  // An input that never ends: only its first line is read.
  ProgramRun endless{{"yes a,b | \"$A\" --csv -n"}};
  endless.shell_dir = dir.path().string();
  const ProgramResult names = RunProgram(endless);
  EXPECT_EQ(names.status, 0);
  EXPECT_EQ(names.out, "  1: a\n  2: b\n");
}

// -n writes to -o's file as a conversion does: through a replacement, put
// in place only when every input was read.
TEST(FilterTest, NamesGoWhereOutputSays) {
  TempDir dir;
  WriteFile(dir / "a.csv", "id,addr\n1,2\n");
  const std::string names = dir / "names.txt";
  const std::string listing = "  1: id\n  2: addr\n";
  WriteFile(names, "old\n");
  const ProgramResult listed = RunProgram({{"--csv", "-n", "-o", names, dir / "a.csv"}});
  EXPECT_EQ(listed.status, 0);
  EXPECT_EQ(listed.out, "");
  EXPECT_EQ(listed.err, "");
  EXPECT_EQ(ReadFile(names), listing);

  WriteFile(names, "old\n");
  const ProgramResult failed =
      RunProgram({{"--csv", "-n", "-o", names, dir / "a.csv", dir / "missing"}});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.out, "");
  EXPECT_EQ(failed.err, "addrconv: " + (dir / "missing") +
                            ": No such file or directory\naddrconv: " + names +
                            ": left untouched, since an input failed\n");
  EXPECT_EQ(ReadFile(names), "old\n");
  EXPECT_EQ(DirectoryEntries(dir.path()), (std::vector<std::string>{"a.csv", "names.txt"}));

  const ProgramResult to_stdout = RunProgram({{"--csv", "-n", "-o", "-", dir / "a.csv"}});
  EXPECT_EQ(to_stdout.status, 0);
  EXPECT_EQ(to_stdout.out, listing);
  const ProgramResult full = RunProgram({{"--csv", "-n", "-o", "/dev/full", dir / "a.csv"}});
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.err, "addrconv: /dev/full: No space left on device\n");
}

struct TerminalRun {
  std::string shown;  // what the terminal showed: echo and standard error
  std::string out;    // standard output, a pipe
  int status = -1;
};

// Runs the binary with a terminal as its standard input and error, types
// `typed` into it after the first line it shows, and reads the terminal
// until the program has gone.
TerminalRun RunOnTerminal(const std::vector<std::string>& args, std::string_view typed) {
  TerminalRun run;
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    ADD_FAILURE() << "no pseudo-terminal: " << std::strerror(errno);
    return run;
  }
  const std::string slave_name = ::ptsname(master);
  int out[2];
  if (::pipe(out) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return run;
  }
  const std::string program = testing::ProgramPath();
  std::vector<char*> argv = {const_cast<char*>(program.c_str())};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    const int slave = ::open(slave_name.c_str(), O_RDWR);
    if (slave < 0) ::_exit(126);
    ::dup2(slave, 0);
    ::dup2(out[1], 1);
    ::dup2(slave, 2);
    for (const int fd : {slave, master, out[0], out[1]}) ::close(fd);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  // Typed once the program has spoken, as a person would: bytes written
  // before its side of the terminal is open may never reach it. Then read
  // until the last holder of that side has closed it; the poll's limit only
  // keeps a broken run from hanging the suite.
  bool typed_yet = typed.empty();
  for (;;) {
    if (!typed_yet && run.shown.find('\n') != std::string::npos) {
      EXPECT_EQ(::write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
      typed_yet = true;
    }
    pollfd ready{master, POLLIN, 0};
    if (::poll(&ready, 1, 60'000) <= 0) {
      ADD_FAILURE() << "the program never let go of the terminal: " << run.shown;
      ::kill(pid, SIGKILL);
      break;
    }
    char buffer[4096];
    const ssize_t got = ::read(master, buffer, sizeof buffer);
    if (got <= 0) break;  // EIO: the other side is closed
    run.shown.append(buffer, static_cast<std::size_t>(got));
  }
  char buffer[4096];
  for (ssize_t got; (got = ::read(out[0], buffer, sizeof buffer)) > 0;) {
    run.out.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  ::close(master);
  return run;
}

TEST(FilterTest, SaysItReadsFromTheTerminal) {
  const std::string hint = "addrconv: reading addresses from the terminal; Ctrl-D ends\r\n";
  // Ctrl-D at the start of a line ends the input.
  const TerminalRun typed = RunOnTerminal({"--literal"}, "四樓\n\x04");
  EXPECT_EQ(typed.status, 0);
  EXPECT_EQ(typed.out, "4F\n");
  EXPECT_NE(typed.shown.find(hint), std::string::npos) << typed.shown;
  // Once, however often standard input is named (each time to its own
  // Ctrl-D, as with cat); never for a file.
  TempDir dir;
  WriteFile(dir / "a.txt", "五\n");
  const TerminalRun twice = RunOnTerminal({"--literal", "-", dir / "a.txt", "-"}, "\x04\x04");
  EXPECT_EQ(twice.out, "5\n");
  EXPECT_EQ(twice.shown.find(hint), twice.shown.rfind(hint)) << twice.shown;
  EXPECT_NE(twice.shown.find(hint), std::string::npos) << twice.shown;
  const TerminalRun file = RunOnTerminal({"--literal", dir / "a.txt"}, "");
  EXPECT_EQ(file.out, "5\n");
  EXPECT_EQ(file.shown, "");
}

// `addrconv a >> a` would read its own output for ever.
TEST(FilterTest, InputThatIsTheOutputFileIsRefused) {
  TempDir dir;
  const std::string file = dir / "a";
  WriteFile(file, "四\n");
  const int out = ::open(file.c_str(), O_WRONLY | O_APPEND);
  const int err = ::open((dir / "err").c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(out, 0);
  const std::vector<std::string> args = {file, "-"};
  const int in = ::open("/dev/null", O_RDONLY);
  EXPECT_EQ(cli::RunCli(args, in, out, err), 1);
  ::close(in);
  ::close(out);
  ::close(err);
  EXPECT_EQ(ReadFile(file), "四\n");
  EXPECT_EQ(ReadFile(dir / "err"), "addrconv: " + file + ": input file is output file\n");
}

// File names reach messages quoted, so that none can write control
// characters to the terminal.
TEST(FilterTest, FileNamesAreQuotedInMessages) {
  TempDir dir;
  struct Case {
    std::string name;
    std::string file;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"Space", "my list", "'" + (dir / "my list") + "'"},
      {"Newline", "a\nb", "'" + (dir / "a") + "'$'\\n''b'"},
      {"EscapeSequence", "x\x1b[2J", "'" + (dir / "x") + "'$'\\033''[2J'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgramResult missing = RunProgram({{dir / c.file}});
    EXPECT_EQ(missing.err, "addrconv: " + c.shown + ": No such file or directory\n");
    EXPECT_EQ(missing.status, 1);

    WriteFile(dir / c.file, "\xff\n");
    const ProgramResult warned = RunProgram({{dir / c.file}});
    EXPECT_EQ(warned.err, "addrconv: " + c.shown +
                              ":1: invalid UTF-8 (byte 0xFF at column 1); such bytes are copied "
                              "unconverted\n");
    EXPECT_EQ(warned.status, 0);
  }
}

// -r converts with the engine's reading mode, line by line, in every
// encoding and with -k and -t.
TEST(FilterTest, ReadingModeIsTheEngines) {
  for (const Encoding encoding : {Encoding::kUtf8, Encoding::kBig5}) {
    const std::string in = RandomLines(encoding, 100'000, 21);
    for (const bool keep_front : {false, true}) {
      SCOPED_TRACE(::testing::Message()
                   << "big5 " << (encoding == Encoding::kBig5) << " -k " << keep_front);
      TConvertOptions options = kDefault;
      if (keep_front) options.Include(coAfterLastNonConversion);
      const Converter reading = Converter::ForReading(encoding, options);
      std::string expected;
      reading.ConvertLinesAppend(in, expected);
      std::vector<std::string> args = {"-r", "-j", "3", "-e",
                                       encoding == Encoding::kBig5 ? "big5" : "utf-8"};
      if (keep_front) args.push_back("-k");
      const ProgramResult result = RunProgram({args, in});
      EXPECT_EQ(result.status, 0);
      EXPECT_TRUE(result.out == expected) << "output differs";
      args.push_back("-t");
      EXPECT_TRUE(RunProgram({args, in}).out == expected) << "output with -t differs";
    }
  }
}

// Traces larger than the writer's chunks, lines whose trace lines are each
// larger still, the same for every job count; with standard output and
// standard error on one file, each line's trace comes before the line.
TEST(FilterTest, LongTracesKeepTheirOrder) {
  std::string in;
  in += "四五" + std::string(300'000, 'x') + "\n";
  for (int i = 0; i < 1500; ++i) in += "四";
  in += "\n";
  for (int i = 0; i < 2000; ++i) in += "十二樓\r\n";
  in += "二十五";
  std::string interleaved;
  std::string trace;
  std::string out;
  for (std::string_view rest = in; !rest.empty();) {
    const std::size_t end = std::min(rest.find('\n'), rest.size() - 1) + 1;
    std::string line_trace;
    const std::string line_out =
        ConvertLines(rest.substr(0, end), kDefault, Encoding::kUtf8, &line_trace);
    interleaved += line_trace + line_out;
    trace += line_trace;
    out += line_out;
    rest.remove_prefix(end);
  }
  TempDir dir;
  WriteFile(dir / "in", in);
  for (const char* jobs : {"1", "4"}) {
    SCOPED_TRACE(std::string("--jobs ") + jobs);
    const ProgramResult apart = RunProgram({{"--literal", "-t", "-j", jobs, dir / "in"}});
    EXPECT_EQ(apart.status, 0);
    EXPECT_TRUE(apart.out == out) << "output differs";
    EXPECT_TRUE(apart.err == trace) << "trace differs";
    ProgramRun together{{"\"$A\" --literal -t -j " + std::string(jobs) + " in 2>&1"}};
    together.shell_dir = dir.path().string();
    const ProgramResult both = RunProgram(together);
    EXPECT_EQ(both.status, 0);
    EXPECT_TRUE(both.out == interleaved) << "interleaving differs";
  }
}

}  // namespace
}  // namespace addrconv
