#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "LineByLine.h"
#include "ReadingReference.h"
#include "TestText.h"
#include "VectorPaths.h"
#include "addrconv/conversion.h"
#include "addrconv/converter.h"
#include "addrconv/reading.h"
#include "addrconv/tables.h"
#include "reading/reading_chars.h"
#include "reading/reading_marks.h"
#include "reading/reading_scan.h"

namespace addrconv {
namespace {

using testing::Spell;

constexpr TConvertOptions kRead{};
constexpr TConvertOptions kKeepFront{coAfterLastNonConversion};

// `utf8` in `encoding`, where each byte 0xFF stays a byte 0xFF: malformed in
// both encodings, so a case can put one between characters.
std::string SpellWithBadBytes(Encoding encoding, std::string_view utf8) {
  std::string spelled;
  for (;;) {
    const std::size_t bad = utf8.find('\xFF');
    spelled += Spell(encoding, utf8.substr(0, bad));
    if (bad == std::string_view::npos) return spelled;
    spelled += '\xFF';
    utf8.remove_prefix(bad + 1);
  }
}

class ReadingTest : public ::testing::TestWithParam<Encoding> {};

struct Case {
  const char* behaviour;
  const char* input;
  const char* expected;
  TConvertOptions options = kRead;
  bool utf8_only = false;  // 〇 has no Big5 form
};

const Case kCases[] = {
    // Whole addresses.
    {"the sample address", "台北市四維區六合里２３鄰五福三路四段四弄十五巷３９號之一 六樓",
     "台北市四維區六合里23鄰五福三路4段4弄15巷39號-1 6F"},
    {"section, lane, number and floor", "臺北市中山區中山北路二段四十五巷十二號十樓",
     "臺北市中山區中山北路2段45巷12號10F"},
    {"a number and its second part", "新北市三重區三民街三十號之二", "新北市三重區三民街30號-2"},
    {"an address with nothing to read", "南投縣魚池鄉五城村13鄰大觀巷7號",
     "南投縣魚池鄉五城村13鄰大觀巷7號"},
    {"empty text", "", ""},

    // Place names keep their numerals.
    {"district, village, road", "四維區六合里五城村三民路", "四維區六合里五城村三民路"},
    {"roads with numerals", "七賢三路八德路九如一路中山二路十全一路崇德十二街",
     "七賢三路八德路九如一路中山二路十全一路崇德十二街"},
    {"a lane named after a name keeps its numeral", "學府二巷5號", "學府二巷5號"},
    {"a lane after a village is a name", "五城村二巷", "五城村二巷"},
    {"a run without a unit after it", "中山路四十五", "中山路四十五"},
    {"a run before a unit with a space between", "中山路二 段", "中山路2 段"},

    // Units right after a place-name numeral.
    {"a section right after a road with a numeral", "五福三路三段", "五福三路3段"},
    {"a road named with a numeral before its lane", "朴子工業區六街二巷", "朴子工業區六街2巷"},
    {"a boulevard", "台灣大道二段", "台灣大道2段"},

    // Parts that follow parts.
    {"an alley after a numbered lane", "中山路十五巷四弄", "中山路15巷4弄"},
    {"a part at the start follows no road", "十五巷四弄", "十五巷4弄"},
    {"an alley after a named lane", "梅岡巷十五弄", "梅岡巷15弄"},
    {"a lane after a named section", "聖亭路八德段三十五巷", "聖亭路八德段35巷"},
    {"a lane after a neighbourhood", "2鄰十五巷", "2鄰15巷"},
    {"a sub-alley", "中山路十七弄２衖", "中山路17弄2衖"},
    {"spaces between a road and its section", "中山路 二段", "中山路 2段"},
    {"an ideographic space between a road and its section", "中山路　二段", "中山路　2段"},

    // Numbers at the very end.
    {"a floor at the end", "中山路十樓", "中山路10F"},
    {"a second part at the end", "39號之一", "39號-1"},
    {"a joiner at the end", "十號之", "10號之"},

    // Runs split by a malformed byte.
    {"a malformed byte splits a run", "十\xFF五號",
     "十\xFF"
     "5號"},
    {"a malformed byte before a unit", "路二\xFF段", "路二\xFF段"},
    {"a malformed byte between a road and a section", "路\xFF二段", "路\xFF二段"},
    {"a malformed byte after a unit", "十五號\xFF之一", "15號\xFF之一"},

    // Joiners.
    {"a number before a joiner", "40之7號", "40-7號"},
    {"Chinese numerals on both sides", "四十之七號", "40-7號"},
    {"a chain of three", "四十之七之八號", "40-7-8號"},
    {"a full-width hyphen", "190－6號", "190-6號"},
    {"an ASCII hyphen", "2-6號", "2-6號"},
    {"a joined number before a lane", "篤行路三百五十八之一巷四號", "篤行路358-1巷4號"},
    {"a joined number after a road numeral", "五福三路三之一號", "五福三路3-1號"},
    {"a floor and its second part", "七樓之五", "7F-5"},
    {"a floor and a full-width hyphen", "七樓－八", "7F-8"},
    {"a joiner after a number's unit, before a floor", "二號－五七樓", "2號-57F"},
    {"之 after a name", "學府之一號", "學府之1號"},
    {"之 at the start", "之一", "之一"},
    {"之 after a floor that is a name", "樓之五", "樓之五"},
    {"two joiners do not join", "十號之之二", "10號之之二"},
    {"a space before a joiner ends the chain", "39號 之一", "39號 之一"},
    {"a space after a second part", "39號之一 六樓", "39號-1 6F"},

    // Reading by place value.
    {"ten", "十號", "10號"},
    {"ten and ones", "十五號", "15號"},
    {"tens", "二十號", "20號"},
    {"tens and ones", "三十二號", "32號"},
    {"hundred", "一百號", "100號"},
    {"hundred with a zero", "一百零五號", "105號"},
    {"hundred with a circle zero", "一百○五號", "105號"},
    {"hundred with a full-width O", "一百Ｏ五號", "105號"},
    {"hundred with 〇", "一百〇五號", "105號", kRead, true},
    {"hundred and ten", "一百一十號", "110號"},
    {"hundred and a bare ten", "一百十五號", "115號"},
    {"thousand with a zero", "一千零二號", "1002號"},
    {"thousand, zero, bare ten", "一千零十五號", "1015號"},
    {"thousand and hundreds", "一千二百號", "1200號"},
    {"the largest", "九千九百九十九號", "9999號"},
    {"twenty-one", "廿一號", "21號"},
    {"thirty", "卅號", "30號"},
    {"a hundred and twenty", "一百廿號", "120號"},

    // Reading digit by digit.
    {"digits with 〇", "一〇五號", "105號", kRead, true},
    {"digits with Ｏ", "一ＯＯ號", "100號"},
    {"Chinese digits", "三九號", "39號"},
    {"full-width digits", "２３鄰", "23鄰"},
    {"a leading zero is kept", "零五號", "05號"},
    {"ASCII and Chinese digits", "1二號", "12號"},

    // Ill-formed and ambiguous runs stay as written.
    {"ten ten", "十十號", "十十號"},
    {"two digits before ten", "五五十號", "五五十號"},
    {"hundred without a digit", "百二百號", "百二百號"},
    {"hundred and five is ambiguous", "一百五號", "一百五號"},
    {"a full-width digit with a place value", "２十號", "２十號"},
    {"a missing zero", "一千十五號", "一千十五號"},
    {"a leading zero with a place value", "零十號", "零十號"},
    {"a trailing zero", "一百零號", "一百零號"},
    {"a digit before 廿", "二廿號", "二廿號"},
    {"an ill-formed run keeps its floor", "十十樓", "十十樓"},
    {"an ill-formed run breaks its chain", "十十之一號", "十十之1號"},
    {"an ill-formed run in a lane's chain", "路十十之一巷", "路十十之一巷"},
    {"an ill-formed run after a second part", "三號之十十之二", "3號之十十之二"},

    // Units.
    {"a floor in Chinese", "六樓", "6F"},
    {"a floor in ASCII", "6樓", "6F"},
    {"a room", "五室", "5室"},
    {"樓 in a name", "樓仔厝", "樓仔厝"},

    // Full-width digits outside number positions.
    {"full-width digits after a letter", "Ａ１", "Ａ1"},
    {"full-width digits joined, in no position", "路１之２", "路1之2"},
    {"Chinese and full-width digits in no position", "三２", "三２"},

    // Lists and ranges: read when the list stands in a number position and
    // every item is readable.
    {"a list of floors after a number", "二八號一、二樓", "28號1、2F"},
    {"a list of numbers", "十九、二十一號", "19、21號"},
    {"a range of floors", "一至三樓", "1至3F"},
    {"a list of numbers with Ｏ", "一Ｏ一、一Ｏ三號", "101、103號"},
    {"a list of three with 及", "一、二及三樓", "1、2及3F"},
    {"a range with a full-width tilde", "五～七號", "5～7號"},
    {"a range of floors with 到", "一到三樓", "1到3F"},
    {"a range of numbers with 到", "五到七號", "5到7號"},
    {"到 spoils its range like a list joiner", "十十到一號", "十十到一號"},
    {"到 carries no second part on", "三號之一到二", "3號-1到二"},
    {"a range with a tilde", "五~七號", "5~7號"},
    {"a list with a full-width comma", "五，七號", "5，7號"},
    {"a list with a comma", "五,七號", "5,7號"},
    {"a list of numbers and their parts", "38、38－1、38-2號", "38、38-1、38-2號"},
    {"a list of parts in Chinese", "三十八之一、三十八之二號", "38-1、38-2號"},
    {"a list of lanes after a road", "中山路一、三巷", "中山路1、3巷"},
    {"a list of lanes after a name", "學府一、三巷", "學府一、三巷"},
    {"a list in no number position", "三、五", "三、五"},
    {"a list with an unreadable item", "十十、一號", "十十、一號"},
    {"an unreadable item spoils the whole list", "一、十十之二號", "一、十十之二號"},
    {"an unreadable run still breaks a chain of dashes", "十十之二號", "十十之2號"},
    {"a list joiner after a number's unit joins nothing", "十二號、三民里", "12號、三民里"},
    {"a list does not carry a second part on", "三號之一、二", "3號-1、二"},
    {"a list joiner must touch both items", "一、 二樓", "一、 2F"},
    {"至 in a road name", "至善路二段", "至善路2段"},

    // Other dashes between numbers.
    {"an en dash with ○ as a zero", "七○–一五一號", "70-151號"},
    {"a hyphen", "七‐一號", "7-1號", kRead, true},
    {"a non-breaking hyphen", "七‑一號", "7-1號", kRead, true},
    {"a figure dash", "七‒一號", "7-1號", kRead, true},
    {"an em dash", "七—一號", "7-1號"},
    {"a horizontal bar", "七―一號", "7-1號", kRead, true},
    {"a minus sign", "七−一號", "7-1號", kRead, true},
    {"an en dash after a number's unit", "二號–五樓", "2號-5F"},
    {"a dash between names", "三民–五福", "三民–五福"},
    {"a box-drawing dash, as Big5 lists type one", "一─五號", "1-5號"},
    {"a box-drawing dash after a number's unit", "十號─一", "10號-1"},
    {"a box-drawing dash between names", "三民─五福", "三民─五福"},
    {"a small hyphen-minus", "一﹣五號", "1-5號"},
    {"a small hyphen-minus after a floor", "七樓﹣五", "7F-5"},

    // Formal numerals.
    {"a formal floor", "一號壹樓", "1號1F"},
    {"formal digits by place value", "壹佰零伍號", "105號"},
    {"formal tens", "貳拾參號", "23號"},
    {"a formal bare ten", "拾號", "10號"},
    {"a formal thousand", "壹仟貳佰參拾肆號", "1234號"},
    {"formal digits one by one", "肆陸柒捌玖號", "46789號"},
    {"formal and common numerals mixed", "二拾伍號", "25號"},
    {"a formal zero in a place value", "壹佰零玖號", "109號"},
    {"formal digits in a name", "伍福路", "伍福路"},
    {"an ill-formed formal run", "拾拾號", "拾拾號"},

    // A sub-number after 號 with no unit of its own.
    {"a sub-number after a number", "四九二號六之一", "492號6-1"},
    {"a sub-number with a dash", "十二號三－二", "12號3-2"},
    {"a sub-number of three parts", "十二號三之二之一", "12號3-2-1"},
    {"a lone run after a number is a name", "十二號三民里", "12號三民里"},
    {"a sub-number needs a readable second run", "十二號三之十十", "12號三之十十"},
    {"a list after a number needs a unit", "十二號三、五", "12號三、五"},
    {"a sub-number only after 號", "五樓六之一", "5F六之一"},
    {"a sub-number only right after 號", "十二號 六之一", "12號 六之一"},
    {"a second part runs on along its chain", "十二號之三六之一", "12號-36-1"},
    {"a second part stops at a list joiner", "十二號之三、六之一", "12號-3、六之一"},

    // A space between a numeral and its unit.
    {"a space before a section", "中山路一 段", "中山路1 段"},
    {"spaces before a number's sign", "四十五  號", "45  號"},
    {"an ideographic space before a floor", "五　樓", "5　F"},
    {"a space before a number's unit, then its second part", "三 號之二", "3 號-2"},
    {"a space before a floor in a chain", "三之一 樓", "3-1 F"},
    {"a space after a road-less run and a part", "學府二 巷", "學府二 巷"},
    {"a space at the end", "中山路二 ", "中山路二 "},

    // Full-width letters for floors and basements.
    {"a full-width F", "１Ｆ", "1F"},
    {"a small full-width f", "５ｆ", "5F"},
    {"a full-width F after Chinese numerals", "十二Ｆ", "12F"},
    {"a floor letter and its second part", "３Ｆ之一", "3F-1"},
    {"a basement", "Ｂ１", "B1"},
    {"a small basement letter", "ｂ２", "B2"},
    {"a basement in Chinese numerals", "Ｂ一", "B1"},
    {"a basement floor", "Ｂ１Ｆ", "B1F"},
    {"a basement and its second part", "Ｂ１之二", "B1-2"},
    {"a basement with an unreadable run", "Ｂ十十", "Ｂ十十"},
    {"a basement letter alone", "ＢＩＧ", "ＢＩＧ"},
    {"no basement is numbered from a zero", "ＢＯＸ", "ＢＯＸ"},
    {"a basement numbered by a place value", "Ｂ十", "B10"},
    {"a floor letter after no number", "Ｆ棟", "Ｆ棟"},

    // The capital letters F and B as typed on an ASCII keyboard.
    {"an ASCII F after Chinese numerals", "十二F", "12F"},
    {"an ASCII F and its second part", "5F之1", "5F-1"},
    {"an ASCII F, then a second part in Chinese numerals", "中山路一段十號 5F之一",
     "中山路1段10號 5F-1"},
    {"an ASCII F after a floor in words", "十號五F－1", "10號5F-1"},
    {"an ASCII basement", "B一", "B1"},
    {"an ASCII basement and its second part", "B1之1", "B1-1"},
    {"an ASCII basement floor and its second part", "B1F之一", "B1F-1"},
    {"no ASCII basement is numbered from a zero", "B０之一", "B0之一"},
    {"an ASCII F after no number", "F棟", "F棟"},
    {"small ASCII letters are no floor or basement", "5f之1 b一", "5f之1 b一"},
    {"an ASCII text comes back as written", "B1F-1 12F,3F~5F", "B1F-1 12F,3F~5F"},
    {"below ground in words", "地下一樓", "地下1F"},
    {"an address with a basement", "臺北市中正區重慶南路一段一二二號Ｂ１",
     "臺北市中正區重慶南路1段122號B1"},

    // Keep-front.
    {"keep-front: the sample", "台北市四維區六合里２３鄰五福三路四段四弄十五巷３９號之一 六樓",
     "台北市四維區六合里２３鄰五福三路4段4弄15巷39號-1 6F", kKeepFront},
    {"keep-front: only the first 路 counts", "中山路三段五福路二號", "中山路3段五福路2號",
     kKeepFront},
    {"keep-front: a road at the cut", "臺北市中山區中山北路二段四十五巷",
     "臺北市中山區中山北路2段45巷", kKeepFront},
    {"keep-front: a district at the cut", "四維區二段", "四維區二段", kKeepFront},
    {"keep-front: the whole text is the front", "五福三路", "五福三路", kKeepFront},
    {"keep-front: no guard", "二十五號", "25號", kKeepFront},
};

TEST_P(ReadingTest, ReadsTheListedCases) {
  const Encoding encoding = GetParam();
  for (const Case& c : kCases) {
    if (c.utf8_only && encoding != Encoding::kUtf8) continue;
    SCOPED_TRACE(c.behaviour);
    const std::string input = SpellWithBadBytes(encoding, c.input);
    const std::string expected = SpellWithBadBytes(encoding, c.expected);
    EXPECT_EQ(ReadAddress(input, encoding, c.options), expected);
    TraceLines trace;
    EXPECT_EQ(ReadAddress(input, encoding, c.options, &trace), expected);
    ASSERT_GE(trace.lines().size(), 2u);
    EXPECT_EQ(trace.lines()[0], input);
    EXPECT_EQ(trace.lines()[1], "");
    // Other options never change the reading.
    TConvertOptions others = c.options;
    others.Include(coReplaceAll).Include(coIgnoreCase);
    EXPECT_EQ(ReadAddress(input, encoding, others), expected);
  }
}

struct TraceCase {
  const char* behaviour;
  const char* input;
  TConvertOptions options;
  std::vector<std::string> lines;  // after the input and the empty line
};

const TraceCase kTraceCases[] = {
    {"a number and its second part", "三十號之二", kRead, {"三十->號之二", "二->"}},
    {"ASCII numbers read get a line, names none",
     "17鄰三民路5號",
     kRead,
     {"17->鄰三民路5號", "5->號"}},
    {"a narrowed run", "Ｂ１", kRead, {"１->"}},
    {"a run left as written gets none", "十十號", kRead, {}},
    {"keep-front traces only the rest",
     "台北市四維區六合里２３鄰五福三路四段四弄十五巷３９號之一 六樓",
     kKeepFront,
     {"四->段四弄十五巷３９號之一 六樓", "四->弄十五巷３９號之一 六樓", "十五->巷３９號之一 六樓",
      "３９->號之一 六樓", "一-> 六樓", "六->樓"}},
    {"a chain is traced in text order", "四十之七號", kRead, {"四十->之七號", "七->號"}},
    {"a list is traced item by item",
     "一、二及三樓",
     kRead,
     {"一->、二及三樓", "二->及三樓", "三->樓"}},
    {"an unreadable list gets none", "一、十十號", kRead, {}},
    {"a unit past a space", "五 樓", kRead, {"五-> 樓"}},
    {"a basement's run", "Ｂ一", kRead, {"一->"}},
    {"a sub-number after 號", "二號六之一", kRead, {"二->號六之一", "六->之一", "一->"}},
};

TEST_P(ReadingTest, TracesOneLinePerRun) {
  const Encoding encoding = GetParam();
  for (const TraceCase& c : kTraceCases) {
    SCOPED_TRACE(c.behaviour);
    const std::string input = Spell(encoding, c.input);
    TraceLines trace;
    trace.Append("left over from an earlier text");
    ReadAddress(input, encoding, c.options, &trace);
    std::vector<std::string> expected = {input, ""};
    for (const std::string& line : c.lines) expected.push_back(Spell(encoding, line));
    EXPECT_EQ(trace.lines(), expected);
  }
}

TEST_P(ReadingTest, ConverterInReadingModeReadsEveryText) {
  const Encoding encoding = GetParam();
  const std::vector<std::string> texts = {
      Spell(encoding, "臺北市中山區中山北路二段四十五巷十二號十樓"),
      Spell(encoding, "新北市三重區三民街三十號之二"), "", Spell(encoding, "五福三路三段")};
  for (TConvertOptions options : {kRead, kKeepFront}) {
    const Converter converter = Converter::ForReading(encoding, options);
    ASSERT_TRUE(converter.ok());
    std::string lines, expected_lines;
    for (const std::string& text : texts) {
      EXPECT_EQ(converter.Convert(text), ReadAddress(text, encoding, options));
      TraceLines trace, direct_trace;
      EXPECT_EQ(converter.ConvertTraced(text, trace), ReadAddress(text, encoding, options));
      ReadAddress(text, encoding, options, &direct_trace);
      EXPECT_EQ(trace.lines(), direct_trace.lines());
      lines += text + "\r\n";
      expected_lines += ReadAddress(text, encoding, options) + "\r\n";
    }
    std::string out = "kept ";
    converter.ConvertLinesAppend(lines, out);
    EXPECT_EQ(out, "kept " + expected_lines);
  }
}

// A row of a fixture of addresses: what the first column says of it (the
// variant, the kind of writing), the input and the expected reading.
struct FixtureRow {
  std::string group;
  std::string input;
  std::string expected;
};

// The rows of one of the address fixtures (UTF-8, tab-separated, a header
// row).
std::vector<FixtureRow> LoadFixture(const std::string& name) {
  std::ifstream file(ADDRCONV_TEST_DATA_DIR "/" + name, std::ios::binary);
  std::vector<FixtureRow> rows;
  std::string line;
  std::getline(file, line);  // the header
  while (std::getline(file, line)) {
    std::istringstream fields(line);
    FixtureRow row;
    std::getline(fields, row.group, '\t');
    std::getline(fields, row.input, '\t');
    std::getline(fields, row.expected, '\t');
    rows.push_back(row);
  }
  return rows;
}

// Big5 has no 〇; people writing Big5 type ○ for it.
std::string WithoutIdeographicZero(std::string utf8) {
  for (std::size_t at; (at = utf8.find("〇")) != std::string::npos;) utf8.replace(at, 3, "○");
  return utf8;
}

TEST_P(ReadingTest, ReadsEveryRealAddressAsExpected) {
  const Encoding encoding = GetParam();
  const std::vector<FixtureRow> rows = LoadFixture("real-addresses.tsv");
  ASSERT_EQ(rows.size(), 2376u);
  const Converter literal(BuiltInTables(encoding), encoding, {coReplaceAll});
  std::size_t read_right = 0, literal_right = 0, unspellable = 0;
  for (const FixtureRow& row : rows) {
    SCOPED_TRACE(row.group + " " + row.input);
    std::optional<std::string> input = row.input;
    if (encoding == Encoding::kBig5) input = testing::TryToBig5(WithoutIdeographicZero(row.input));
    if (!input) {
      // A few place names hold characters code page 950 lacks (舘, 廍, ...).
      ++unspellable;
      continue;
    }
    const std::string expected = Spell(encoding, row.expected);
    const std::string read = ReadAddress(*input, encoding, kRead);
    EXPECT_EQ(read, expected);
    read_right += read == expected;
    literal_right += literal.Convert(*input) == expected;
  }
  EXPECT_LT(unspellable, rows.size() / 50);
  // For comparison with the literal tables, which rewrite names and misread
  // tens; that figure is information, not a requirement.
  std::cout << "real addresses read right: " << read_right << " of " << rows.size() - unspellable
            << " (" << unspellable << " without a spelling); the literal tables: " << literal_right
            << "\n";
}

// Addresses as people type them into lists: ranges, other dashes, formal
// digits, sub-numbers, spaces before units, floor and basement letters,
// full-width or typed on an ASCII keyboard.
TEST_P(ReadingTest, ReadsEveryTypedAddressAsExpected) {
  const Encoding encoding = GetParam();
  const std::vector<FixtureRow> rows = LoadFixture("typed-addresses.tsv");
  ASSERT_GE(rows.size(), 100u);
  std::map<std::string, int> kinds;
  std::size_t read_right = 0, unspellable = 0;
  for (const FixtureRow& row : rows) {
    SCOPED_TRACE(row.group + " " + row.input);
    ++kinds[row.group];
    std::optional<std::string> input = row.input;
    if (encoding == Encoding::kBig5) input = testing::TryToBig5(row.input);
    if (!input) {
      // Dashes that code page 950 lacks (‐ ‑ ‒ ― −).
      ++unspellable;
      continue;
    }
    const std::string expected = Spell(encoding, row.expected);
    const std::string read = ReadAddress(*input, encoding, kRead);
    EXPECT_EQ(read, expected);
    read_right += read == expected;
  }
  for (const char* kind : {"list", "dash", "formal", "subnumber", "space", "letter", "keyboard"}) {
    EXPECT_GE(kinds[kind], 15) << kind;
  }
  EXPECT_LT(unspellable, 10u);
  std::cout << "typed addresses read right: " << read_right << " of " << rows.size() - unspellable
            << " (" << unspellable << " without a spelling)\n";
}

INSTANTIATE_TEST_SUITE_P(Encodings, ReadingTest,
                         ::testing::Values(Encoding::kUtf8, Encoding::kBig5), [](const auto& info) {
                           return info.param == Encoding::kBig5 ? "Big5" : "Utf8";
                         });

// Pieces that random addresses are made of: every character the rules know,
// in the combinations that decide them (lists, sub-numbers, basements and
// units past spaces among them), some name characters, and bytes that are
// malformed or (in Big5) look like parts of the known characters.
const char* const kPieces[] = {
    "0",          "1",        "9",        "０",       "５",
    "９",         "一",       "二",       "三",       "五",
    "九",         "零",       "〇",       "○",        "Ｏ",
    "十",         "百",       "千",       "廿",       "卅",
    "鄰",         "號",       "室",       "樓",       "段",
    "巷",         "弄",       "衖",       "路",       "街",
    "道",         "區",       "里",       "鄉",       "之",
    "－",         "-",        " ",        "　",       "福",
    "中",         "Q",        "a",        "二十",     "一百零五",
    "三十號之二", "七樓之五", "路三段",   "巷十五弄", "十十",
    ",",          "(",        "壹",       "伍",       "玖",
    "拾",         "佰",       "仟",       "Ｆ",       "ｆ",
    "Ｂ",         "ｂ",       "、",       "，",       "及",
    "至",         "～",       "~",        "–",        "—",
    "‐",          "−",        "號六之一", "一、二樓", "十九、二十一號",
    "Ｂ１",       "十 樓",    "伍拾",     "F",        "B",
    "f",          "b",        "5F之1",    "B1之一",   "─",
    "﹣",         "到",       "一到三樓", "十號─一",
};

// Whether code page 950 can spell `utf8`: 〇, some dashes and the minus sign
// it cannot.
bool HasBig5Form(std::string_view utf8) { return testing::TryToBig5(utf8).has_value(); }

std::string RandomReadingText(std::mt19937& random, Encoding encoding) {
  std::string text;
  const int pieces = std::uniform_int_distribution<int>(0, 14)(random);
  for (int i = 0; i < pieces; ++i) {
    const int pick = std::uniform_int_distribution<int>(0, std::size(kPieces) + 3)(random);
    if (pick < static_cast<int>(std::size(kPieces))) {
      const std::string_view piece = kPieces[pick];
      if (encoding == Encoding::kBig5 && !HasBig5Form(piece)) continue;
      text += Spell(encoding, piece);
    } else if (pick == static_cast<int>(std::size(kPieces))) {
      text += '\xFF';
    } else if (pick == static_cast<int>(std::size(kPieces)) + 1) {
      text += encoding == Encoding::kBig5 ? "\xA4" : "\xE4\xB8";  // a lead without its end
    } else if (pick == static_cast<int>(std::size(kPieces)) + 2) {
      text += encoding == Encoding::kBig5 ? "\xA2\xCC" : "\x80";  // Big5's second 十
    } else {
      text += encoding == Encoding::kBig5 ? "\xA4"
                                            "Q"
                                          : "\xE5\x8D";  // 十's bytes after a lead
    }
  }
  return text;
}

TEST_P(ReadingTest, AgreesWithTheLiteralReadingOnRandomText) {
  const Encoding encoding = GetParam();
  std::mt19937 random(20261218);
  for (int i = 0; i < 20000; ++i) {
    std::string text = RandomReadingText(random, encoding);
    // Now and then a text longer than an address, which is written another way.
    for (int more = i % 200 == 0 ? 100 : 0; more > 0; --more) {
      text += RandomReadingText(random, encoding);
    }
    const TConvertOptions options = i % 3 == 0 ? kKeepFront : kRead;
    SCOPED_TRACE(::testing::PrintToString(text));
    TraceLines trace, literal_trace;
    const std::string read = ReadAddress(text, encoding, options, &trace);
    ASSERT_EQ(read, reference::ReadAddressLiterally(text, encoding, options, &literal_trace));
    ASSERT_EQ(trace.lines(), literal_trace.lines());
  }
}

TEST_P(ReadingTest, TextsCutAtTheSplitPointReadAsAWhole) {
  const Encoding encoding = GetParam();
  const Converter converter = Converter::ForReading(encoding, kRead);
  EXPECT_EQ(converter.SplitPoint(Spell(encoding, "五福三路(12號之五")),
            Spell(encoding, "五福三路(").size());
  // ',' and '~' join the items of a list.
  EXPECT_EQ(converter.SplitPoint(Spell(encoding, "五福三路(12,13號")),
            Spell(encoding, "五福三路(").size());
  EXPECT_EQ(converter.SplitPoint(Spell(encoding, "五福三路(12~13號")),
            Spell(encoding, "五福三路(").size());
  EXPECT_EQ(converter.SplitPoint(Spell(encoding, "五福三路 12號之五")), 0u);
  // F may be the floor before a second part, B a basement before a number.
  EXPECT_EQ(converter.SplitPoint(Spell(encoding, "(12F之五")), 1u);
  EXPECT_EQ(converter.SplitPoint(Spell(encoding, "(B一")), 1u);
  EXPECT_EQ(Converter::ForReading(encoding, kKeepFront).SplitPoint(Spell(encoding, "路,二段")), 0u);
  std::mt19937 random(7);
  int split = 0;
  for (int i = 0; i < 20000; ++i) {
    const std::string text = RandomReadingText(random, encoding);
    const std::string after = RandomReadingText(random, encoding);
    const std::size_t p = converter.SplitPoint(text);
    if (p == 0) continue;
    ++split;
    SCOPED_TRACE(::testing::PrintToString(text) + " + " + ::testing::PrintToString(after));
    ASSERT_EQ(converter.Convert(text.substr(0, p)) + converter.Convert(text.substr(p) + after),
              converter.Convert(text + after));
  }
  EXPECT_GT(split, 1000);
}

// A block of lines reads as its lines one by one, however they end (a lone
// '\r' is part of its line) and whatever the lines end in: a run, a joiner,
// a unit past spaces, half a character.
TEST_P(ReadingTest, BlocksOfLinesReadAsEachLine) {
  const Encoding encoding = GetParam();
  const char* const kTerminators[] = {"\n", "\r\n", "\r", "\n\n"};
  std::mt19937 random(1219);
  for (TConvertOptions options : {kRead, kKeepFront}) {
    const Converter converter = Converter::ForReading(encoding, options);
    for (int i = 0; i < 3000; ++i) {
      std::string block;
      for (int n = static_cast<int>(random() % 12); n > 0; --n) {
        block += RandomReadingText(random, encoding);
        block += kTerminators[random() % 4];
      }
      if (random() % 2 == 0) block += RandomReadingText(random, encoding);
      SCOPED_TRACE(::testing::PrintToString(block));
      std::string out = "kept ";
      converter.ConvertLinesAppend(block, out);
      ASSERT_EQ(out, "kept " + testing::LineByLine(converter, block));
    }
  }
}

// Every vector path's marks against the scalar reading, which stays the
// reference: random texts from an address's length to many pieces of the
// size marked at once, so that windows, pieces and their edges are crossed;
// lines now and then, and long texts with no place to cut them; both
// options.
class ReadingPathTest : public testing::OnEachVectorPath {};

TEST_P(ReadingPathTest, GivesTheScalarBytes) {
  const internal::ScanPath path = GetParam();
  for (Encoding encoding : {Encoding::kUtf8, Encoding::kBig5}) {
    SCOPED_TRACE(encoding == Encoding::kBig5 ? "big5" : "utf8");
    std::mt19937 random(41 + static_cast<int>(encoding));
    for (int i = 0; i < 3000; ++i) {
      std::string text;
      const int pieces = i % 300 == 0 ? 6000 : static_cast<int>(random() % 60);
      const bool lines = i % 600 != 0;  // else nowhere to cut, as likely as not
      for (int n = 0; n < pieces; ++n) {
        text += RandomReadingText(random, encoding);
        if (lines && random() % 4 == 0) text += random() % 2 ? "\n" : "\r\n";
      }
      const TConvertOptions options = i % 3 == 0 ? kKeepFront : kRead;
      std::string scalar = "kept ", vector = "kept ";
      internal::ReadAddressAppendOn(internal::ScanPath::kScalar, text, encoding, options, scalar);
      internal::ReadAddressAppendOn(path, text, encoding, options, vector);
      ASSERT_EQ(vector, scalar) << ::testing::PrintToString(text);
    }
  }
}

// Every run of up to four numerals, with one numeral of each way one acts in
// a run, before a unit, a part, a floor of each length and a name, after a
// name, a road and the dash of a sub-number: a vector path reads the short
// runs from a table and the longer ones numeral by numeral, and neither may
// show.
TEST_P(ReadingPathTest, ReadsEveryShortRunAsTheScalarPathDoes) {
  const internal::ScanPath path = GetParam();
  const char* const kNumerals[] = {"3",  "７", "一", "二", "三", "四", "五", "六", "七",
                                   "八", "玖", "零", "十", "百", "仟", "廿", "卅"};
  const char* const kBefore[] = {"區", "路", "號－"};
  const char* const kAfter[] = {"號", "巷", "樓", "F", "路"};
  constexpr std::size_t kCount = std::size(kNumerals);
  for (Encoding encoding : {Encoding::kUtf8, Encoding::kBig5}) {
    SCOPED_TRACE(encoding == Encoding::kBig5 ? "big5" : "utf8");
    std::string text;
    const auto check = [&] {
      std::string scalar, vector;
      internal::ReadAddressAppendOn(internal::ScanPath::kScalar, text, encoding, kRead, scalar);
      internal::ReadAddressAppendOn(path, text, encoding, kRead, vector);
      ASSERT_EQ(vector, scalar) << ::testing::PrintToString(text);
      text.clear();
    };
    for (std::size_t length = 1, runs = kCount; length <= 4; ++length, runs *= kCount) {
      for (std::size_t n = 0; n < runs; ++n) {
        std::string run;
        for (std::size_t k = 0, rest = n; k < length; ++k, rest /= kCount) {
          run += kNumerals[rest % kCount];
        }
        // The longest runs with one context each, taken in turn.
        for (std::size_t c = 0; c < std::size(kBefore) * std::size(kAfter); ++c) {
          const std::size_t context = length < 4 ? c : n % (std::size(kBefore) * std::size(kAfter));
          text += Spell(encoding, std::string(kBefore[context / std::size(kAfter)]) + run +
                                      kAfter[context % std::size(kAfter)]);
          if (length == 4) break;
        }
        if (text.size() > 10000) {
          ASSERT_NO_FATAL_FAILURE(check());
        }
      }
    }
    ASSERT_NO_FATAL_FAILURE(check());
  }
}

// A sub-number before spaces (號之一 六樓): the jumps read it themselves
// when a numeral follows the spaces, and leave it to the chain otherwise,
// where a unit past the spaces is taken. Every follower of each kind, after
// each kind of sub-number, among addresses long enough to be marked.
TEST_P(ReadingPathTest, ReadsASubNumberBeforeSpacesAsTheScalarPathDoes) {
  const internal::ScanPath path = GetParam();
  const char* const kDashes[] = {"號之", "號－", "樓之"};
  const char* const kRuns[] = {"一", "３", "7", "十二", "零", "十十", "一百"};
  const char* const kAfter[] = {" 六樓",  "  六樓",    " 5F",     " ３號",  " 樓", " 號",     " 巷",
                                " F",     "　六樓",    "　 六樓", " 之二",  " 路", " 四維區", " ",
                                "\n六樓", "之二 六樓", "樓",      " 一 樓", ""};
  for (Encoding encoding : {Encoding::kUtf8, Encoding::kBig5}) {
    SCOPED_TRACE(encoding == Encoding::kBig5 ? "big5" : "utf8");
    std::string text;
    for (const char* dash : kDashes) {
      for (const char* run : kRuns) {
        for (const char* after : kAfter) {
          text += Spell(encoding, std::string("五福三路3") + dash + run + after);
        }
      }
    }
    // And at the end of the text, where no numeral follows the spaces.
    text += Spell(encoding, "十號之二  ");
    std::string scalar, vector;
    internal::ReadAddressAppendOn(internal::ScanPath::kScalar, text, encoding, kRead, scalar);
    internal::ReadAddressAppendOn(path, text, encoding, kRead, vector);
    ASSERT_EQ(vector, scalar) << ::testing::PrintToString(text);
  }
}

// Each path's marks say what the classifier says, at every place where a
// character begins: its code (for one beyond ASCII that is no numeral,
// near a numeral), whether a numeral begins there and whether it is wide. Every character the
// reading knows, in random order, between random bytes that make keys of every kind for the
// kernel's hashes, from every place where marking may begin. The runs'
// starts and ends, which the kernel works out from its masks, are those of
// the marks stepped through.
TEST_P(ReadingPathTest, MarksTellWhatTheClassifierTells) {
  const internal::ScanPath path = GetParam();
  for (const bool big5 : {false, true}) {
    SCOPED_TRACE(big5 ? "big5" : "utf8");
    const internal::ReadingMarksFunction kernel = internal::ReadingMarksFor(path, big5);
    ASSERT_NE(kernel, nullptr);
    const auto classify = big5 ? &internal::ClassifyBig5 : &internal::ClassifyUtf8;
    std::mt19937 random(77 + big5);
    auto marks = std::make_unique<internal::ReadingMarks>();
    auto stepped = std::make_unique<internal::ReadingMarks>();
    for (int i = 0; i < 400; ++i) {
      std::string text;
      // Every other text has long stretches without a numeral.
      const unsigned numerals_in = i % 2 == 0 ? 1 : 40;
      while (text.size() < 200 + random() % 1000) {
        if (random() % 3 != 0) {
          const internal::ReadingChar& c =
              internal::kReadingChars[random() % std::size(internal::kReadingChars)];
          if (internal::IsNumeral(c.kind) && random() % numerals_in != 0) continue;
          text += big5 ? c.big5 : c.utf8;
        } else {
          // A byte of the leads and trails that the known characters use.
          const char bytes[] = "\xA1\xA2\xA4\xB8\xE2\xE3\xE4\xE5\xEF\x80\x90\xBC\x40\x7C 0-,";
          text += bytes[random() % (sizeof bytes - 1)];
        }
      }
      const std::size_t from = random() % 70;
      marks->Mark(text, from, big5, kernel);
      const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
      for (std::size_t p = from; p < text.size();) {
        const internal::Classified c = classify(bytes + p, bytes + text.size());
        // Characters beyond ASCII that are no numerals are read only near
        // a numeral.
        const bool near = marks->NextNumeral(p < from + 3 ? from : p - 3) <= p + 3;
        if (c.numeral() || bytes[p] < 0x80 || near) {
          ASSERT_EQ(marks->CodeAt(p), c.code)
              << "at " << p << " of " << ::testing::PrintToString(text);
        } else {
          ASSERT_TRUE(marks->CodeAt(p) == c.code || marks->CodeAt(p) == 0) << "at " << p;
        }
        ASSERT_EQ(marks->NextNumeral(p) == p, c.numeral()) << "at " << p;
        if (c.numeral()) {
          ASSERT_EQ(marks->WideAt(p), c.length > 1) << "at " << p;
        }
        if (big5) {
          ASSERT_TRUE(marks->StartsAt(p)) << "at " << p;
        }
        p += c.length;
      }
      ASSERT_EQ(marks->CodeAt(text.size()), 0u);
      stepped->Mark(text, from, big5, nullptr);
      for (std::size_t p = from; p <= text.size(); ++p) {
        ASSERT_EQ(marks->NextRunStart(p), stepped->NextRunStart(p)) << "at " << p;
        ASSERT_EQ(marks->RunEnd(p), stepped->RunEnd(p)) << "at " << p;
        ASSERT_EQ(marks->DigitsEnd(p), stepped->DigitsEnd(p)) << "at " << p;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, ReadingPathTest, testing::kVectorPaths, testing::VectorPathName);

TEST(ReadingCharsTest, Big5ReadsAsUtf8Does) {
  std::mt19937 random(5);
  for (int i = 0; i < 5000; ++i) {
    std::string utf8;
    for (int pieces = std::uniform_int_distribution<int>(0, 12)(random); pieces > 0; --pieces) {
      const std::string_view piece =
          kPieces[std::uniform_int_distribution<std::size_t>(0, std::size(kPieces) - 1)(random)];
      if (HasBig5Form(piece)) utf8 += piece;
    }
    SCOPED_TRACE(utf8);
    EXPECT_EQ(testing::FromBig5(ReadAddress(testing::ToBig5(utf8), Encoding::kBig5, kRead)),
              ReadAddress(utf8, Encoding::kUtf8, kRead));
  }
}

TEST(ReadingCharsTest, Big5SpellingsAreWhatCodePage950Gives) {
  for (const internal::ReadingChar& c : internal::kReadingChars) {
    SCOPED_TRACE(c.utf8);
    if (c.big5.empty()) continue;
    EXPECT_EQ(testing::FromBig5(c.big5), c.utf8);
  }
  // A character has no Big5 row exactly when code page 950 has no form for
  // it, and each first row is the form code page 950 writes.
  std::string without_big5;
  for (const internal::ReadingChar& c : internal::kReadingChars) {
    SCOPED_TRACE(c.utf8);
    if (&c != &internal::kReadingChars[0] && c.utf8 == (&c)[-1].utf8) continue;
    const std::optional<std::string> big5 = testing::TryToBig5(c.utf8);
    EXPECT_EQ(big5.value_or(""), c.big5);
    if (!big5) without_big5 += c.utf8;
  }
  EXPECT_EQ(without_big5, "〇\u2010\u2011\u2012\u2015\u2212");
}

TEST(ReadingCharsTest, SingleByteTextComesBackUnchanged) {
  const std::string text = "12\xE8\x99\x9F 3-4 \xA4\x51\xB8\xB9";
  EXPECT_EQ(ReadAddress(text, Encoding::kSingleByte, kRead), text);
  EXPECT_EQ(ReadAddress(text, Encoding::kSingleByte, kKeepFront), text);
}

}  // namespace
}  // namespace addrconv
