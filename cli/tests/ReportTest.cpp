// What the filter says about a run besides its output: the --changes file,
// --stats and -e auto across blocks and job counts, and the progress line
// on a terminal.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "RunProgram.h"
#include "TestFiles.h"
#include "TestText.h"

namespace addrconv {
namespace {

using testing::ProgramResult;
using testing::ProgramRun;
using testing::ReadFile;
using testing::RunProgram;
using testing::TempDir;
using testing::ToBig5;
using testing::WriteFile;

constexpr std::string_view kHeader = "input\tline\tcolumn\tbefore\tafter\n";

struct ChangesCase {
  std::string name;
  std::vector<std::string> args;
  std::string in;
  std::string changes;  // after the header row
};

// One row per changed line or field; a tab, line break or backslash in a
// value is written as \t, \n, \r or \\, so that every row is one line.
TEST(ReportTest, ChangesHoldOneRowPerChange) {
  const std::vector<ChangesCase> cases = {
      {"Lines",
       {},
       "四段\n路\n五\t樓\\\r\n",
       "<stdin>\t1\t\t四段\t4段\n<stdin>\t3\t\t五\\t樓\\\\\t5\\tF\\\\\n"},
      {"LastLineWithoutTerminator", {}, "路\n五樓", "<stdin>\t2\t\t五樓\t5F\n"},
      // Without a line feed after it, a carriage return is part of the line.
      {"LastLineEndingInACarriageReturn", {}, "路\n五樓\r", "<stdin>\t2\t\t五樓\\r\t5F\\r\n"},
      {"CarriageReturnsBeforeALineFeed", {}, "五樓\r\r\n", "<stdin>\t1\t\t五樓\\r\t5F\\r\n"},
      {"NothingChanged", {}, "路\n", ""},
      {"CsvFieldsAsValues",
       {"--csv", "-c", "2", "-c", "3"},
       "id,address,note\r\n1,\"三段\r\n十二號\",路\r\n2,四樓,\"五 \"\"樓\"\"\"\r\n",
       "<stdin>\t2\t2\t三段\\r\\n十二號\t3段\\r\\n12號\n<stdin>\t4\t2\t四樓\t4F\n"
       "<stdin>\t4\t3\t五 \"樓\"\t5 \"F\"\n"},
      {"CsvWithADelimiter",
       {"--csv", "-d", ";", "-c", "2"},
       "id;address\n1,2;四樓\n\"a;b\";\"五,樓\"\n",
       "<stdin>\t2\t2\t四樓\t4F\n<stdin>\t3\t2\t五,樓\t5,F\n"},
      // Inside the table a byte-order mark is data, and the quote after it
      // too: the row has three fields.
      {"CsvRowStartingWithAByteOrderMark",
       {"--csv", "-c", "3"},
       "id,x,address\n\xEF\xBB\xBF\"a,b\",五樓\n",
       "<stdin>\t2\t3\t五樓\t5F\n"},
      {"AddedColumn",
       {"--csv", "-c", "address", "--add-column", "clean"},
       "id,address\n1,四段\n2,路\n",
       "<stdin>\t2\t2\t四段\t4段\n"},
      {"Big5Detected",
       {"-e", "auto"},
       ToBig5("路\n五樓\n"),
       "<stdin>\t2\t\t" + ToBig5("五樓") + "\t5F\n"},
      // 許 is B3 5C in Big5: its second byte is no backslash.
      {"Big5SecondByteLikeABackslash",
       {"-e", "big5"},
       ToBig5("許\\五樓\n"),
       "<stdin>\t1\t\t" + ToBig5("許") + "\\\\" + ToBig5("五樓") + "\t" + ToBig5("許") +
           "\\\\5F\n"},
      // A byte-order mark is the file's, not a part of line 1.
      {"Utf16AsUtf8",
       {"-e", "auto"},
       testing::Utf16Bom() + testing::ToUtf16("五樓\n"),
       "<stdin>\t1\t\t五樓\t5F\n"},
      {"Utf8ByteOrderMark",
       {},
       "\xEF\xBB\xBF五樓\n六樓",
       "<stdin>\t1\t\t五樓\t5F\n<stdin>\t2\t\t六樓\t6F\n"},
      // In Big5, EF BB BF begins 嚜 and 縣: line 1's own characters.
      {"Big5StartingLikeAByteOrderMark",
       {"-e", "big5"},
       ToBig5("嚜縣五樓\n"),
       "<stdin>\t1\t\t" + ToBig5("嚜縣五樓") + "\t" + ToBig5("嚜縣") + "5F\n"},
  };
  const TempDir dir;
  for (const ChangesCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* jobs : {"1", "3"}) {
      SCOPED_TRACE(std::string("--jobs ") + jobs);
      std::vector<std::string> args = {"--literal", "--jobs", jobs, "--changes", dir / "c.tsv"};
      args.insert(args.end(), c.args.begin(), c.args.end());
      const ProgramResult result = RunProgram({args, c.in});
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(result.err, "");
      EXPECT_EQ(ReadFile(dir / "c.tsv"), std::string(kHeader) + c.changes);
    }
  }
}

// In the reading mode the stats count the numbers read, those already in
// ASCII included, which change nothing.
TEST(ReportTest, StatsCountTheNumbersRead) {
  const ProgramResult result =
      RunProgram({{"--stats", "--jobs", "2"}, "四段四弄\n路\n十二樓\n12號\n"});
  EXPECT_EQ(result.out, "四段4弄\n路\n12F\n12號\n");
  EXPECT_EQ(result.err, "addrconv: 4 lines, 2 changed, 3 numbers read, 0 malformed bytes, "
                        "encoding UTF-8\n");
}

// JSON names each input as it was given, not quoted for a shell.
TEST(ReportTest, StatsJsonNamesFilesAsGiven) {
  const TempDir dir;
  WriteFile(dir / "a b.txt", "五樓\n");
  const ProgramResult result = RunProgram({{"--stats=json", "--jobs", "1", dir / "a b.txt"}});
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.err.find("\"name\":\"" + (dir / "a b.txt") + "\""), std::string::npos)
      << result.err;
}

