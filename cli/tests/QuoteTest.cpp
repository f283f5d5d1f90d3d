/*
 * Checks QuoteName against a table of exact results: plain printable names come back bare, while
 * others are split into single-quoted runs and octal escapes.
 */
#include "Quote.h"

#include <gtest/gtest.h>

#include <string>

namespace addrconv::cli {
namespace {

TEST(QuoteTest, QuotesOnlyWhatAShellWouldNeed) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  // ESC is 0x1b, octal 033, so it stands alone as $'\033' between 'x' and '[2Jy'; C2 9B is
  // well-formed UTF-8 but a control, so both bytes are escaped.
  const Case cases[] = {
      {"PlainPath", "/tmp/list-2.txt", "/tmp/list-2.txt"},
      {"ChineseIsPrintable", "地址/台北.csv", "地址/台北.csv"},
      {"Space", "my list.txt", "'my list.txt'"},
      {"SingleQuote", "it's", "'it'\\''s'"},
      {"Newline", "a\nb", "'a'$'\\n''b'"},
      {"EscapeSequence", "x\x1b[2Jy", "'x'$'\\033''[2Jy'"},
      {"InvalidUtf8", "a\xff", "'a'$'\\377'"},
      {"C1Control", "a\xc2\x9b", "'a'$'\\302'$'\\233'"},
      {"BidiOverride", "a\xe2\x80\xae", "'a'$'\\342'$'\\200'$'\\256'"},
      {"Empty", "", "''"},
      {"ShellSpecial", "$HOME;*", "'$HOME;*'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(QuoteName(c.in), c.out);
  }
}

}  // namespace
}  // namespace addrconv::cli
