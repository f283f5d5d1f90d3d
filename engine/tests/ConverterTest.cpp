#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "LineByLine.h"
#include "LiteralReference.h"
#include "RandomText.h"
#include "TestText.h"
#include "UndoReplacements.h"
#include "addrconv/converter.h"
#include "scan/single_scan.h"

namespace addrconv {
namespace {

using internal::FindSingleScanBlocker;
using internal::SingleScanBlocker;

std::string Literally(const std::string& text, const ConversionTables& tables,
                      TConvertOptions options, Encoding encoding) {
  return reference::ConvertTextLiterally(text, tables.sources, tables.replacements,
                                         tables.non_conversion, options, encoding)
      .text;
}

TEST(ConverterTest, BuiltInTablesTakeTheSingleScanForEveryOptionSet) {
  for (Encoding encoding : {Encoding::kUtf8, Encoding::kBig5}) {
    for (std::uint8_t bits = 0; bits < 8; ++bits) {
      const Converter converter(BuiltInTables(encoding), encoding, TConvertOptions::FromBits(bits));
      EXPECT_TRUE(converter.single_scan()) << "options " << int(bits);
    }
  }
  EXPECT_EQ(Converter(BuiltInTables(Encoding::kUtf8), Encoding::kUtf8, {coReplaceAll})
                .Convert(SampleAddress(Encoding::kUtf8)),
            "台北市4維區6合里23鄰5福三路4段4弄15巷39號-1 6F");
}

// Each row breaks the single-scan condition in one way (or keeps it), with a
// text on which the passes' order shows.
struct ConditionCase {
  const char* behaviour;
  ConversionTables tables;
  SingleScanBlocker blocker;
  const char* text;
};

const ConditionCase kConditionCases[] = {
    {"whole characters, ASCII replacements",
     {{"二十", "二", "十"}, {"2", "2", "1"}, {"路"}},
     SingleScanBlocker::kNone,
     "二十路二十五十"},
    {"an earlier source ending where a later one starts",
     {{"一二", "二三"}, {"a", "b"}, {}},
     SingleScanBlocker::kNone,
     "一二三二三"},
    {"an ASCII source", {{"a", "一"}, {"一", "b"}, {}}, SingleScanBlocker::kSource, "aa一"},
    {"an empty source", {{"", "一"}, {"x", "1"}, {}}, SingleScanBlocker::kSource, "一"},
    {"a malformed source",
     {{"\xE4\xB8", "一"}, {"x", "1"}, {}},
     SingleScanBlocker::kSource,
     "\xE4\xB8一"},
    {"a replacement a later source matches",
     {{"一", "二"}, {"二", "2"}, {}},
     SingleScanBlocker::kReplacement,
     "一二"},
    {"an empty replacement joining a character",
     {{"一"}, {""}, {}},
     SingleScanBlocker::kReplacement,
     "\xE4一\xB8\x80"},
    {"an ASCII non-conversion string",
     {{"一", "二"}, {"1", "2"}, {"2"}},
     SingleScanBlocker::kNonConversion,
     "一二2"},
    {"a character in a source and a non-conversion string",
     {{"三", "路"}, {"3", "R"}, {"路"}},
     SingleScanBlocker::kSharedCharacter,
     "三路三"},
    {"a source that overlaps itself",
     {{"一二一"}, {"x"}, {"路"}},
     SingleScanBlocker::kSelfOverlap,
     "一二一二一路一二一"},
    {"a later source starting before an earlier one",
     {{"二三", "一二"}, {"a", "b"}, {}},
     SingleScanBlocker::kLaterOverlapsEarlier,
     "一二三"},
    {"an earlier source inside a later one",
     {{"二", "一二三"}, {"a", "b"}, {}},
     SingleScanBlocker::kLaterOverlapsEarlier,
     "一二三"},
};

TEST(ConverterTest, TakesTheSingleScanOnlyWhenTheConditionHoldsAndAgreesEitherWay) {
  for (const ConditionCase& c : kConditionCases) {
    SCOPED_TRACE(c.behaviour);
    EXPECT_EQ(FindSingleScanBlocker(c.tables, Encoding::kUtf8), c.blocker);
    for (std::uint8_t bits = 0; bits < 8; ++bits) {
      const TConvertOptions options = TConvertOptions::FromBits(bits);
      const Converter converter(c.tables, Encoding::kUtf8, options);
      EXPECT_EQ(converter.single_scan(), c.blocker == SingleScanBlocker::kNone);
      EXPECT_EQ(converter.Convert(c.text), Literally(c.text, c.tables, options, Encoding::kUtf8))
          << "options " << int(bits);
    }
  }
}

TEST(ConverterTest, Big5SourcesMustStartWhereALoneLeadByteCannotPairWithThem) {
  // 0x81..0xA0 lead bytes are no trail bytes: after a lone A4 such a source
  // still begins a character, and replacing it with 'F' would pair the A4.
  const ConversionTables tables{{"\x81\x40"}, {"F"}, {}};
  EXPECT_EQ(FindSingleScanBlocker(tables, Encoding::kBig5), SingleScanBlocker::kSource);
  const Converter converter(tables, Encoding::kBig5, {coReplaceAll});
  EXPECT_EQ(converter.Convert("\xA4\x81\x40"),
            "\xA4"
            "F");
  EXPECT_EQ(FindSingleScanBlocker(BuiltInTables(Encoding::kBig5), Encoding::kBig5),
            SingleScanBlocker::kNone);
  EXPECT_EQ(FindSingleScanBlocker(BuiltInTables(Encoding::kUtf8), Encoding::kSingleByte),
            SingleScanBlocker::kEncoding);
}

// 0xFF is no lead byte: the ２ (A2 B1) after it is a character of its own.
TEST(ConverterTest, Big5ByteFFStandsAlone) {
  const Converter converter(BuiltInTables(Encoding::kBig5), Encoding::kBig5, {coReplaceAll});
  EXPECT_EQ(converter.Convert("\xFF\xA2\xB1"), "\xFF" "2");
  EXPECT_EQ(converter.Convert("\xFF\xB0\xCF\xA4\x51"), "\xFF\xB0\xCF" "1");
}

TEST(ConverterTest, CountMismatchConvertsToNothing) {
  const Converter converter({{"一"}, {}, {}}, Encoding::kUtf8, {coReplaceAll});
  EXPECT_EQ(converter.error(), ConvertError::kCountMismatch);
  EXPECT_EQ(converter.Convert("一"), "");
}

// What a caller of a batch gets: the results one after another behind what
// `out` held, and where each ends, an empty text's too.
TEST(ConverterTest, AppendsABatchAndWhereEachResultEnds) {
  const Converter converter(BuiltInTables(Encoding::kUtf8), Encoding::kUtf8, {coReplaceAll});
  EXPECT_EQ(converter.Convert("五福三路四段"), "5福三路4段");
  const std::vector<std::string_view> texts = {"五號", "", "三樓"};
  std::string out = "old";
  std::vector<std::size_t> ends = {99};
  converter.ConvertEachAppend(texts, out, ends);
  EXPECT_EQ(out, "old5號3F");
  EXPECT_EQ(ends, (std::vector<std::size_t>{3 + 4, 3 + 4, 3 + 6}));
}

// ConvertTraced is ConvertText with a trace, whichever way Convert takes: the
// single scan of the built-in tables or the passes of other tables.
TEST(ConverterTest, TracedConversionIsConvertTextWithItsTrace) {
  const std::vector<ConversionTables> table_sets = {BuiltInTables(Encoding::kUtf8),
                                                    {{"a", "二"}, {"二", "2"}, {"路"}}};
  const std::vector<std::string> texts = {std::string(SampleAddress(Encoding::kUtf8)), "",
                                          "a二路二十號", "三十號之二"};
  for (const ConversionTables& tables : table_sets) {
    for (std::uint8_t bits = 0; bits < 8; ++bits) {
      const TConvertOptions options = TConvertOptions::FromBits(bits);
      const Converter converter(tables, Encoding::kUtf8, options);
      for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        TraceLines traced, direct;
        traced.Append("left over from an earlier text");
        EXPECT_EQ(converter.ConvertTraced(text, traced),
                  ConvertText(text, tables.sources, tables.replacements, tables.non_conversion,
                              options, Encoding::kUtf8, &direct)
                      .text)
            << "options " << int(bits);
        EXPECT_EQ(traced.lines(), direct.lines()) << "options " << int(bits);
      }
    }
  }
  // As ConvertText, a count mismatch converts nothing and leaves the trace.
  const Converter mismatched({{"一"}, {}, {}}, Encoding::kUtf8, {coReplaceAll});
  TraceLines trace;
  trace.Append("left over");
  EXPECT_EQ(mismatched.ConvertTraced("一", trace), "");
  EXPECT_EQ(trace.lines(), std::vector<std::string>{"left over"});
}

// The reading mode uses no tables, so a set that the literal mode refuses
// still reads.
TEST(ConverterTest, ReadingModeIgnoresTheTables) {
  const Converter converter({{"一"}, {}, {}}, Encoding::kUtf8, {coReplaceAll},
                            ConversionMode::kReading);
  EXPECT_TRUE(converter.ok());
  EXPECT_EQ(converter.Convert("三十號之二"), "30號-2");
}

class ConverterAgreementTest : public ::testing::TestWithParam<Encoding> {};

TEST_P(ConverterAgreementTest, BuiltInTablesOnRandomAddresses) {
  const Encoding encoding = GetParam();
  std::vector<Converter> converters;
  for (std::uint8_t bits = 0; bits < 8; ++bits) {
    converters.emplace_back(BuiltInTables(encoding), encoding, TConvertOptions::FromBits(bits));
  }
  std::mt19937 random(42);
  for (int i = 0; i < 4000; ++i) {
    const std::string text = testing::RandomText(random, encoding, 30);
    const TConvertOptions options = TConvertOptions::FromBits(i % 8);
    ASSERT_EQ(converters[i % 8].Convert(text),
              Literally(text, BuiltInTables(encoding), options, encoding))
        << "options " << int(options.Bits());
  }
}

// Tables drawn from a few characters so that sources overlap, nest and sit
// next to non-conversion strings; many of them keep the single-scan condition.
TEST_P(ConverterAgreementTest, RandomTablesOfWholeCharacters) {
  const Encoding encoding = GetParam();
  const std::vector<std::string> chars =
      testing::Spell(encoding, {"一", "二", "三", "十", "路", "區", "段", "之"});
  const std::vector<std::string> other = {"a", "Q", "@", " ", "\x80", "\xFF", "\xA4"};
  std::mt19937 random(99);
  const auto pick = [&](const std::vector<std::string>& from) {
    return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
  };
  const auto word = [&](int max_chars) {
    std::string text;
    for (int n = std::uniform_int_distribution<int>(1, max_chars)(random); n > 0; --n) {
      text += pick(chars);
    }
    return text;
  };
  int single_scans = 0;
  for (int i = 0; i < 6000; ++i) {
    ConversionTables tables;
    for (int n = std::uniform_int_distribution<int>(1, 5)(random); n > 0; --n) {
      tables.sources.push_back(word(2));
      tables.replacements.push_back(pick({"1", "2", "-", "F"}));
    }
    for (int n = std::uniform_int_distribution<int>(0, 2)(random); n > 0; --n) {
      tables.non_conversion.push_back(word(1));
    }
    std::string text;
    for (int n = std::uniform_int_distribution<int>(0, 20)(random); n > 0; --n) {
      text += random() % 4 == 0 ? pick(other) : pick(chars);
    }
    const TConvertOptions options = TConvertOptions::FromBits(i % 8);
    const Converter converter(tables, encoding, options);
    single_scans += converter.single_scan();
    ASSERT_EQ(converter.Convert(text), Literally(text, tables, options, encoding))
        << "options " << int(options.Bits()) << ", single scan " << converter.single_scan();
  }
  EXPECT_GT(single_scans, 1000);
}

// Every byte outside a reported replacement comes through unchanged, and the
// reported replacements are the whole difference.
TEST_P(ConverterAgreementTest, ReportedReplacementsAreTheWholeChange) {
  const Encoding encoding = GetParam();
  std::mt19937 random(5);
  for (int i = 0; i < 2000; ++i) {
    const TConvertOptions options = TConvertOptions::FromBits(i % 8);
    const internal::SingleScan scan(BuiltInTables(encoding), encoding, options);
    const std::string text = testing::RandomText(random, encoding, 30);
    std::string out;
    std::vector<internal::ReplacementSpan> spans;
    scan.Convert(text, out, &spans);
    ASSERT_EQ(out, Converter(BuiltInTables(encoding), encoding, options).Convert(text));
    ASSERT_EQ(testing::UndoReplacements(out, spans, BuiltInTables(encoding)), text);
  }
}

using testing::LineByLine;

// Random lines joined by every kind of terminator, a lone '\r' inside a line
// and a last line with or without one: the kept front and the first-only
// replacements must start afresh on each line, and a numeral at a line's
// end must not see the next line's first character.
TEST_P(ConverterAgreementTest, BlocksOfLinesConvertAsEachLine) {
  const Encoding encoding = GetParam();
  const char* const kTerminators[] = {"\n", "\r\n", "\r", "\n\n"};
  std::vector<Converter> converters;
  for (std::uint8_t bits = 0; bits < 8; ++bits) {
    converters.emplace_back(BuiltInTables(encoding), encoding, TConvertOptions::FromBits(bits));
  }
  std::mt19937 random(1218);
  for (int i = 0; i < 1600; ++i) {
    std::string block;
    for (int n = static_cast<int>(random() % 12); n > 0; --n) {
      block += testing::RandomText(random, encoding, 12);
      block += kTerminators[random() % 4];
    }
    if (random() % 2 == 0) block += testing::RandomText(random, encoding, 12);
    const Converter& converter = converters[i % 8];
    ASSERT_TRUE(converter.single_scan());
    std::string out = "kept ";
    converter.ConvertLinesAppend(block, out);
    ASSERT_EQ(out, "kept " + LineByLine(converter, block)) << "options " << i % 8;
  }
}

// Tables whose strings hold a line terminator keep the line-by-line way, so
// that no match or protection reaches across a line's end.
TEST_P(ConverterAgreementTest, TerminatorsInTheTablesKeepLinesApart) {
  const Encoding encoding = GetParam();
  const std::string one = testing::Spell(encoding, "一");
  const std::string road = testing::Spell(encoding, "路");
  const ConversionTables tables[] = {
      {{one + "\n"}, {"1"}, {}},
      {{one}, {"1"}, {"\r"}},
      {{one}, {"1"}, {"\n" + road}},
  };
  const std::string block = one + "\r\n" + road + one + "\n" + one + "\r" + one + "\n" + one;
  for (const ConversionTables& t : tables) {
    for (std::uint8_t bits = 0; bits < 8; ++bits) {
      const Converter converter(t, encoding, TConvertOptions::FromBits(bits));
      std::string out;
      converter.ConvertLinesAppend(block, out);
      EXPECT_EQ(out, LineByLine(converter, block)) << "options " << int(bits);
    }
  }
}

// A batch converts as each text on its own, whatever the texts hold (line
// terminators, nothing, a numeral at the end that the next text's first
// character must not protect) and however long the batch: for the built-in
// tables under every option set, the reading mode, and tables that keep
// texts apart (a terminator in a source, a '\n' in a replacement).
TEST_P(ConverterAgreementTest, BatchesConvertAsEachText) {
  const Encoding encoding = GetParam();
  const std::string one = testing::Spell(encoding, "一");
  std::vector<Converter> converters;
  for (std::uint8_t bits = 0; bits < 8; ++bits) {
    converters.emplace_back(BuiltInTables(encoding), encoding, TConvertOptions::FromBits(bits));
  }
  converters.push_back(Converter::ForReading(encoding, {coReplaceAll}));
  converters.emplace_back(ConversionTables{{one}, {"\n"}, {}}, encoding, TConvertOptions{coReplaceAll});
  converters.emplace_back(ConversionTables{{one + "\n"}, {"1"}, {}}, encoding,
                          TConvertOptions{coReplaceAll});
  std::mt19937 random(2026);
  for (int i = 0; i < 300; ++i) {
    std::vector<std::string> texts;
    const int count = i % 50 == 0 ? 4000 : static_cast<int>(random() % 20);
    for (int n = 0; n < count; ++n) {
      std::string text = testing::RandomText(random, encoding, random() % 8 == 0 ? 0 : 16);
      if (random() % 25 == 0) text += random() % 2 ? "\n" : "\r";
      if (random() % 200 == 0) text = std::string(5000, 'x') + text;
      texts.push_back(std::move(text));
    }
    const std::vector<std::string_view> views(texts.begin(), texts.end());
    const Converter& converter = converters[static_cast<std::size_t>(i) % converters.size()];
    std::string out = "kept ";
    std::vector<std::size_t> ends = {99};
    converter.ConvertEachAppend(views, out, ends);
    std::string expected = "kept ";
    std::vector<std::size_t> expected_ends;
    for (std::string_view text : views) {
      converter.ConvertAppend(text, expected);
      expected_ends.push_back(expected.size());
    }
    ASSERT_EQ(out, expected) << "converter " << i % converters.size();
    ASSERT_EQ(ends, expected_ends) << "converter " << i % converters.size();
  }
}

INSTANTIATE_TEST_SUITE_P(Encodings, ConverterAgreementTest,
                         ::testing::Values(Encoding::kUtf8, Encoding::kBig5), [](const auto& info) {
                           return info.param == Encoding::kBig5 ? "Big5" : "Utf8";
                         });

TEST(ConverterSplitPoint, PiecesConvertAsTheWhole) {
  struct Case {
    const char* name;
    Encoding encoding;
  };
  for (const Case& c : {Case{"utf8", Encoding::kUtf8}, Case{"big5", Encoding::kBig5}}) {
    SCOPED_TRACE(c.name);
    const Converter converter(BuiltInTables(c.encoding), c.encoding, {coReplaceAll});
    const std::string text = testing::Spell(c.encoding, "五福三路 12號之五 四維區 6 二十樓");
    for (std::size_t end = 1; end <= text.size(); ++end) {
      const std::string_view head(text.data(), end);
      const std::size_t p = converter.SplitPoint(head);
      if (p == 0) continue;
      ASSERT_LE(p, end);
      EXPECT_EQ(converter.Convert(text.substr(0, p)) + converter.Convert(text.substr(p)),
                converter.Convert(text))
          << "cut at " << p;
    }
    const std::string example = testing::Spell(c.encoding, "五福三路 12號之五");
    EXPECT_EQ(converter.SplitPoint(example), example.find('2') + 1);
    EXPECT_EQ(converter.SplitPoint(testing::Spell(c.encoding, "五福三路")), 0u);
    const Converter keep_front(BuiltInTables(c.encoding), c.encoding,
                               {coReplaceAll, coAfterLastNonConversion});
    EXPECT_EQ(keep_front.SplitPoint("12 34"), 0u);
    // Which conversions cut at all: those that need no text whole.
    EXPECT_TRUE(converter.SplitsTexts());
    EXPECT_FALSE(keep_front.SplitsTexts());
    EXPECT_FALSE(Converter(BuiltInTables(c.encoding), c.encoding, {}).SplitsTexts());
    EXPECT_TRUE(Converter::ForReading(c.encoding, {coReplaceAll}).SplitsTexts());
    EXPECT_FALSE(
        Converter::ForReading(c.encoding, {coReplaceAll, coAfterLastNonConversion}).SplitsTexts());
  }
}

}  // namespace
}  // namespace addrconv
