// The scalar scan compiled for the built-in tables against the general scan
// that every other table set takes: the same bytes for every text and every
// option set.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "RandomText.h"
#include "TestText.h"
#include "addrconv/conversion.h"
#include "addrconv/tables.h"
#include "scan/single_scan.h"
#include "scan/single_scan_builtin.h"

namespace addrconv {
namespace {

const char* Name(Encoding encoding) { return encoding == Encoding::kBig5 ? "big5" : "utf8"; }

// Texts of three kinds: random pieces of the tables and their traps; dense
// runs of what the rules turn on (二十 beside 二 and 十, numerals before
// non-conversion strings) broken by stray lead and continuation bytes; and
// raw bytes drawn mostly from the bytes the tables are spelled with.
std::string DrawText(std::mt19937& random, Encoding encoding, int kind) {
  if (kind == 0) {
    std::string text;
    for (int n = static_cast<int>(random() % 6); n > 0; --n) {
      text += testing::RandomText(random, encoding, 40);
      if (random() % 3 == 0) text += random() % 2 ? "\n" : "\r\n";
    }
    return text;
  }
  if (kind == 1) {
    const std::vector<std::string> pieces = testing::Spell(
        encoding, {"二", "十", "二十", "路", "三", "區", "五", "樓", "之", "１", "中", "a", " "});
    const std::vector<std::string> strays =
        encoding == Encoding::kBig5 ? std::vector<std::string>{"\xA4", "\xA4\xA4", "\x80", "\xFF"}
                                    : std::vector<std::string>{"\xE4", "\xE4\xBA", "\x80", "\xEF"};
    std::string text;
    for (int n = static_cast<int>(random() % 80); n > 0; --n) {
      text +=
          random() % 6 == 0 ? strays[random() % strays.size()] : pieces[random() % pieces.size()];
    }
    return text;
  }
  if (kind == 3) {
    // Long runs through the text itself, far from its end.
    std::string text;
    while (text.size() < 1100) text += DrawText(random, encoding, static_cast<int>(random() % 3));
    return text;
  }
  std::string alphabet;
  for (const std::string& s : BuiltInTables(encoding).sources) alphabet += s;
  for (const std::string& s : BuiltInTables(encoding).non_conversion) alphabet += s;
  std::string text;
  for (int n = static_cast<int>(random() % 120); n > 0; --n) {
    text += random() % 4 == 0 ? static_cast<char>(random() % 256)
                              : alphabet[random() % alphabet.size()];
  }
  return text;
}

// The compiled scalar scan and the general one, replacing every occurrence.
struct ReplaceAllScans {
  explicit ReplaceAllScans(Encoding encoding)
      : fast(BuiltInTables(encoding), encoding, {coReplaceAll}, internal::ScanPath::kScalar),
        general(BuiltInTables(encoding), encoding, {coReplaceAll}, internal::ScanPath::kScalar,
                internal::ScalarScan::kGeneral) {}
  std::string Fast(std::string_view text) const { return Converted(fast, text); }
  std::string General(std::string_view text) const { return Converted(general, text); }
  static std::string Converted(const internal::SingleScan& scan, std::string_view text) {
    std::string out;
    scan.Convert(text, out);
    return out;
  }
  internal::SingleScan fast;
  internal::SingleScan general;
};

TEST(BuiltInScanTest, GivesTheGeneralScanBytes) {
  for (Encoding encoding : {Encoding::kUtf8, Encoding::kBig5}) {
    SCOPED_TRACE(Name(encoding));
    const ConversionTables& tables = BuiltInTables(encoding);
    std::mt19937 random(1218 + static_cast<int>(encoding));
    for (std::uint8_t bits = 0; bits < 8; ++bits) {
      const TConvertOptions options = TConvertOptions::FromBits(bits);
      const internal::SingleScan fast(tables, encoding, options, internal::ScanPath::kScalar);
      const internal::SingleScan general(tables, encoding, options, internal::ScanPath::kScalar,
                                         internal::ScalarScan::kGeneral);
      EXPECT_EQ(fast.built_in_scalar(), options.Contains(coReplaceAll));
      EXPECT_FALSE(general.built_in_scalar());
      for (int i = 0; i < 1500; ++i) {
        const std::string text = DrawText(random, encoding, i % 4);
        std::string expected = "x";
        std::string actual = "x";
        general.Convert(text, expected);
        fast.Convert(text, actual);
        ASSERT_EQ(actual, expected) << "options " << int(bits) << ", text " << text.size();
        expected.clear();
        actual.clear();
        general.ConvertLines(text, expected);
        fast.ConvertLines(text, actual);
        ASSERT_EQ(actual, expected) << "lines, options " << int(bits);
      }
    }
  }
}

// Every end of a text: inside a character, just after a numeral whose
// non-conversion string is cut off, between 二 and 十, and lengths on both
// sides of where the scan turns from the text to its copy of the last bytes.
TEST(BuiltInScanTest, EveryTextEnd) {
  for (Encoding encoding : {Encoding::kUtf8, Encoding::kBig5}) {
    SCOPED_TRACE(Name(encoding));
    const ReplaceAllScans scans(encoding);
    ASSERT_TRUE(scans.fast.built_in_scalar());
    const std::string text =
        testing::Spell(encoding, "二十二十路一二三區十樓之五二二十街 ３－Ｏ二十") +
        (encoding == Encoding::kBig5 ? "\xA4\x47\xA4" : "\xE4\xBA\x8C\xE5\x8D");
    for (std::size_t offset = 0; offset < 3; ++offset) {
      const std::string shifted = std::string(offset, 'a') + text;
      for (std::size_t end = 0; end <= shifted.size(); ++end) {
        const std::string piece = shifted.substr(0, end);
        ASSERT_EQ(scans.Fast(piece), scans.General(piece))
            << "offset " << offset << ", end " << end;
      }
    }
  }
}

// Long texts convert in two parts, split near the middle after a byte that
// begins nothing else: never inside a Big5 character whose trail byte is in
// ASCII's range (一 is A4 40), nor between 二 and 十, and in one part when
// no such byte is near the middle.
TEST(BuiltInScanTest, LongTextsSplitWhereNothingIsTied) {
  for (Encoding encoding : {Encoding::kUtf8, Encoding::kBig5}) {
    SCOPED_TRACE(Name(encoding));
    const ReplaceAllScans scans(encoding);
    const std::string dense = testing::Spell(encoding, "一二十十一區二一路三四");
    const std::string breaks[] = {"", " ", "1", "\n", "@"};
    for (const std::string& gap : breaks) {
      for (std::size_t lead = 0; lead < 2 * dense.size(); ++lead) {
        std::string text(lead, 'a');
        while (text.size() < 1200) text += dense + (text.size() % 3 == 0 ? gap : "");
        ASSERT_EQ(scans.Fast(text), scans.General(text)) << "gap '" << gap << "', lead " << lead;
      }
    }
  }
}

// Tables that only look like the built-in ones take the general scan, and
// still convert as the passes do.
TEST(BuiltInScanTest, OtherTablesTakeTheGeneralScan) {
  for (Encoding encoding : {Encoding::kUtf8, Encoding::kBig5}) {
    SCOPED_TRACE(Name(encoding));
    const ConversionTables& built_in = BuiltInTables(encoding);
    struct Case {
      const char* name;
      void (*change)(ConversionTables&, Encoding);
    };
    const Case cases[] = {
        {"a replacement changed",
         [](ConversionTables& t, Encoding) { t.replacements[3].assign(1, '7'); }},
        {"二十 after 二",
         [](ConversionTables& t, Encoding) { std::swap(t.sources[0], t.sources[13]); }},
        {"a non-conversion string dropped",
         [](ConversionTables& t, Encoding) { t.non_conversion.pop_back(); }},
        {"an empty non-conversion string",
         [](ConversionTables& t, Encoding) { t.non_conversion.push_back(""); }},
        {"a pair more",
         [](ConversionTables& t, Encoding e) {
           t.sources.push_back(testing::Spell(e, "中"));
           t.replacements.push_back("Z");
         }},
    };
    const std::string text = testing::Spell(encoding, "二十五福三路二十號十二樓區里之一中");
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      ConversionTables tables = built_in;
      c.change(tables, encoding);
      ASSERT_EQ(internal::FindSingleScanBlocker(tables, encoding),
                internal::SingleScanBlocker::kNone);
      EXPECT_FALSE(internal::IsBuiltInTables(tables, encoding));
      const internal::SingleScan scan(tables, encoding, {coReplaceAll},
                                      internal::ScanPath::kScalar);
      EXPECT_FALSE(scan.built_in_scalar());
      std::string out;
      scan.Convert(text, out);
      EXPECT_EQ(out, ConvertText(text, tables.sources, tables.replacements, tables.non_conversion,
                                 {coReplaceAll}, encoding)
                         .text);
    }
    EXPECT_TRUE(internal::IsBuiltInTables(built_in, encoding));
  }
}

}  // namespace
}  // namespace addrconv
