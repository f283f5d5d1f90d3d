// The engine against the word-for-word reading of the rules, on seeded random
// input: the same bytes out and the same trace.
#include <gtest/gtest.h>

#include <random>

#include "LiteralReference.h"
#include "RandomText.h"
#include "addrconv/conversion.h"
#include "addrconv/tables.h"

namespace addrconv {
namespace {

// Runs both implementations on the same input. A failed ASSERT leaves this function only: the
// traces of that text go uncompared, and the caller's loop goes on to its next text.
void ExpectSameAsReference(const std::string& text, const ConversionTables& tables,
                           TConvertOptions options, Encoding encoding) {
  TraceLines trace;
  TraceLines expected_trace;
  const ConvertResult result = ConvertText(text, tables.sources, tables.replacements,
                                           tables.non_conversion, options, encoding, &trace);
  const ConvertResult expected =
      reference::ConvertTextLiterally(text, tables.sources, tables.replacements,
                                      tables.non_conversion, options, encoding, &expected_trace);
  ASSERT_EQ(result.text, expected.text) << "options " << int(options.Bits());
  ASSERT_EQ(trace.lines(), expected_trace.lines()) << "options " << int(options.Bits());
}

// The leading colons are needed: inside addrconv, plain testing names addrconv::testing, where the
// random text helpers live.
class AgreementTest : public ::testing::TestWithParam<Encoding> {};

TEST_P(AgreementTest, BuiltInTablesOnRandomAddresses) {
  const Encoding encoding = GetParam();
  // The fixed seed repeats the same texts from run to run, so a failure can be reproduced.
  std::mt19937 random(20261218);
  for (int i = 0; i < 3000; ++i) {
    const std::string text = testing::RandomText(random, encoding, 24);
    // i % 8 walks through the eight combinations of the three option bits, 375 texts for each; i =
    // 6 gives 2 + 4, ignoring case and keeping the front. For kSingleByte, BuiltInTables returns
    // the UTF-8 set.
    ExpectSameAsReference(text, BuiltInTables(encoding), TConvertOptions::FromBits(i % 8),
                          encoding);
  }
}

TEST_P(AgreementTest, RandomTablesIncludingPartialCharacters) {
  const Encoding encoding = GetParam();
  std::mt19937 random(7);
  for (int i = 0; i < 5000; ++i) {
    // Fresh tables for each text. They are drawn before the text from the same generator, so
    // swapping these two lines would change the inputs.
    const ConversionTables tables = testing::RandomTables(random, encoding);
    const std::string text = testing::RandomText(random, encoding, 16);
    ExpectSameAsReference(text, tables, TConvertOptions::FromBits(i % 8), encoding);
  }
}

INSTANTIATE_TEST_SUITE_P(Encodings, AgreementTest,
                         ::testing::Values(Encoding::kUtf8, Encoding::kBig5, Encoding::kSingleByte),
                         [](const auto& info) {
                           // The returned name becomes the suffix of the test's name, so it has to
                           // be unique and hold only letters, digits or underscores.
                           switch (info.param) {
                             case Encoding::kBig5:
                               return "Big5";
                             case Encoding::kUtf8:
                               return "Utf8";
                             default:
                               return "SingleByte";
                           }
                         });

}  // namespace
}  // namespace addrconv