// The changes file is replaced as -o's is: only once the run went well.
TEST(ReportTest, ChangesFileIsReplacedOnlyWhenAllWentWell) {
  const TempDir dir;
  WriteFile(dir / "c.tsv", "old");
  const ProgramResult failed =
      RunProgram({{"--changes", dir / "c.tsv", "-", dir / "missing.txt"}, "五樓\n"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_NE(failed.err.find("c.tsv: left untouched, since an input failed"), std::string::npos)
      << failed.err;
  EXPECT_EQ(ReadFile(dir / "c.tsv"), "old");
  EXPECT_EQ(testing::DirectoryEntries(dir.path()), std::vector<std::string>{"c.tsv"});

  const ProgramResult same = RunProgram({{"--changes", dir / "c.tsv", "-o", dir / "c.tsv"}, ""});
  EXPECT_EQ(same.status, 2);
  EXPECT_EQ(ReadFile(dir / "c.tsv"), "old");
  // The same file by other names, whether it exists yet or not, and through
  // a link to a file still to be made.
  std::filesystem::create_symlink("made.tsv", dir / "link.tsv");
  for (const auto& [changes, output] :
       {std::pair{(dir / ".") + "/c.tsv", dir / "c.tsv"},
        {(dir / ".") + "/new.tsv", dir / "new.tsv"},
        {dir / "link.tsv", dir / "made.tsv"}}) {
    SCOPED_TRACE(changes);
    const ProgramResult spelled = RunProgram({{"--changes", changes, "-o", output}, "五樓\n"});
    EXPECT_EQ(spelled.status, 2);
    EXPECT_EQ(ReadFile(dir / "c.tsv"), "old");
  }
  std::filesystem::remove(dir / "link.tsv");

  WriteFile(dir / "in.txt", "五樓\n");
  const ProgramResult over_input = RunProgram({{"--changes", dir / "in.txt", dir / "in.txt"}});
  EXPECT_EQ(over_input.status, 1);
  EXPECT_EQ(over_input.err, "addrconv: " + (dir / "in.txt") + ": --changes names an input\n");
  EXPECT_EQ(ReadFile(dir / "in.txt"), "五樓\n");
  const ProgramResult among_output = RunProgram({{"--changes", "-"}, "五樓\n"});
  EXPECT_EQ(among_output.status, 2);
  EXPECT_EQ(among_output.out, "");
  const ProgramResult in_place = RunProgram({{"-i", "--changes", "-", dir / "in.txt"}});
  EXPECT_EQ(in_place.status, 2);
  EXPECT_TRUE(in_place.err.starts_with(
      "addrconv: --changes - does not go with --in-place; name a file for the changes\n"));
  EXPECT_EQ(ReadFile(dir / "in.txt"), "五樓\n");
  // Standard output by another name: the changes would go among the
  // output, or replace the file that holds it. With -o it is free.
  WriteFile(dir / "out.txt", "");
  const ProgramResult over_output =
      RunProgram({{"--changes", dir / "out.txt"}, "五樓\n", dir / "out.txt"});
  EXPECT_EQ(over_output.status, 1);
  EXPECT_EQ(over_output.err,
            "addrconv: " + (dir / "out.txt") + ": --changes names the standard output\n");
  EXPECT_EQ(ReadFile(dir / "out.txt"), "");
  const ProgramResult through_output = RunProgram({{"--changes", "/dev/stdout"}, "五樓\n"});
  EXPECT_EQ(through_output.status, 1);
  EXPECT_EQ(through_output.out, "");
  const ProgramResult beside_output =
      RunProgram({{"--changes", "/dev/stdout", "-o", dir / "out.txt"}, "五樓\n"});
  EXPECT_EQ(beside_output.status, 0);
  EXPECT_EQ(beside_output.out, std::string(kHeader) + "<stdin>\t1\t\t五樓\t5F\n");
  EXPECT_EQ(ReadFile(dir / "out.txt"), "5F\n");
  // And the other way round: --changes - with -o naming standard output.
  WriteFile(dir / "out.txt", "");
  const ProgramResult output_over_changes =
      RunProgram({{"--changes", "-", "-o", dir / "out.txt"}, "五樓\n", dir / "out.txt"});
  EXPECT_EQ(output_over_changes.status, 1);
  EXPECT_EQ(output_over_changes.err,
            "addrconv: " + (dir / "out.txt") +
                ": --output names the standard output, where --changes - goes\n");
  EXPECT_EQ(ReadFile(dir / "out.txt"), "");
  const ProgramResult output_through_changes =
      RunProgram({{"--changes", "-", "-o", "/dev/stdout"}, "五樓\n"});
  EXPECT_EQ(output_through_changes.status, 1);
  EXPECT_EQ(output_through_changes.out, "");
  std::filesystem::remove(dir / "out.txt");

  const ProgramResult done = RunProgram({{"--changes", dir / "c.tsv"}, "五樓\n"});
  EXPECT_EQ(done.status, 0);
  EXPECT_EQ(ReadFile(dir / "c.tsv"), std::string(kHeader) + "<stdin>\t1\t\t五樓\t5F\n");
}

// Files converted in place share one changes file, which lists the changes
// of every file that was replaced; one that fails is left as it was and
// its rows are taken out again. A changes file that is one of the inputs is
// refused before any file is touched.
TEST(ReportTest, InPlaceFilesShareOneChangesFile) {
  const TempDir dir;
  WriteFile(dir / "a.txt", "二樓\n");
  WriteFile(dir / "b.txt", "三樓\n");
  // Rows for the first lines are written before the bad unit at the end.
  std::string utf16 = testing::Utf16Bom();
  for (int i = 0; i < 100000; ++i) utf16 += testing::ToUtf16("五樓\n");
  const std::string bad = utf16 + std::string("\x00\xD8", 2);
  WriteFile(dir / "bad.txt", bad);
  const ProgramResult result =
      RunProgram({{"-e", "auto", "--jobs", "2", "-i", "--changes", dir / "c.tsv", dir / "a.txt",
                   dir / "bad.txt", dir / "b.txt"}});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(ReadFile(dir / "a.txt"), "2F\n");
  EXPECT_EQ(ReadFile(dir / "bad.txt"), bad);
  EXPECT_EQ(ReadFile(dir / "b.txt"), "3F\n");
  const std::string changes = ReadFile(dir / "c.tsv");
  // Not EXPECT_EQ: the rows of bad.txt, were they kept, would be megabytes.
  EXPECT_TRUE(changes == std::string(kHeader) + (dir / "a.txt") + "\t1\t\t二樓\t2F\n" +
                             (dir / "b.txt") + "\t1\t\t三樓\t3F\n")
      << changes.substr(0, 1000);

  WriteFile(dir / "a.txt", "二樓\n");
  const ProgramResult over_input =
      RunProgram({{"-i", "--changes", dir / "b.txt", dir / "a.txt", dir / "b.txt"}});
  EXPECT_EQ(over_input.status, 1);
  EXPECT_EQ(over_input.err, "addrconv: " + (dir / "b.txt") + ": --changes names an input\n");
  EXPECT_EQ(ReadFile(dir / "a.txt"), "二樓\n");
  EXPECT_EQ(ReadFile(dir / "b.txt"), "3F\n");
}

// Files converted in place get one summary at the end, as inputs of one
// run do: the totals, then each file by name.
TEST(ReportTest, InPlaceFilesShareOneSummary) {
  const TempDir dir;
  const std::string a = dir / "a.txt";
  const std::string b = dir / "b.txt";
  WriteFile(a, "二樓\n");
  WriteFile(b, "三樓\n四\n");
  const ProgramResult text = RunProgram({{"-i", "--stats", a, b}});
  EXPECT_EQ(text.status, 0);
  EXPECT_EQ(text.err,
            "addrconv: 3 lines, 2 changed, 2 numbers read, 0 malformed bytes; " + a +
                ": 1 line, 1 changed, 1 number read, 0 malformed bytes, encoding UTF-8; " + b +
                ": 2 lines, 1 changed, 1 number read, 0 malformed bytes, encoding UTF-8\n");
  // b.txt is converted already; its 3F is still a number read.
  WriteFile(a, "二樓\n");
  const ProgramResult json = RunProgram({{"-i", "--stats=json", a, dir / "missing.txt", b}});
  EXPECT_EQ(json.status, 1);
  EXPECT_EQ(json.err, "addrconv: " + (dir / "missing.txt") +
                          ": No such file or directory\n"
                          "{\"lines\":3,\"changed\":1,\"numbers_read\":2,\"malformed_bytes\":0,"
                          "\"inputs\":[{\"name\":\"" +
                          a +
                          "\",\"encoding\":\"UTF-8\",\"detected\":false,\"lines\":1,\"changed\":1,"
                          "\"numbers_read\":1,\"malformed_bytes\":0},{\"name\":\"" +
                          b +
                          "\",\"encoding\":\"UTF-8\",\"detected\":false,\"lines\":2,\"changed\":0,"
                          "\"numbers_read\":1,\"malformed_bytes\":0}]}\n");
}

// Blocks are cut at other places for each job count, and a long line goes
// in pieces: the output, the messages, the stats and the changes are the
// same bytes for every count, from a file and from a pipe.
TEST(ReportTest, SameReportsForEveryJobCount) {
  std::string long_line;
  while (long_line.size() < 3'000'000) long_line += "五福三路四段四弄十五巷３９號之一 ";
  std::string ascii;
  while (ascii.size() < 2'000'000) ascii += "line of ASCII only\n";
  std::string big5;
  while (big5.size() < 2'000'000) big5 += ToBig5("路\n台北市四段五樓\n");
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string in;
    std::string stats;  // the last line of standard error
  };
  const std::vector<Case> cases = {
      {"LongLineCountsOnce",
       {"--stats"},
       "路\n" + long_line + "\n四樓\n",
       "addrconv: 3 lines, 2 changed, 306126 numbers read, 0 malformed bytes, encoding UTF-8\n"},
      {"ContradictedLater",
       {"-e", "auto", "--stats"},
       ascii + ToBig5("四段\n") + ascii,
       "addrconv: 210529 lines, 0 changed, 0 numbers read, 2 malformed bytes, encoding UTF-8 "
       "(detected)\n"},
      {"Big5Detected",
       {"-e", "auto", "--stats"},
       big5,
       "addrconv: 222224 lines, 111112 changed, 111112 numbers read, 0 malformed bytes, "
       "encoding Big5 (detected)\n"},
      {"Utf16",
       {"-e", "auto", "--stats"},
       testing::Utf16Bom() + testing::ToUtf16("路\n" + long_line + "\n四樓\n"),
       "addrconv: 3 lines, 2 changed, 306126 numbers read, 0 malformed bytes, encoding "
       "UTF-16LE (detected)\n"},
  };
  const TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir / "in.txt", c.in);
    ProgramResult first;
    std::string first_changes;
    for (const char* jobs : {"1", "2", "8", "64"}) {
      for (const bool piped : {false, true}) {
        SCOPED_TRACE(std::string("--jobs ") + jobs + (piped ? " from a pipe" : ""));
        std::vector<std::string> args = {"--jobs", jobs, "--changes", dir / "c.tsv"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ProgramResult result;
        if (piped) {
          std::string line = "cat in.txt | \"$A\"";
          for (const std::string& arg : args) line += " '" + arg + "'";
          ProgramRun run{{line}};
          run.shell_dir = dir.path().string();
          result = RunProgram(run);
        } else {
          args.push_back(dir / "in.txt");
          result = RunProgram({args});
        }
        const std::string changes = ReadFile(dir / "c.tsv");
        ASSERT_NE(result.err.find(c.stats), std::string::npos) << result.err;
        if (first.status < 0) {
          first = result;
          first_changes = changes;
          continue;
        }
        EXPECT_EQ(result.status, first.status);
        EXPECT_TRUE(result.out == first.out) << "output differs";
        // Messages and changes name the input, <stdin> from the pipe.
        if (!piped) {
          EXPECT_EQ(result.err, first.err);
          EXPECT_TRUE(changes == first_changes) << "changes differ";
        }
      }
    }
  }
}

