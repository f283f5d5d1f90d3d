/*
 * Checks the built-in UTF-8 and Big5 tables against fixed values and against each other. The first
 * test pins list sizes, end entries and joined contents. The second runs each UTF-8 entry through
 * iconv and expects those bytes at the same Big5 index, so it relies on the equal lengths the
 * first expects.
 */
#include <gtest/gtest.h>

#include "TestText.h"
#include "addrconv/tables.h"

namespace addrconv {
namespace {

TEST(TablesTest, PairListsMatchInLengthAndOrder) {
  for (Encoding encoding : {Encoding::kUtf8, Encoding::kBig5}) {
    const ConversionTables& tables = BuiltInTables(encoding);
    EXPECT_EQ(tables.sources.size(), 25u);
    EXPECT_EQ(tables.replacements.size(), tables.sources.size());
    EXPECT_EQ(tables.non_conversion.size(), 5u);
  }
  const ConversionTables& tables = BuiltInTables(Encoding::kUtf8);
  EXPECT_EQ(tables.sources.front(), "二十");
  EXPECT_EQ(tables.sources.back(), "樓");
  std::string replacements;
  for (const std::string& replacement : tables.replacements) replacements += replacement;
  // There are 25 characters for 25 sources, so one joined string checks contents and order
  // together.
  EXPECT_EQ(replacements, "2012345678901234567891--F");
  std::string guards;
  for (const std::string& guard : tables.non_conversion) guards += guard;
  EXPECT_EQ(guards, "區里鄉路街");
}

// The Big5 spellings are typed in by hand; the system's CP950 converter
// checks every byte.
TEST(TablesTest, Big5SpellingsAreWhatCp950Gives) {
  const ConversionTables& utf8 = BuiltInTables(Encoding::kUtf8);
  const ConversionTables& big5 = BuiltInTables(Encoding::kBig5);
  for (std::size_t i = 0; i < utf8.sources.size(); ++i) {
    SCOPED_TRACE(utf8.sources[i]);
    EXPECT_EQ(big5.sources[i], testing::ToBig5(utf8.sources[i]));
    // Replacements are ASCII, the same bytes in both encodings, so they are compared unconverted.
    EXPECT_EQ(big5.replacements[i], utf8.replacements[i]);
  }
  for (std::size_t i = 0; i < utf8.non_conversion.size(); ++i) {
    EXPECT_EQ(big5.non_conversion[i], testing::ToBig5(utf8.non_conversion[i]));
  }
  EXPECT_EQ(SampleAddress(Encoding::kBig5), testing::ToBig5(SampleAddress(Encoding::kUtf8)));
  EXPECT_EQ(SampleAddress(Encoding::kBig5).size(), 61u);
  // Literal bytes, independent of iconv: 二 is A4 47 and 十 is A4 51.
  EXPECT_EQ(big5.sources[0], "\xA4\x47\xA4\x51");
  EXPECT_EQ(big5.sources[11], "\xA2\xDD");
}

}  // namespace
}  // namespace addrconv
