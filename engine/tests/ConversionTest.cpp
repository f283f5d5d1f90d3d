/*
 * Pins the rules of the literal conversion with written-out results and traces. Pairs run one pass
 * after another over the text, a later pass seeing what earlier ones wrote, and an occurrence
 * directly followed by a non-conversion string is left alone. The built-in tables are tested in
 * UTF-8 and Big5 from the same UTF-8 literals, which Spell turns into the tested encoding. Custom
 * tables then cover overlaps, case, empty strings, and sources that end inside a character.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SampleConversion.h"
#include "TestText.h"
#include "addrconv/conversion.h"
#include "addrconv/tables.h"

namespace addrconv {
namespace {

using testing::kSampleKeptFrontResult;
using testing::kSampleKeptFrontTraceLines;
using testing::kSampleResult;
using testing::kSampleTrace;
using testing::Spell;

// Converts from the start of the text; the front is not kept, but numerals before a non-conversion
// string are still protected.
constexpr TConvertOptions kAtStart{coReplaceAll};
// Leaves the front unconverted, up to and including a non-conversion string. The first occurrence
// of each string is a candidate, and the one that starts last wins; the passes and their trace
// lines see just the text after it.
constexpr TConvertOptions kKeepFront{coReplaceAll, coAfterLastNonConversion};

// Takes the tables that match the encoding, so input has to be spelled in that encoding already. A
// null trace converts without recording.
ConvertResult ConvertBuiltIn(Encoding encoding, std::string_view input, TConvertOptions options,
                             TraceSink* trace) {
  const ConversionTables& tables = BuiltInTables(encoding);
  return ConvertText(input, tables.sources, tables.replacements, tables.non_conversion, options,
                     encoding, trace);
}

class BuiltInTablesTest : public ::testing::TestWithParam<Encoding> {};

// The strings are UTF-8 and are respelled before use, so the characters in them need a Big5 form
// too.
struct Case {
  const char* behaviour;
  const char* input;
  TConvertOptions options;
  const char* result;
  std::vector<std::string> trace;  // after the header
};

// A trace line is the source, "->", and what follows the occurrence at that moment, without the
// replacement. In the first case 中山路 is kept and 三段五福路二號 is worked on. The pass for 二 comes first
// and leaves 號 behind it; the pass for 三 then shows 段五福路2號, with the 2 already written; 五 follows
// with 福路2號.
const Case kCases[] = {
    {"only the first 路 counts for the kept front",
     "中山路三段五福路二號",
     kKeepFront,
     "中山路3段5福路2號",
     {"二->號", "三->段五福路2號", "五->福路2號"}},
    {"二十 runs before 二 and 十", "二十五號", kAtStart, "25號", {"二十->五號", "五->號"}},
    {"no non-conversion string keeps nothing",
     "二十五號",
     kKeepFront,
     "25號",
     {"二十->五號", "五->號"}},
    {"a protected numeral stays where it stands",
     "三路五三段",
     kAtStart,
     "三路53段",
     {"三->段", "五->3段"}},
    {"the whole text can be the kept front", "五福三路", kKeepFront, "五福三路", {}},
    {"pairs are literal replacements", "三十號", kAtStart, "31號", {"三->十號", "十->號"}},
    {"a later pass sees earlier output", "十二樓", kAtStart, "12F", {"二->樓", "十->2樓", "樓->"}},
    {"first-only replaces one occurrence per pair", "四段四弄", {}, "4段四弄", {"四->段四弄"}},
    {"replace-all replaces every occurrence",
     "四段四弄",
     kAtStart,
     "4段4弄",
     {"四->段四弄", "四->弄"}},
    {"first-only skips protected occurrences", "三路三段", {}, "三路3段", {"三->段"}},
    {"full-width hyphen and Ｏ",
     "１Ｏ－２",
     kAtStart,
     "10-2",
     {"１->Ｏ－２", "２->", "Ｏ->－2", "－->2"}},
    {"empty input converts to empty", "", kAtStart, "", {}},
};

TEST_P(BuiltInTablesTest, ConvertsTheListedCases) {
  const Encoding encoding = GetParam();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.behaviour);
    TraceLines trace;
    const ConvertResult result =
        ConvertBuiltIn(encoding, Spell(encoding, c.input), c.options, &trace);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.text, Spell(encoding, c.result));
    // The header of a trace is the whole input, a kept front included, and then an empty line.
    std::vector<std::string> expected = {Spell(encoding, c.input), ""};
    for (const std::string& line : c.trace) expected.push_back(Spell(encoding, line));
    EXPECT_EQ(trace.lines(), expected);
  }
}

TEST_P(BuiltInTablesTest, ConvertsTheSampleWithItsFifteenTraceLines) {
  const Encoding encoding = GetParam();
  TraceLines trace;
  const ConvertResult result = ConvertBuiltIn(encoding, SampleAddress(encoding), kAtStart, &trace);
  EXPECT_EQ(result.text, Spell(encoding, kSampleResult));
  std::vector<std::string> expected = {std::string(SampleAddress(encoding)), ""};
  for (const std::string& line : kSampleTrace) expected.push_back(Spell(encoding, line));
  EXPECT_EQ(trace.lines(), expected);
}

// A trace line shows just what follows its occurrence, so cutting off the front does not change
// the lines for the rest. The expected ones can therefore be picked out of the full sample trace.
TEST_P(BuiltInTablesTest, KeepingTheFrontTracesOnlyTheWorkingText) {
  const Encoding encoding = GetParam();
  TraceLines trace;
  const ConvertResult result =
      ConvertBuiltIn(encoding, SampleAddress(encoding), kKeepFront, &trace);
  EXPECT_EQ(result.text, Spell(encoding, kSampleKeptFrontResult));
  std::vector<std::string> expected = {std::string(SampleAddress(encoding)), ""};
  for (int line : kSampleKeptFrontTraceLines) {
    // The listed line numbers count from 1, so number 1 is kSampleTrace[0].
    expected.push_back(Spell(encoding, kSampleTrace[line - 1]));
  }
  EXPECT_EQ(trace.lines(), expected);
}

TEST_P(BuiltInTablesTest, ConvertsTheSameWithoutATrace) {
  const Encoding encoding = GetParam();
  EXPECT_EQ(ConvertBuiltIn(encoding, SampleAddress(encoding), kAtStart, nullptr).text,
            Spell(encoding, kSampleResult));
}

INSTANTIATE_TEST_SUITE_P(Encodings, BuiltInTablesTest,
                         ::testing::Values(Encoding::kUtf8, Encoding::kBig5), [](const auto& info) {
                           return info.param == Encoding::kBig5 ? "Big5" : "Utf8";
                         });

// Big5 texts where a source's bytes begin on the trail byte of another
// character: 中 is A4 A4, so 中G holds A4 47 (二) one byte in, 中Q holds 十,
// 中@ holds 一, and A4 B8 F4 holds 路 after the lead byte.
TEST(Big5TrailByteTest, SourcesInsideOtherCharactersAreNotMatched) {
  const ConversionTables& tables = BuiltInTables(Encoding::kBig5);
  for (const std::string& source : tables.sources) {
    // One character per source, so that no other source is whole in the
    // trap. After A4 the source's first byte is a trail byte; a '.' ends
    // whatever the source's last byte starts.
    if (source.size() != 2) continue;
    const std::string trap = "\xA4" + source + ".";
    SCOPED_TRACE(testing::FromBig5(source));
    EXPECT_EQ(ConvertBuiltIn(Encoding::kBig5, trap, kAtStart, nullptr).text, trap);
  }
  EXPECT_EQ(ConvertBuiltIn(Encoding::kBig5, "\xA4\xA4Q", kAtStart, nullptr).text, "\xA4\xA4Q");
  // The second A4 51 begins a character of its own and converts to 1, while the same two bytes
  // inside 中Q stay.
  EXPECT_EQ(ConvertBuiltIn(Encoding::kBig5, "\xA4\xA4Q\xA4Q", kAtStart, nullptr).text,
            "\xA4\xA4Q1");
  EXPECT_EQ(ConvertBuiltIn(Encoding::kBig5, "\xA4\xA4G", kAtStart, nullptr).text, "\xA4\xA4G");
}

// Were 路 found inside these bytes, the kept front would reach past 三 and leave it unconverted.
// Both option sets have to give the same converted text instead.
TEST(Big5TrailByteTest, NonConversionStringsInsideOtherCharactersKeepNoFront) {
  // 三 then A4 B8 F4: the bytes of 路 begin on a trail byte.
  const std::string text = testing::ToBig5("三") + "\xA4\xB8\xF4.";
  const std::string converted = "3\xA4\xB8\xF4.";
  EXPECT_EQ(ConvertBuiltIn(Encoding::kBig5, text, kAtStart, nullptr).text, converted);
  EXPECT_EQ(ConvertBuiltIn(Encoding::kBig5, text, kKeepFront, nullptr).text, converted);
}

// The counts are checked before anything else happens: the result text is empty rather than the
// input, and the trace keeps what an earlier conversion left there.
TEST(ConvertTextTest, CountMismatchIsReportedAndLeavesTheTraceAlone) {
  const std::vector<std::string> sources = {"a", "b"};
  const std::vector<std::string> replacements = {"x"};
  TraceLines trace;
  trace.Append("earlier trace");
  const ConvertResult result =
      ConvertText("ab", sources, replacements, {}, kAtStart, Encoding::kUtf8, &trace);
  EXPECT_EQ(result.error, ConvertError::kCountMismatch);
  EXPECT_FALSE(result.ok());
  EXPECT_EQ(result.text, "");
  EXPECT_EQ(trace.lines(), std::vector<std::string>{"earlier trace"});
}

// The earlier line is dropped even for an empty text. The first empty line is the input itself,
// the second the one that ends the header.
TEST(ConvertTextTest, EmptyInputTracesTwoEmptyLines) {
  TraceLines trace;
  trace.Append("earlier trace");
  EXPECT_EQ(ConvertBuiltIn(Encoding::kUtf8, "", kAtStart, &trace).text, "");
  EXPECT_EQ(trace.lines(), (std::vector<std::string>{"", ""}));
}

struct CustomCase {
  const char* behaviour;
  std::vector<std::string> sources;
  std::vector<std::string> replacements;
  std::vector<std::string> non_conversion;
  TConvertOptions options;
  const char* input;
  const char* result;
  std::vector<std::string> trace;  // after the header
};

// The skip after a protected occurrence depends on list order. In 三路三, both 路 and 路三 follow the
// first 三. With 路三 last in the list the search resumes after 路三, at the end of the text, so
// nothing converts; with 路 last it resumes at the second 三, which becomes 3. For the kept front, r
// and rq both start at 0 in "rqq"; the earlier entry r wins the tie, so both q convert.
const CustomCase kCustomCases[] = {
    {"a replacement is not searched again in its pass",
     {"a"},
     {"aa"},
     {},
     kAtStart,
     "aaa",
     "aaaaaa",
     {"a->aa", "a->a", "a->"}},
    {"a replacement that completes a source is not searched again",
     {"ab"},
     {"b"},
     {},
     kAtStart,
     "aab",
     "ab",
     {"ab->"}},
    {"the last following string in list order sets the skip",
     {"三"},
     {"3"},
     {"路", "路三"},
     kAtStart,
     "三路三",
     "三路三",
     {}},
    {"a shorter string later in the list skips less",
     {"三"},
     {"3"},
     {"路三", "路"},
     kAtStart,
     "三路三",
     "三路3",
     {"三->"}},
    {"ignore-case finds sources in either case",
     {"b"},
     {"X"},
     {},
     {coReplaceAll, coIgnoreCase},
     "aBcb",
     "aXcX",
     {"b->cb", "b->"}},
    {"the following-string check stays exact under ignore-case",
     {"b"},
     {"X"},
     {"q"},
     {coReplaceAll, coIgnoreCase},
     "bQbq",
     "XQbq",
     {"b->Qbq"}},
    {"ignore-case finds the kept front in either case",
     {"b"},
     {"X"},
     {"q"},
     {coReplaceAll, coIgnoreCase, coAfterLastNonConversion},
     "bQb",
     "bQX",
     {"b->"}},
    {"only the first occurrence of each string counts for the kept front",
     {"b"},
     {"X"},
     {"q", "r"},
     kKeepFront,
     "qrbbq",
     "qrXbq",
     {"b->bq"}},
    {"on a tie the earlier string keeps the front",
     {"q"},
     {"Q"},
     {"r", "rq"},
     kKeepFront,
     "rqq",
     "rQQ",
     {"q->q", "q->"}},
    {"an empty source never matches", {""}, {"X"}, {}, kAtStart, "abc", "abc", {}},
    {"an empty non-conversion string protects nothing and keeps nothing",
     {"b"},
     {"X"},
     {""},
     kKeepFront,
     "bb",
     "XX",
     {"b->b", "b->"}},
    {"an empty pair list gives the input back", {}, {}, {"q"}, kKeepFront, "aqb", "aqb", {}},
};

TEST(ConvertTextTest, FollowsTheRulesWithCustomTables) {
  for (const CustomCase& c : kCustomCases) {
    SCOPED_TRACE(c.behaviour);
    TraceLines trace;
    const ConvertResult result = ConvertText(c.input, c.sources, c.replacements, c.non_conversion,
                                             c.options, Encoding::kUtf8, &trace);
    EXPECT_EQ(result.text, c.result);
    // The header holds the input as given, also where nothing is replaced and no further line
    // follows.
    std::vector<std::string> expected = {c.input, ""};
    expected.insert(expected.end(), c.trace.begin(), c.trace.end());
    EXPECT_EQ(trace.lines(), expected);
  }
}

// A source that ends inside a character makes each pass read the rest of its
// text afresh after every occurrence; on a long text that must still take one
// pass over it, not one per occurrence.
TEST(ConvertTextTest, SourcesEndingInsideACharacterConvertLongTexts) {
  // converted_unit has to be the result for unit both alone and repeated, so a unit must cover a
  // full period. In the last case one A4 converts and the next stays, hence two of them in its
  // unit.
  struct LongCase {
    const char* behaviour;
    Encoding encoding;
    std::string source;
    std::vector<std::string> non_conversion;
    TConvertOptions options;
    std::string unit;
    std::string converted_unit;
  };
  // 一 is E4 B8 80 in UTF-8, so replacing E4 leaves B8 80 behind the x. In the second case A4 A4 is
  // one Big5 character; once its first byte is replaced, the other A4 is read as the start of a
  // character and matches as well.
  const LongCase cases[] = {
      {"a UTF-8 lead byte, ignoring case",
       Encoding::kUtf8,
       "\xE4",
       {},
       TConvertOptions{coReplaceAll, coIgnoreCase},
       "一",
       "x\xB8\x80"},
      {"a Big5 lead byte before bytes that lead and trail, ignoring case",
       Encoding::kBig5,
       "\xA4",
       {},
       TConvertOptions{coReplaceAll, coIgnoreCase},
       "\xA4\xA4",
       "xx"},
      {"a Big5 lead byte followed by a non-conversion string's bytes",
       Encoding::kBig5,
       "\xA4",
       {"@"},
       kAtStart,
       "\xA4@\xA4@",
       "x@\xA4@"},
  };
  // 2^19 units of three bytes make about 1.5 MB. Reading the rest of the text again after every
  // occurrence would add up to some 4 * 10^11 bytes, so a quadratic pass shows as a test that
  // hardly ends.
  constexpr std::size_t kUnits = std::size_t{1} << 19;
  for (const LongCase& c : cases) {
    SCOPED_TRACE(c.behaviour);
    std::string text, expected;
    for (std::size_t i = 0; i < kUnits; ++i) {
      text += c.unit;
      expected += c.converted_unit;
    }
    const std::vector<std::string> sources = {c.source};
    const std::vector<std::string> replacements = {"x"};
    // Checks the rule on one unit, where a failure message is still short enough to read.
    EXPECT_EQ(
        ConvertText(c.unit, sources, replacements, c.non_conversion, c.options, c.encoding).text,
        c.converted_unit);
    EXPECT_EQ(
        ConvertText(text, sources, replacements, c.non_conversion, c.options, c.encoding).text,
        expected);
  }
}

// The numbers matter beyond this class: FromBits takes them, and callers build option sets from
// plain integers with it.
TEST(ConvertTextTest, OptionsAreOneByteWithBits124) {
  static_assert(sizeof(TConvertOptions) == 1);
  EXPECT_EQ(TConvertOptions{coReplaceAll}.Bits(), 1);
  EXPECT_EQ(TConvertOptions{coIgnoreCase}.Bits(), 2);
  EXPECT_EQ(TConvertOptions{coAfterLastNonConversion}.Bits(), 4);
  TConvertOptions options{coReplaceAll, coAfterLastNonConversion};
  // Takes out the one option and leaves the other: 1 + 4 becomes 1.
  options.Exclude(coAfterLastNonConversion);
  EXPECT_EQ(options, TConvertOptions{coReplaceAll});
}

}  // namespace
}  // namespace addrconv