// UTF-16 in, UTF-16 out: the same conversion as of the UTF-8 form, every
// code point (the supplementary planes' surrogate pairs included) back as
// it was, in either byte order.
TEST(ReportTest, Utf16ConvertsAsItsUtf8Form) {
  std::mt19937 random(5);
  std::string utf8;
  const std::vector<std::string> words = {"四段", "十二號", "之一", "樓", "\r\n", "\n", ",", " "};
  while (utf8.size() < 3'000'000) {
    if (random() % 3 == 0) {
      utf8 += words[random() % words.size()];
      continue;
    }
    std::uint32_t cp = 0;
    switch (random() % 4) {
      case 0: cp = 0x20 + random() % 0x5F; break;
      case 1: cp = 0x80 + random() % 0x780; break;
      case 2: cp = 0x4E00 + random() % 0x5200; break;
      default: cp = 0x10000 + random() % 0x100000; break;
    }
    char buffer[5] = {};
    if (cp < 0x80) {
      buffer[0] = static_cast<char>(cp);
    } else if (cp < 0x800) {
      buffer[0] = static_cast<char>(0xC0 | cp >> 6);
      buffer[1] = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      buffer[0] = static_cast<char>(0xE0 | cp >> 12);
      buffer[1] = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
      buffer[2] = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      buffer[0] = static_cast<char>(0xF0 | cp >> 18);
      buffer[1] = static_cast<char>(0x80 | (cp >> 12 & 0x3F));
      buffer[2] = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
      buffer[3] = static_cast<char>(0x80 | (cp & 0x3F));
    }
    utf8 += buffer;
  }
  const std::string bom = "\xEF\xBB\xBF";
  const ProgramResult as_utf8 = RunProgram({{"--jobs", "4"}, bom + utf8});
  ASSERT_EQ(as_utf8.status, 0);
  ASSERT_TRUE(as_utf8.out.starts_with(bom));
  ASSERT_NE(as_utf8.out, bom + utf8) << "nothing was converted";
  for (const bool big : {false, true}) {
    SCOPED_TRACE(big ? "UTF-16BE" : "UTF-16LE");
    const std::string expected =
        testing::Utf16Bom(big) + testing::ToUtf16(std::string_view(as_utf8.out).substr(3), big);
    for (const char* jobs : {"1", "3", "64"}) {
      SCOPED_TRACE(std::string("--jobs ") + jobs);
      const ProgramResult result = RunProgram(
          {{"-e", "auto", "--jobs", jobs}, testing::Utf16Bom(big) + testing::ToUtf16(utf8, big)});
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(result.err, "");
      EXPECT_TRUE(result.out == expected) << "output differs";
    }
  }
}

