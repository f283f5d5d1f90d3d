/*
 * Checks how bytes are cut into characters in UTF-8, Big5 and a single-byte encoding, and how
 * searching, upper-casing and malformed-byte detection follow that cut. A malformed byte counts as
 * a character of length 1, so a walk from the start gets past it. Big5 gives the awkward cases,
 * because a trail byte can equal an ASCII letter or another lead byte. The tables of cases name
 * the failing row through SCOPED_TRACE.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "addrconv/encoding.h"

namespace addrconv {
namespace {

// FindOnBoundary reports no match with this value, while FindMalformed uses an empty optional.
constexpr std::size_t npos = std::string_view::npos;

// The characters of `text` as the encoding reads them, by length.
std::vector<std::size_t> CharLengths(Encoding encoding, std::string_view text) {
  std::vector<std::size_t> lengths;
  // The step reads the length just pushed, so back() is valid here; a length of 0 would keep the
  // loop from ending.
  for (std::size_t pos = 0; pos < text.size(); pos += lengths.back()) {
    lengths.push_back(CharLength(encoding, text, pos));
  }
  return lengths;
}

TEST(EncodingTest, ReadsCharactersAndKeepsMalformedBytesAsSingleCharacters) {
  struct Case {
    const char* behaviour;
    Encoding encoding;
    std::string text;
    std::vector<std::size_t> lengths;
  };
  // Each malformed byte gets its own 1: the broken lead E4 and its continuation B8 give {1, 1},
  // not one character of length 2.
  const Case cases[] = {
      {"utf-8 of one to four bytes",
       Encoding::kUtf8,
       "a\xC2\xA9\xE4\xB8\x80\xF0\x9F\x98\x80",
       {1, 2, 3, 4}},
      {"utf-8 stray continuation bytes", Encoding::kUtf8, "\x80\xBF", {1, 1}},
      {"utf-8 truncated sequence", Encoding::kUtf8, "\xE4\xB8", {1, 1}},
      {"utf-8 overlong, surrogate and beyond U+10FFFF",
       Encoding::kUtf8,
       "\xC0\xAF\xE0\x80\x80\xED\xA0\x80\xF4\x90\x80\x80",
       {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
      {"utf-8 invalid lead bytes", Encoding::kUtf8, "\xF5\xFF", {1, 1}},
      {"big5 pairs with both trail ranges", Encoding::kBig5, "\xA4\x40\xA4\xA4Q", {2, 2, 1}},
      {"big5 lead byte at the end", Encoding::kBig5, "a\xA4", {1, 1}},
      {"big5 lead byte before a newline", Encoding::kBig5, "\xA4\n", {1, 1}},
      {"big5 lead byte before a byte that is no trail",
       Encoding::kBig5,
       "\xA4\x7F\xA4\xA0",
       {1, 1, 1, 1}},
      {"big5 0x80 and 0xFF", Encoding::kBig5, "\x80\xFF", {1, 1}},
      {"single-byte", Encoding::kSingleByte, "\xA4\x40", {1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.behaviour);
    EXPECT_EQ(CharLengths(c.encoding, c.text), c.lengths);
  }
}

// The indexes that scans look characters up by: the code point in UTF-8,
// the two bytes in Big5, taken from the characters' spellings.
TEST(EncodingTest, IndexesCharactersByCodePointOrBytes) {
  struct Case {
    const char* utf8;
    const char* big5;
    std::uint32_t code_point;
    std::uint32_t big5_bytes;
  };
  // 一 is E4 B8 80 in UTF-8: 4 << 12 | 0x38 << 6 | 0 gives 0x4E00. In Big5 the lead byte is the
  // high half, so A4 40 gives 0xA440.
  const Case cases[] = {{"一", "\xA4\x40", 0x4E00, 0xA440},
                        {"號", "\xB8\xB9", 0x865F, 0xB8B9},
                        {"０", "\xA2\xAF", 0xFF10, 0xA2AF}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    const auto* utf8 = reinterpret_cast<const unsigned char*>(c.utf8);
    EXPECT_EQ(Utf8Index3(utf8), c.code_point);
    EXPECT_EQ(Big5Index(reinterpret_cast<const unsigned char*>(c.big5)), c.big5_bytes);
    EXPECT_FALSE(IsUtf8ContinuationByte(utf8[0]));
    EXPECT_TRUE(IsUtf8ContinuationByte(utf8[1]) && IsUtf8ContinuationByte(utf8[2]));
    EXPECT_TRUE(IsUtf8ThreeByteShape(utf8));
    // Breaks one byte at a time, so each of the three byte checks must reject by itself: F0 leads
    // four bytes, and 41 is ASCII.
    for (int at = 0; at < 3; ++at) {
      unsigned char broken[3] = {utf8[0], utf8[1], utf8[2]};
      broken[at] = at == 0 ? 0xF0 : 0x41;
      EXPECT_FALSE(IsUtf8ThreeByteShape(broken)) << "byte " << at;
    }
  }
  // The counter is an int because an unsigned char would wrap from 255 to 0 and never reach 256.
  for (int b = 0; b < 256; ++b) {
    EXPECT_EQ(IsUtf8ContinuationByte(static_cast<unsigned char>(b)), b >= 0x80 && b <= 0xBF) << b;
  }
}

TEST(EncodingTest, FindsTheFirstMalformedByte) {
  EXPECT_EQ(FindMalformed(Encoding::kUtf8, "ab\xE4\xB8\x80"), std::nullopt);
  EXPECT_EQ(FindMalformed(Encoding::kUtf8, "a\xE4\xB8"), 1u);
  // The valid pair fills offsets 0 and 1 and the space offset 2, so the lead byte with nothing
  // after it is reported at 3.
  EXPECT_EQ(FindMalformed(Encoding::kBig5, "\xA4\x40 \xA4"), 3u);
  EXPECT_EQ(FindMalformed(Encoding::kBig5, "\xA4\x40\x80"), 2u);
  EXPECT_EQ(FindMalformed(Encoding::kBig5, "\xFF"), 0u);
  // 台 in UTF-8 is not Big5: 8F is no trail byte.
  EXPECT_EQ(FindMalformed(Encoding::kBig5, "\xE5\x8F\xB0"), 0u);
  EXPECT_EQ(FindMalformed(Encoding::kSingleByte, "\xFF\x80"), std::nullopt);
}

TEST(EncodingTest, SearchAcceptsOnlyOccurrencesOnCharacterBoundaries) {
  struct Case {
    const char* behaviour;
    Encoding encoding;
    std::string text;
    std::string pattern;
    std::size_t found;
  };
  // In A4 A4 51 the pattern A4 51 matches bytewise at 1, but that is the trail byte of the
  // character at 0, so it is rejected. With another A4 51 appended, the search must go on and
  // return 3.
  const Case cases[] = {
      {"big5 十 on the trail byte of 中", Encoding::kBig5, "\xA4\xA4Q", "\xA4Q", npos},
      {"big5 search goes on past a trail-byte match", Encoding::kBig5, "\xA4\xA4Q\xA4Q", "\xA4Q",
       3},
      {"big5 ASCII trail byte is not a letter", Encoding::kBig5, "\xA4G", "G", npos},
      {"big5 after a lone lead byte", Encoding::kBig5, "\xA4\n\xA4Q", "\xA4Q", 2},
      {"single-byte matches anywhere", Encoding::kSingleByte, "\xA4\xA4Q", "\xA4Q", 1},
      {"utf-8 continuation inside a character", Encoding::kUtf8, "\xE4\xB8\x80", "\xB8\x80", npos},
      {"utf-8 stray continuation byte matches", Encoding::kUtf8, "a\x80", "\x80", 1},
      {"empty pattern", Encoding::kUtf8, "abc", "", npos},
      {"empty text", Encoding::kUtf8, "", "a", npos},
      {"bytes must be identical", Encoding::kUtf8, "abc", "B", npos},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.behaviour);
    EXPECT_EQ(FindOnBoundary(c.encoding, c.text, c.pattern), c.found);
  }
}

// The Big5 literals are split after \xA4 because a hex escape would otherwise swallow the
// following letters a and b as digits.
TEST(EncodingTest, UpperCasesOnlyAsciiLettersThatAreCharacters) {
  EXPECT_EQ(UpperCase(Encoding::kUtf8, "abz\xC3\xA9Z1"), "ABZ\xC3\xA9Z1");
  // A4 61 is one Big5 character whose trail byte reads as 'a'.
  EXPECT_EQ(UpperCase(Encoding::kBig5,
                      "a\xA4"
                      "ab"),
            "A\xA4"
            "aB");
  EXPECT_EQ(UpperCase(Encoding::kSingleByte, "a\xE1"), "A\xE1");
}

}  // namespace
}  // namespace addrconv
