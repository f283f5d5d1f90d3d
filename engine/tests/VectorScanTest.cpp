// The single scan's vector paths (isa/) against its scalar scan, which stays
// the reference.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "RandomText.h"
#include "TestText.h"
#include "VectorPaths.h"
#include "addrconv/tables.h"
#include "scan/single_scan.h"

namespace addrconv {
namespace {

using internal::FindSingleScanBlocker;
using internal::SingleScanBlocker;

// Every vector path against the scalar scan, which stays the reference: on
// long random texts (so that many 64-byte windows and their edges are
// crossed), both encodings, every option set, and tables of the shape the
// vector paths take as well as others that must fall back to the scalar scan.
class VectorScanTest : public testing::OnEachVectorPath {};

// A long text of random pieces, lines joined by terminators now and then.
std::string LongRandomText(std::mt19937& random, Encoding encoding) {
  std::string text;
  for (int n = static_cast<int>(random() % 40); n > 0; --n) {
    text += testing::RandomText(random, encoding, 30);
    if (random() % 3 == 0) text += random() % 2 ? "\n" : "\r\n";
  }
  return text;
}

TEST_P(VectorScanTest, BuiltInTablesGiveTheScalarBytes) {
  for (Encoding encoding : {Encoding::kUtf8, Encoding::kBig5}) {
    SCOPED_TRACE(encoding == Encoding::kBig5 ? "big5" : "utf8");
    std::mt19937 random(31 + static_cast<int>(encoding));
    for (std::uint8_t bits = 0; bits < 8; ++bits) {
      const TConvertOptions options = TConvertOptions::FromBits(bits);
      const internal::SingleScan vector(BuiltInTables(encoding), encoding, options, GetParam());
      const internal::SingleScan scalar(BuiltInTables(encoding), encoding, options,
                                        internal::ScanPath::kScalar, internal::ScalarScan::kGeneral);
      // Only replacing every occurrence is vectorised; replacing the first
      // one alone needs the order of the whole text and stays scalar.
      EXPECT_EQ(vector.path(),
                options.Contains(coReplaceAll) ? GetParam() : internal::ScanPath::kScalar);
      EXPECT_EQ(vector.built_in_program(), options.Contains(coReplaceAll));
      for (int i = 0; i < 300; ++i) {
        const std::string text = LongRandomText(random, encoding);
        std::string expected = "x";
        std::string actual = "x";
        scalar.Convert(text, expected);
        vector.Convert(text, actual);
        ASSERT_EQ(actual, expected) << "options " << int(bits) << ", size " << text.size();
        expected.clear();
        actual.clear();
        scalar.ConvertLines(text, expected);
        vector.ConvertLines(text, actual);
        ASSERT_EQ(actual, expected) << "lines, options " << int(bits);
      }
    }
  }
}

// Dense runs of what the rules turn on: numerals next to 二十, numerals
// before non-conversion strings, and stray lead bytes that shift where Big5
// characters begin, at every offset within a window.
TEST_P(VectorScanTest, DenseNumeralsAtEveryOffset) {
  for (Encoding encoding : {Encoding::kUtf8, Encoding::kBig5}) {
    SCOPED_TRACE(encoding == Encoding::kBig5 ? "big5" : "utf8");
    const std::vector<std::string> pieces = testing::Spell(
        encoding, {"二", "十", "二十", "路", "三", "區", "五", "樓", "之", "一", "中", "a"});
    const std::vector<std::string> strays =
        encoding == Encoding::kBig5 ? std::vector<std::string>{"\xA4", "\xA4\xA4", "\x80"}
                                    : std::vector<std::string>{"\xE4", "\xE4\xB8", "\x80"};
    const internal::SingleScan vector(BuiltInTables(encoding), encoding, {coReplaceAll},
                                      GetParam());
    const internal::SingleScan scalar(BuiltInTables(encoding), encoding, {coReplaceAll},
                                      internal::ScanPath::kScalar, internal::ScalarScan::kGeneral);
    std::mt19937 random(8);
    for (int i = 0; i < 3000; ++i) {
      std::string text(static_cast<std::size_t>(i % 67), 'x');
      for (int n = 0; n < 120; ++n) {
        text += random() % 8 == 0 ? strays[random() % strays.size()]
                                  : pieces[random() % pieces.size()];
      }
      std::string expected;
      std::string actual;
      scalar.Convert(text, expected);
      vector.Convert(text, actual);
      ASSERT_EQ(actual, expected) << "case " << i;
    }
  }
}

// Tables drawn from a few whole characters: some fit the vector paths, some
// (first-character groups with several pairs, chained two-character sources,
// long replacements) must fall back; either way the bytes are the scalar's.
TEST_P(VectorScanTest, RandomTablesGiveTheScalarBytes) {
  for (Encoding encoding : {Encoding::kUtf8, Encoding::kBig5}) {
    SCOPED_TRACE(encoding == Encoding::kBig5 ? "big5" : "utf8");
    const std::vector<std::string> chars =
        testing::Spell(encoding, {"一", "二", "三", "十", "路", "區", "段", "之"});
    const std::vector<std::string> digits = testing::Spell(
        encoding, {"０", "１", "２", "３", "４", "５", "６", "７", "８", "９"});
    const std::vector<std::string> other = {"a", " ", "\x80", "\xFF", "\xA4", "\n",
                                            digits[1], digits[4], digits[8]};
    std::mt19937 random(17);
    const auto pick = [&](const std::vector<std::string>& from) {
      return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
    };
    int vectorised = 0;
    for (int i = 0; i < 3000; ++i) {
      ConversionTables tables;
      for (int n = std::uniform_int_distribution<int>(1, 5)(random); n > 0; --n) {
        tables.sources.push_back(pick(chars) + (random() % 3 == 0 ? pick(chars) : ""));
        tables.replacements.push_back(pick({"1", "2", "-", "F", "12"}));
      }
      // Now and then a run of full-width digits, each to its ASCII digit or
      // one off, so that runs of lone pairs are found by a range.
      if (random() % 3 == 0) {
        const int first = static_cast<int>(random() % 6);
        const int last = first + static_cast<int>(random() % 5);
        const int shift = random() % 4 == 0 ? 1 : 0;
        for (int d = first; d <= last; ++d) {
          tables.sources.push_back(digits[static_cast<std::size_t>(d)]);
          tables.replacements.push_back(std::string(1, static_cast<char>('0' + d + shift)));
        }
      }
      for (int n = std::uniform_int_distribution<int>(0, 2)(random); n > 0; --n) {
        tables.non_conversion.push_back(random() % 4 == 0 ? "" : pick(chars));
      }
      if (FindSingleScanBlocker(tables, encoding) != SingleScanBlocker::kNone) continue;
      std::string text;
      for (int n = std::uniform_int_distribution<int>(0, 300)(random); n > 0; --n) {
        text += random() % 5 == 0 ? pick(other) : pick(chars);
      }
      const TConvertOptions options = TConvertOptions::FromBits(static_cast<std::uint8_t>(i % 8));
      const internal::SingleScan vector(tables, encoding, options, GetParam());
      const internal::SingleScan scalar(tables, encoding, options, internal::ScanPath::kScalar);
      vectorised += vector.path() == GetParam();
      EXPECT_FALSE(vector.built_in_program());
      std::string expected;
      std::string actual;
      scalar.Convert(text, expected);
      vector.Convert(text, actual);
      ASSERT_EQ(actual, expected) << "case " << i << ", path " << ScanPathName(vector.path());
    }
    EXPECT_GT(vectorised, 100);
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, VectorScanTest, testing::kVectorPaths, testing::VectorPathName);

}  // namespace
}  // namespace addrconv