// The progress line through a pseudo-terminal: python opens one for the
// filter's standard error and prints what came through it.
ProgramResult OnATerminal(const std::string& before, const std::string& args,
                          const std::string& dir) {
  const std::string script =
      "import os, pty, subprocess, sys\n"
      "master, slave = pty.openpty()\n"
      "p = subprocess.Popen(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=slave)\n"
      "os.close(slave)\n"
      "seen = b''\n"
      "while True:\n"
      "    try:\n"
      "        chunk = os.read(master, 65536)\n"
      "    except OSError:\n"
      "        break\n"
      "    if not chunk:\n"
      "        break\n"
      "    seen += chunk\n"
      "sys.stdout.buffer.write(seen)\n"
      "sys.exit(p.wait())\n";
  WriteFile(std::filesystem::path(dir) / "on_tty.py", script);
  ProgramRun run{{before + "/usr/bin/python3 on_tty.py \"$A\" " + args}};
  run.shell_dir = dir;
  return RunProgram(run);
}

TEST(ReportTest, ProgressLineOnATerminal) {
  const TempDir dir;
  std::string in;
  while (in.size() < 3'000'000) in += "台北市四段五樓\n";
  WriteFile(dir / "in.txt", in);
  WriteFile(dir / "bad.txt", "四\xFF\n");
  const std::string erase = "\r\x1b[K";

  // --progress draws at once, with a percentage, and erases the line.
  const ProgramResult forced = OnATerminal("", "--progress in.txt", dir.path());
  EXPECT_EQ(forced.status, 0);
  EXPECT_NE(forced.out.find("\raddrconv: "), std::string::npos) << forced.out;
  EXPECT_NE(forced.out.find('%'), std::string::npos) << forced.out;
  EXPECT_NE(forced.out.find(" MB/s"), std::string::npos) << forced.out;
  EXPECT_TRUE(forced.out.ends_with(erase)) << forced.out;

  // A message is never drawn over: the line is erased before it.
  const ProgramResult warned = OnATerminal("", "--progress bad.txt", dir.path());
  EXPECT_NE(warned.out.find(erase + "addrconv: bad.txt:1: invalid UTF-8"), std::string::npos)
      << warned.out;

  // A short run shows nothing; a run of over a second does, erased at the
  // end; --no-progress hides it.
  EXPECT_EQ(OnATerminal("", "in.txt", dir.path()).out, "");
  const ProgramResult slow = OnATerminal("(sleep 1.5; echo 四) | ", "-", dir.path());
  EXPECT_NE(slow.out.find("MB/s"), std::string::npos) << slow.out;
  EXPECT_TRUE(slow.out.ends_with(erase)) << slow.out;
  EXPECT_EQ(OnATerminal("(sleep 1.5; echo 四) | ", "--no-progress -", dir.path()).out, "");

  // Not a terminal: only when forced.
  EXPECT_EQ(RunProgram({{dir / "in.txt"}}).err, "");
  EXPECT_NE(RunProgram({{"--progress", dir / "in.txt"}}).err.find('%'), std::string::npos);
}

}  // namespace
}  // namespace addrconv
