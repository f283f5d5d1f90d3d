// The filter under hostile conditions, run through a shell as a user would
// run it: closed descriptors, closed pipes, signals, resource limits.
// Limits are kept small so that every case runs in well under a second.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "RunProgram.h"
#include "TestFiles.h"
#include "addrconv/converter.h"
#include "addrconv/tables.h"

#if defined(__SANITIZE_ADDRESS__)
#define ADDRCONV_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ADDRCONV_SANITIZED 1
#endif
#endif
#ifndef ADDRCONV_SANITIZED
#define ADDRCONV_SANITIZED 0
#endif

namespace addrconv {
namespace {

namespace fs = std::filesystem;
using testing::ProgramResult;
using testing::ProgramRun;
using testing::RunProgram;

// The sanitizers reserve terabytes of address space and must come first
// among the loaded libraries, so memory limits and preloading are not for
// them.
constexpr bool kSanitized = ADDRCONV_SANITIZED != 0;

using testing::DirectoryEntries;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// These scripts are about the filter's input and output, not the reading:
// they convert with the literal tables.
ProgramResult RunShell(const std::string& script, const TempDir& dir) {
  ProgramRun run{{"A=\"$A --literal\"\n" + script}};
  run.shell_dir = dir.path().string();
  return RunProgram(run);
}

// 200,000 numbered lines: enough that a trace fills any pipe.
std::string NumberedList() {
  std::string text;
  for (int i = 1; i <= 200'000; ++i) text += std::to_string(i) + " 五樓\n";
  return text;
}

const std::vector<std::string> kFixtures = {"bad.txt", "list.txt", "ok.txt"};

void WriteFixtures(const TempDir& dir, const std::string& list) {
  WriteFile(dir / "list.txt", list);
  WriteFile(dir / "bad.txt", "五樓\n\xff六樓\n");
  WriteFile(dir / "ok.txt", "四\n");
}

struct HostileCase {
  std::string name;
  std::string script;  // runs among the fixtures; prints what it checks
  std::string out;     // exactly
  std::string err;     // exactly
  // Files the directory holds afterwards besides the untouched fixtures,
  // with their content.
  std::vector<std::pair<std::string, std::string>> made = {};
  // Sets memory limits or relies on the filter's own SIGBUS handler, which
  // the sanitizers replace.
  bool not_sanitized = false;
};

std::vector<HostileCase> HostileCases() {
  const std::string bad_warning =
      "addrconv: bad.txt:2: invalid UTF-8 (byte 0xFF at column 1); such bytes are copied "
      "unconverted\n";
  return {
      // A closed pipe on standard error is not the end of the output's
      // reader: the run fails, and -o leaves its file as it was.
      {"TraceOnAClosedPipeLeavesTheOutputFileAlone",
       "{ $A -t -o list.txt list.txt 2>&1; echo $? >status; } | head -n 1 >/dev/null\n"
       "cat status; rm status",
       "1\n", ""},
      {"TraceOnAClosedPipeFailsTheRun",
       "{ $A -t list.txt 2>&1 >out.txt; echo $? >status; } | head -n 1 >/dev/null\n"
       "cat status; rm status out.txt",
       "1\n", ""},
      // When that pipe also carries the output, its reader has all it wanted.
      {"OutputAndTraceOnOneClosedPipeEndQuietly",
       "{ $A -t list.txt 2>&1; echo $? >status; } | head -n 1; cat status; rm status",
       "1 五樓\n0\n", ""},

      // Closed standard descriptors: no file takes their place.
      {"ClosedStandardErrorGetsNoWarningInTheOutput", "$A -o c.txt bad.txt 2>&-; echo $?", "1\n",
       ""},
      {"ClosedStandardErrorGetsNoTraceInTheOutput", "$A -t -o c.txt ok.txt 2>&-; echo $?", "1\n",
       ""},
      {"ClosedStandardErrorWithNothingToSay",
       "$A -o c.txt ok.txt 2>&-; echo $?",
       "0\n",
       "",
       {{"c.txt", "4\n"}}},
      {"ClosedStandardOutputIsAFailedOutput", "$A bad.txt >&-; echo $? >&2", "",
       "addrconv: <stdout>: Bad file descriptor\n1\n"},
      {"ClosedStandardInputIsAFailedInput", "$A <&-; echo $?", "1\n",
       "addrconv: <stdin>: Bad file descriptor\n"},

      // Signals: an ignored one stays ignored, whichever way -o's file is made.
      {"IgnoredHangupStaysIgnored",
       "trap '' HUP; (echo 四; sleep 1; echo 五) | $A -o out.txt &\n"
       "sleep 0.3; kill -HUP $!; wait $!; echo $?",
       "0\n",
       "",
       {{"out.txt", "4\n5\n"}}},
      {"IgnoredHangupStaysIgnoredWithANamedTemporaryFile",
       "export ADDRCONV_TEST_NAMED_TEMP=1\n"
       "trap '' HUP; (echo 四; sleep 1; echo 五) | $A -o out.txt &\n"
       "sleep 0.3; kill -HUP $!; wait $!; echo $?",
       "0\n",
       "",
       {{"out.txt", "4\n5\n"}}},
      // Past `ulimit -f` a write fails instead of the process dying, and
      // nothing is left behind.
      {"FileSizeLimit", "ulimit -f 100; $A -o out.txt list.txt; echo $?", "1\n",
       "addrconv: out.txt: File too large\n"},
      // A file converted in place whose changes pass the limit is left as
      // it was, its rows taken out again, and the files after it go on.
      {"InPlaceChangesPastTheFileSizeLimit",
       "printf '二樓\\n' >a.txt; printf '三樓\\n' >c.txt; yes 五樓 | head -n 100000 >big.txt\n"
       "(ulimit -f 1000; $A -i --changes c.tsv a.txt big.txt c.txt 2>/dev/null; echo $?)\n"
       "head -c 6 big.txt; rm big.txt",
       "1\n五樓",
       "",
       {{"a.txt", "2F\n"},
        {"c.txt", "3F\n"},
        {"c.tsv", "input\tline\tcolumn\tbefore\tafter\na.txt\t1\t\t二樓\t2F\nc.txt\t1\t\t三樓\t3F\n"}}},
      {"FileSizeLimitWithANamedTemporaryFile",
       "ulimit -f 100; ADDRCONV_TEST_NAMED_TEMP=1 $A -o out.txt list.txt; echo $?", "1\n",
       "addrconv: out.txt: File too large\n"},

      // Memory: a line that must be held whole and does not fit is reported.
      {"OutOfMemory",
       "head -c 300000000 /dev/zero |\n"
       "  (ulimit -s 1024; ulimit -d 300000; exec $A -k -j 2 -o out.txt); echo $?",
       "1\n",
       "addrconv: <stdin>:1: out of memory\n",
       {},
       true},
      {"LineLongerThanTheLimit",
       "printf '四\\n' >in.txt; head -c 3000000 /dev/zero >>in.txt; echo >>in.txt\n"
       "$A -k --max-line 2M -o out.txt in.txt; echo $?; rm in.txt",
       "1\n",
       "addrconv: in.txt:2: line longer than 2 MiB, which this conversion must hold whole; "
       "--max-line raises the limit\n"},
      // A line held whole never holds more than about the limit, from a
      // pipe too.
      {"LineFromAPipeHeldInAboutTheLimit",
       "head -c 300000000 /dev/zero |\n"
       "  (ulimit -s 1024; ulimit -d 250000; exec $A -k -j 2 --max-line 200M) >/dev/null; echo $?",
       "1\n",
       "addrconv: <stdin>:1: line longer than 200 MiB, which this conversion must hold whole; "
       "--max-line raises the limit\n",
       {},
       true},
      // Tables keep to the same budget, however many jobs: neither the
      // fields of a long record nor each thread's working memory add up.
      {"LongTableRecordsOnManyJobsInBoundedMemory",
       "yes 五福三路四段四弄十五巷３９號之一 | head -n 400000 | tr -d '\\n' >one\n"
       "echo id,address >t.csv; i=0; while [ $i -lt 6 ]; do printf $i,; cat one; echo; i=$((i + "
       "1)); done >>t.csv\n"
       "(ulimit -s 1024; ulimit -d 150000; exec $A --csv -c 2 -j 16 t.csv) | wc -c; rm one t.csv",
       "72000029\n",
       "",
       {},
       true},
      {"ShortTableRecordsOnManyJobsInBoundedMemory",
       "yes 7,五福三路四段四弄十五巷３９號之一,x | head -n 2000000 >t.csv\n"
       "(ulimit -s 1024; ulimit -d 100000; exec $A --csv --no-header -c 2 --add-column N -j 1024 "
       "t.csv) | wc -c; rm t.csv",
       "168000000\n",
       "",
       {},
       true},
      // Nor does a table of many short fields: what converting notes for
      // each field is not held for a whole block of them at once.
      {"ManyShortTableFieldsOnManyJobsInBoundedMemory",
       "awk 'BEGIN { h = \"c1\"; for (i = 2; i <= 4096; ++i) h = h \",c\" i; print h\n"
       "  r = \"\"; for (i = 1; i < 4096; ++i) r = r \",\"; for (k = 0; k < 5000; ++k) print r "
       "}' >t.csv\n"
       "(ulimit -s 1024; ulimit -d 100000; exec $A --csv -c 1-4096 -j 16 t.csv) | cmp - t.csv &&\n"
       "  echo same; rm t.csv",
       "same\n",
       "",
       {},
       true},
      // Nor does --stats on lines or fields that all change: what a block
      // changed is counted, not noted change by change.
      {"StatsOfManyChangesOnManyJobsInBoundedMemory",
       "yes 一號 | head -n 3000000 >s.txt; sed 's/^/x,/' s.txt >t.csv\n"
       "(ulimit -s 1024; ulimit -d 100000; exec $A -j 16 --stats s.txt) >/dev/null\n"
       "(ulimit -s 1024; ulimit -d 100000; exec $A --csv --no-header -c 2 -j 16 --stats t.csv) "
       ">/dev/null; rm s.txt t.csv",
       "",
       "addrconv: 3000000 lines, 3000000 changed, 3000000 replacements, 0 malformed bytes, "
       "encoding UTF-8\n"
       "addrconv: 3000000 lines, 3000000 changed (column 2: 3000000), 3000000 replacements, 0 "
       "malformed bytes, encoding UTF-8\n",
       {},
       true},
      // Nor does --changes: the rows a block keeps until it is written are
      // charged to the budget (it took over 400 MB here before).
      {"ChangesOfManyChangesOnManyJobsInBoundedMemory",
       "yes 一號 | head -n 3000000 >s.txt; sed 's/^/x,/' s.txt >t.csv\n"
       "(ulimit -s 1024; ulimit -d 200000; exec $A -j 16 --changes c.tsv s.txt) >/dev/null\n"
       "wc -l <c.tsv; tail -n 1 c.tsv\n"
       "(ulimit -s 1024; ulimit -d 200000; exec $A --csv --no-header -c 2 -j 16 --changes c.tsv "
       "t.csv) >/dev/null\n"
       "wc -l <c.tsv; tail -n 1 c.tsv; rm s.txt t.csv c.tsv",
       "3000001\ns.txt\t3000000\t\t一號\t1號\n3000001\nt.csv\t3000000\t2\t一號\t1號\n",
       "",
       {},
       true},
      // Each row names the input: a long path before each of a block's
      // rows is written out as they are made, not gathered for the block.
      {"ChangesUnderALongInputNameInBoundedMemory",
       "d=$(printf '%0250d/%0250d/%0250d/%0250d' 0 0 0 0); mkdir -p $d\n"
       "yes 一號 | head -n 1000000 >$d/s.txt\n"
       "(ulimit -s 1024; ulimit -d 200000; exec $A -j 16 --changes c.tsv $d/s.txt) >/dev/null\n"
       "echo $?; wc -l <c.tsv; tail -n 1 c.tsv | cut -f 2-; rm -r c.tsv 0000*",
       "0\n1000001\n1000000\t\t一號\t1號\n",
       "",
       {},
       true},
      // Out of memory anywhere, the filter says so and fails; it never
      // aborts (a buffer for a block, or a spare one kept, could not be had).
      {"OutOfMemoryIsAFailureNotACrash",
       "yes 一號 | head -n 1000000 >s.txt; sed 's/^/x,/' s.txt >t.csv\n"
       "for limit in 20000 30000; do\n"
       "  for options in '--stats s.txt' '--changes c.tsv s.txt' '--csv --no-header -c 2 t.csv'; "
       "do\n"
       "    (ulimit -s 1024; ulimit -d $limit; exec $A -j 16 $options) >/dev/null 2>&1\n"
       "    status=$?; [ $status -le 1 ] || echo \"$options under $limit KB: $status\"\n"
       "  done\n"
       "done; rm -f s.txt t.csv c.tsv",
       "",
       "",
       {},
       true},
      {"MaxLineRaisesTheLimit",
       "head -c 3000000 /dev/zero >in.txt; $A -k --max-line 3000000 in.txt | wc -c; rm in.txt",
       "3000000\n", ""},
      // Without a line end, input streams through in bounded memory.
      {"NoLineEndInBoundedMemory",
       "head -c 200000000 /dev/zero |\n"
       "  (ulimit -s 1024; ulimit -d 120000; exec $A -j 2) | wc -c",
       "200000000\n",
       "",
       {},
       true},
      // However many jobs, long lines held whole are not held at once, nor
      // kept by each thread once converted.
      {"LongLinesOnManyJobsInBoundedMemory",
       "yes 五福三路四段四弄十五巷３９號之一 | head -n 90000 | tr -d '\\n' >one\n"
       "i=0; while [ $i -lt 32 ]; do cat one; echo; i=$((i + 1)); done >long.txt\n"
       "(ulimit -s 1024; ulimit -d 120000; exec $A -k -j 32 long.txt) | wc -c; rm one long.txt",
       "86400096\n",
       "",
       {},
       true},
      // A trace is written as it is made: a line's trace of 96 MB needs
      // no more than a few.
      {"TraceOfALongLineInBoundedMemory",
       "awk 'BEGIN { for (i = 0; i < 8000; ++i) s = s \"四\"; print s }' >in.txt\n"
       "(ulimit -s 1024; ulimit -d 60000; exec $A -t -j 2 in.txt 2>&1 >/dev/null) | wc -c\n"
       "rm in.txt",
       "96060002\n",
       "",
       {},
       true},

      // Standard input is read from where the caller left it, and left at
      // its end, as a plain read would.
      {"StandardInputFromItsOffset",
       "printf '四\\n五\\n' >two.txt; { IFS= read -r first; $A; cat; } <two.txt; rm two.txt", "5\n",
       ""},
      // A mapped input cut short under the filter's feet is a failed input,
      // not a crash.
      {"InputThatShrinksWhileItIsRead",
       "yes 四段五樓 | head -c 100000000 >big.txt\n"
       "{ $A -j 2 big.txt; echo $? >status; } |\n"
       "  { head -c 1 >/dev/null; : >big.txt; cat >/dev/null; }\n"
       "cat status; rm status big.txt",
       "1\n",
       "addrconv: big.txt: the file shrank while it was read\n",
       {},
       true},
      // Nor does a file that shrinks by less than a page, or grows, give
      // bytes it never held.
      {"InputThatShrinksALittleWhileItIsRead",
       "yes 四段五樓 | head -c 100000000 >big.txt\n"
       "{ $A -j 2 big.txt; echo $? >status; } |\n"
       "  { head -c 1 >/dev/null; truncate -s -172 big.txt; tr -d -c '\\000' | wc -c; }\n"
       "cat status; rm status big.txt",
       "0\n1\n", "addrconv: big.txt: the file shrank while it was read\n"},
      {"InputThatGrowsWhileItIsRead",
       "yes 四段五樓 | head -c 100000000 >big.txt\n"
       "{ $A -j 2 big.txt; echo $? >status; } |\n"
       "  { head -c 1 >/dev/null; echo 五樓 >>big.txt; cat >/dev/null; }\n"
       "cat status; rm status big.txt",
       "1\n", "addrconv: big.txt: the file grew while it was read\n"},
      // A file within the budget is planned at once, then read by the
      // workers: the trace, held in a pipe, keeps them on the first blocks
      // while it grows.
      {"InputWithinTheBudgetThatGrowsWhileItIsRead",
       "yes 四段五樓 | head -n 500000 >big.txt; mkfifo trace\n"
       "{ $A -t -j 2 big.txt 2>trace >/dev/null; echo $? >status; } &\n"
       "exec 3<trace\n"
       "head -c 1 <&3 >/dev/null; echo 五樓 >>big.txt; tail -n 1 <&3; wait\n"
       "cat status; rm status big.txt trace",
       "addrconv: big.txt: the file grew while it was read\n1\n", ""},
      // A file of /proc says it is empty and holds text all the same.
      {"FileThatSaysItIsEmptyIsReadToItsEnd",
       "$A /proc/version | cmp - /proc/version && $A -j 2 - /proc/version </proc/version | wc -l",
       "2\n", ""},
      // A table is read in pieces by one thread and in blocks by the
      // workers: either may find the file changed.
      {"TableThatShrinksALittleWhileItIsRead",
       "{ echo id,address; yes 1,四段五樓 | head -n 6666666; } >big.csv\n"
       "{ $A --csv -c address -j 2 big.csv; echo $? >status; } |\n"
       "  { head -c 1 >/dev/null; truncate -s -172 big.csv; tr -d -c '\\000' | wc -c; }\n"
       "cat status; rm status big.csv",
       "0\n1\n", "addrconv: big.csv: the file shrank while it was read\n"},
      {"TableThatGrowsWhileItIsRead",
       "{ echo id,address; yes 1,四段五樓 | head -n 6666666; } >big.csv\n"
       "{ $A --csv -c address -j 2 big.csv; echo $? >status; } |\n"
       "  { head -c 1 >/dev/null; echo 2,五樓 >>big.csv; cat >/dev/null; }\n"
       "cat status; rm status big.csv",
       "1\n", "addrconv: big.csv: the file grew while it was read\n"},
      // A name for one of the filter's own descriptors is written through
      // it, as the shell opened it: appended to, or among other output.
      {"OutputToStandardOutputByNameAmongOtherOutput",
       "{ echo header; $A -o /dev/stdout ok.txt; echo footer; } >out.txt; cat out.txt; rm out.txt",
       "header\n4\nfooter\n", ""},
      {"OutputToStandardOutputByNameAppends",
       "echo old >log; $A -o /dev/stdout ok.txt >>log; cat log; rm log", "old\n4\n", ""},
      {"TraceAndOutputToStandardErrorByNameAppend",
       "echo old >log; $A -t -o /dev/stderr ok.txt 2>>log; cat log; rm log", "old\n四\n\n四->\n4\n",
       ""},
      {"OutputToStandardOutputByNameOnAPipe", "$A -o /dev/stdout ok.txt | cat", "4\n", ""},
      {"OutputToADescriptorByNumber",
       "$A -o /proc/self/fd/7 ok.txt 7>out.txt; cat out.txt; rm out.txt", "4\n", ""},
      {"OutputToAClosedDescriptor", "$A -o /dev/fd/9 ok.txt; echo $?", "1\n",
       "addrconv: /dev/fd/9: Bad file descriptor\n"},
      // -o writes a FIFO directly, which waits for a reader: the run itself,
      // were the FIFO also an input. timeout only keeps a broken run from
      // hanging the suite.
      {"FifoAsBothInputAndOutputIsRefused",
       "mkfifo f; ln -s f link\n"
       "timeout 60 $A -o f f; echo $?\n"
       "timeout 60 $A -o link ok.txt f; echo $?\n"
       "timeout 60 $A --csv -n -o f f; echo $?\n"
       "rm f link",
       "1\n1\n1\n",
       "addrconv: f: a FIFO cannot be both an input and the output\n"
       "addrconv: link: a FIFO cannot be both an input and the output\n"
       "addrconv: f: a FIFO cannot be both an input and the output\n"},
      // -o through a dangling symbolic link creates its target.
      {"DanglingSymlinkTargetIsCreated",
       "mkdir d; ln -s d/made.txt link; $A -o link ok.txt; echo $?; test -L link && echo link\n"
       "mv d/made.txt made.txt; rm link; rmdir d",
       "0\nlink\n",
       "",
       {{"made.txt", "4\n"}}},
      {"WarningStillWorks", "$A bad.txt",
       "5F\n\xff"
       "6F\n",
       bad_warning},
  };
}

TEST(HostileTest, EachCaseThroughAShell) {
  TempDir dir;
  const std::string list = NumberedList();
  for (const HostileCase& c : HostileCases()) {
    SCOPED_TRACE(c.name);
    if (c.not_sanitized && kSanitized) continue;
    fs::remove_all(dir.path());
    fs::create_directory(dir.path());
    WriteFixtures(dir, list);
    const ProgramResult result = RunShell(c.script, dir);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.status, 0);
    std::vector<std::string> expected = kFixtures;
    for (const auto& [name, content] : c.made) {
      expected.push_back(name);
      EXPECT_EQ(ReadFile(dir / name), content) << name;
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(DirectoryEntries(dir.path()), expected);
    EXPECT_EQ(ReadFile(dir / "list.txt"), list) << "list.txt changed";
  }
}

// --max-line holds the same way whatever the block size (set by --jobs)
// and however the input comes, file or pipe: a record too long is refused on
// its own line, and one that fits, terminator aside, never is.
TEST(HostileTest, MaxLineHoldsForEveryJobCountAndInput) {
  struct Case {
    std::string name;
    std::string make;  // writes in.txt
    std::string options;
    std::string status;
    std::string err;  // after "addrconv: NAME:"
  };
  const std::string held = ", which this conversion must hold whole; --max-line raises the limit\n";
  const std::vector<Case> cases = {
      {"KeptFrontLineJustOverTheLimit",
       "printf '四\\n' >in.txt; head -c 3145727 /dev/zero >>in.txt; echo >>in.txt",
       "-k --max-line 2M", "1", "2: line longer than 2 MiB" + held},
      {"KeptFrontLineThatFitsWithItsCrLf",
       "head -c 2097152 /dev/zero >in.txt; printf '\\r\\n' >>in.txt", "-k --max-line 2M", "0", ""},
      {"TracedLineOverATinyLimit", "head -c 1000000 /dev/zero >in.txt", "-t --max-line 1", "1",
       "1: line longer than 1 byte" + held},
      {"TableHeaderOverTheLimit",
       "head -c 5000000 /dev/zero | tr '\\0' a >in.txt; printf '\\nb\\n' >>in.txt",
       "--csv -c 1 --max-line 1M", "1",
       "1: header longer than 1 MiB; --max-line raises the limit\n"},
      {"TableRecordOfManyLinesOverTheLimit",
       "{ echo id,address; printf '1,\"'; yes 四樓 | head -n 200000; echo '\"'; } >in.txt",
       "--csv -c 2 --max-line 1M", "1", "2: line longer than 1 MiB" + held},
      // Converted in pieces, a long line needs no limit...
      {"LineThatCanBeCut", "head -c 3000000 /dev/zero >in.txt", "--max-line 1M", "0", ""},
      // ...until a stretch of it has nowhere to cut.
      {"StretchWithNowhereToCut", "yes 四 | head -n 1000000 | tr -d '\\n' >in.txt", "--max-line 1M",
       "1", "1: line longer than 1 MiB" + held},
      // However many of its bytes come at once, and whether a place to cut
      // or the line's end follows it.
      {"StretchEndedByAPlaceToCut",
       "{ printf 'a('; yes 四 | head -n 400000 | tr -d '\\n'; printf '(b\\n'; } >in.txt",
       "--max-line 1M", "1", "1: line longer than 1 MiB" + held},
      {"StretchEndedByItsLineEnd",
       "{ printf 'x\\n('; yes 四 | head -n 400000 | tr -d '\\n'; printf '\\r\\nb\\n'; } >in.txt",
       "--max-line 1M", "1", "2: line longer than 1 MiB" + held},
      {"StretchWithNowhereToCutWithinTheLimit", "yes 四 | head -n 500000 | tr -d '\\n' >in.txt",
       "--max-line 2M", "0", ""},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* jobs : {"1", "13", "64"}) {
      for (const bool pipe : {false, true}) {
        SCOPED_TRACE(std::string("--jobs ") + jobs + (pipe ? " from a pipe" : " from a file"));
        const ProgramResult result =
            RunShell(c.make + "\n" + (pipe ? "cat in.txt | " : "") + "$A " + c.options + " -j " +
                         jobs + (pipe ? "" : " in.txt") + " >/dev/null; echo $?",
                     dir);
        EXPECT_EQ(result.out, c.status + "\n");
        EXPECT_EQ(result.err,
                  c.err.empty()
                      ? ""
                      : "addrconv: " + std::string(pipe ? "<stdin>" : "in.txt") + ":" + c.err);
      }
    }
  }
}

// A directory that refuses new files is named as the cause. root may write
// anywhere, so as root the filter runs as nobody.
TEST(HostileTest, ReadOnlyDirectoryIsNamed) {
  std::string as_user;
  if (::geteuid() == 0) {
    if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs setpriv to drop root";
    as_user = "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups ";
  }
  TempDir dir;
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read |
                                  fs::perms::group_exec | fs::perms::others_read |
                                  fs::perms::others_exec);
  fs::create_directory(dir / "ro");
  WriteFile(dir / "ro/ok.txt", "四\n");
  ASSERT_EQ(::chmod((dir / "ro/ok.txt").c_str(), 0666), 0);
  ASSERT_EQ(::chmod((dir / "ro").c_str(), 0555), 0);
  const ProgramResult result = RunShell(as_user + "$A -o ro/ok.txt ro/ok.txt; echo $?", dir);
  EXPECT_EQ(result.out, "1\n");
  EXPECT_EQ(result.err,
            "addrconv: ro/ok.txt: cannot create a file in its directory ro: Permission denied\n");
  EXPECT_EQ(ReadFile(dir / "ro/ok.txt"), "四\n");
}

// A replacement that cannot keep the old file's owner belongs to whoever
// ran the filter: it keeps the old mode but not the set-user and set-group
// bits, which would now run as that user. Only root can hand the old file
// to someone else, so the run is nobody's in a directory open to all.
TEST(HostileTest, ReplacementForAnotherOwnerDropsTheSetIdBits) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the old file another owner";
  if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs setpriv to drop root";
  TempDir dir;
  fs::permissions(dir.path(), fs::perms::all);
  WriteFile(dir / "list.txt", "四\n");
  ASSERT_EQ(::chmod((dir / "list.txt").c_str(), 06666), 0);
  const ProgramResult result = RunShell(
      "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups $A --literal -o list.txt "
      "list.txt; echo $?",
      dir);
  EXPECT_EQ(result.out, "0\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(ReadFile(dir / "list.txt"), "4\n");
  struct stat st;
  ASSERT_EQ(::stat((dir / "list.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_mode & 07777, 0666u);
}

// The replacement reaches the disk before it takes the old file's name,
// and the directory after; --no-sync skips both.
TEST(HostileTest, ReplacementIsSyncedBeforeAndAfterTheRename) {
  if (kSanitized) GTEST_SKIP() << "preloading does not mix with the sanitizers";
  const std::string spy = ADDRCONV_SYNC_SPY;
  struct Case {
    std::string name;
    std::string options;
    std::string log;
  };
  const std::vector<Case> cases = {
      {"Unnamed", "", "sync file\nlink\nrename\nsync directory\n"},
      {"Named", "ADDRCONV_TEST_NAMED_TEMP=1", "sync file\nrename\nsync directory\n"},
      {"NoSync", "", "link\nrename\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    TempDir logs;
    WriteFile(dir / "ok.txt", "四\n");
    const std::string script = "ADDRCONV_SYNC_LOG='" + (logs / "log") + "' LD_PRELOAD='" + spy +
                               "' " + c.options + " $A " +
                               (c.name == "NoSync" ? "--no-sync " : "") +
                               "-o ok.txt ok.txt; echo $?";
    const ProgramResult result = RunShell(script, dir);
    EXPECT_EQ(result.out, "0\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(ReadFile(dir / "ok.txt"), "4\n");
    EXPECT_EQ(ReadFile(logs / "log"), c.log);
  }
}

// An output that cannot take its name leaves the changes file as it was
// too: they describe only an output that was put in place.
TEST(HostileTest, OutputLeftOutLeavesTheChangesFileAsItWas) {
  if (kSanitized) GTEST_SKIP() << "preloading does not mix with the sanitizers";
  const std::string spy = ADDRCONV_SYNC_SPY;
  for (const std::string options : {"", "ADDRCONV_TEST_NAMED_TEMP=1"}) {
    SCOPED_TRACE(options);
    TempDir dir;
    WriteFile(dir / "in.txt", "四樓\n");
    WriteFile(dir / "out.txt", "old\n");
    WriteFile(dir / "c.tsv", "old changes\n");
    const ProgramResult result =
        RunShell("ADDRCONV_FAIL_RENAME_TO=out.txt LD_PRELOAD='" + spy + "' " + options +
                     " $A --changes c.tsv -o out.txt in.txt; echo $?",
                 dir);
    EXPECT_EQ(result.out, "1\n");
    EXPECT_EQ(result.err, "addrconv: out.txt: Permission denied\n");
    EXPECT_EQ(ReadFile(dir / "out.txt"), "old\n");
    EXPECT_EQ(ReadFile(dir / "c.tsv"), "old changes\n");
    EXPECT_EQ(DirectoryEntries(dir.path()),
              (std::vector<std::string>{"c.tsv", "in.txt", "out.txt"}));
  }
}

// The output file is open (the fd of the child points into `dir`).
bool OutputOpen(pid_t pid, const fs::path& dir) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    const fs::path target = fs::read_symlink(entry.path(), error);
    if (!error && target.string().rfind(dir.string() + "/", 0) == 0) return true;
  }
  return false;
}

// Killed while it writes, by any signal that ends a process, the filter
// leaves neither a temporary file nor a partial output behind.
TEST(HostileTest, SignalsLeaveNothingBehind) {
  const struct rlimit no_core = {0, 0};
  ASSERT_EQ(::setrlimit(RLIMIT_CORE, &no_core), 0);
  for (const bool named : {false, true}) {
    for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGKILL}) {
      // Nothing can catch SIGKILL: only a file without a name survives it.
      if (named && sig == SIGKILL) continue;
      SCOPED_TRACE(::testing::Message() << (named ? "named " : "unnamed ") << strsignal(sig));
      TempDir dir;
      const std::string out = dir / "out";
      const testing::RunningProgram child = testing::StartProgram(
          {"-o", out}, named ? std::vector<std::string>{"ADDRCONV_TEST_NAMED_TEMP=1"}
                             : std::vector<std::string>{});
      const pid_t pid = child.pid;
      ASSERT_EQ(::write(child.input, "四\n", 4), 4);
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!OutputOpen(pid, dir.path()) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      EXPECT_TRUE(OutputOpen(pid, dir.path()));
      EXPECT_EQ(DirectoryEntries(dir.path()).size(), named ? 1u : 0u);
      ASSERT_EQ(::kill(pid, sig), 0);
      int status;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      ::close(child.input);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
      EXPECT_EQ(DirectoryEntries(dir.path()), std::vector<std::string>{});
    }
  }
}

}  // namespace
}  // namespace addrconv
