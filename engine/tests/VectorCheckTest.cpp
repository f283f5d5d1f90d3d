// The well-formedness checks of the vector paths (isa/) against the scalar
// check, which stays the reference.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "VectorPaths.h"
#include "addrconv/encoding.h"
#include "isa/dispatch.h"
#include "malformed.h"

namespace addrconv {
namespace {

// The vector checks against the scalar one on long texts that are well
// formed but for a rare malformed piece, so that the first bad byte lands
// anywhere in a window, at its edges, or in a character that straddles two.
class VectorCheckTest : public testing::OnEachVectorPath {};

TEST_P(VectorCheckTest, FindsTheSameFirstMalformedByteAsTheScalarCheck) {
  struct Pieces {
    Encoding encoding;
    std::vector<std::string> good;
    std::vector<std::string> bad;
  };
  const Pieces kPieces[] = {
      {Encoding::kUtf8,
       {"a", "\n", "中", "號", "\xC3\xA9", "\xF0\x9F\x98\x80", "\xE0\xA0\x80", "\xED\x9F\xBF",
        "\xF4\x8F\xBF\xBF"},
       {"\x80", "\xBF", "\xC0\xAF", "\xC1", "\xE0\x80\x80", "\xED\xA0\x80", "\xF0\x80\x80\x80",
        "\xF4\x90\x80\x80", "\xF5", "\xFF", "\xE4\xB8", "\xF0\x9F\x98", "\xC3"}},
      {Encoding::kBig5,
       {"a", "@", "\n", "\xA4\x40", "\xA4\xA4", "\xB8\xF4", "\x81\x40", "\xFE\xFE", "\xA1\x7E"},
       {"\x80", "\xFF", "\xA4\x7F", "\x81\x30", "\xA4\x0A", "\xFE\x20"}},
  };
  for (const Pieces& pieces : kPieces) {
    SCOPED_TRACE(pieces.encoding == Encoding::kBig5 ? "big5" : "utf8");
    const bool big5 = pieces.encoding == Encoding::kBig5;
    std::mt19937 random(4);
    for (int i = 0; i < 3000; ++i) {
      std::string text;
      const int length = static_cast<int>(random() % 400);
      const int odds = 1 + static_cast<int>(random() % 300);
      for (int n = 0; n < length; ++n) {
        const auto& from = random() % static_cast<unsigned>(odds) == 0 ? pieces.bad : pieces.good;
        text += from[random() % from.size()];
      }
      // A lone lead byte at the very end is malformed too.
      if (random() % 8 == 0) text += pieces.encoding == Encoding::kBig5 ? "\xA4" : "\xE4";
      const std::optional<std::size_t> bad =
          internal::FindMalformedOn(internal::ScanPath::kScalar, pieces.encoding, text);
      ASSERT_EQ(internal::FindMalformedOn(GetParam(), pieces.encoding, text), bad)
          << "case " << i << ", size " << text.size();
      // The vector check may stop early and leave the rest to the scalar
      // one, but on a well-formed text it must take every whole window (the
      // last one's look-ahead and a character cut by its end aside).
      if (!bad) {
        const internal::WellFormedPrefixFunction prefix =
            internal::WellFormedPrefixFor(GetParam(), big5);
        EXPECT_GT(prefix(reinterpret_cast<const unsigned char*>(text.data()), text.size()) + 68,
                  text.size())
            << "case " << i;
      }
    }
  }
}

// Every pair of bytes, and every lead byte with every second byte and a few
// telling third and fourth bytes, in ASCII and after a character, at places
// that put them across a window's edge: the lookup tables must judge each
// sequence as the scalar check does.
TEST_P(VectorCheckTest, JudgesEveryShortUtf8SequenceAsTheScalarCheck) {
  const unsigned char kLater[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F,
                                  0xA0, 0xBF, 0xC2, 0xE4, 0xF0, 0xFF};
  const unsigned char kFourth[] = {0x41, 0x80, 0xBF, 0xC2};
  std::vector<std::string> sequences;
  for (unsigned a = 0; a < 256; ++a) {
    for (unsigned b = 0; b < 256; ++b) {
      sequences.push_back({static_cast<char>(a), static_cast<char>(b)});
      if (a < 0xC0) continue;
      for (unsigned char c : kLater) {
        sequences.push_back({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)});
        if (a < 0xF0) continue;
        for (unsigned char d : kFourth) {
          sequences.push_back({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c),
                               static_cast<char>(d)});
        }
      }
    }
  }
  std::mt19937 random(8);
  for (const std::string& sequence : sequences) {
    const std::size_t at = 60 + random() % 8;  // around the first window's end
    std::string text(at, 'a');
    if (random() % 2 == 0) text.replace(at - 3, 3, "\xE4\xB8\x80");
    text += sequence;
    text.append(200, 'a');
    ASSERT_EQ(internal::FindMalformedOn(GetParam(), Encoding::kUtf8, text),
              internal::FindMalformedOn(internal::ScanPath::kScalar, Encoding::kUtf8, text))
        << "at " << at;
    text.replace(0, at, std::string(at + 128, 'a'));  // later windows too
    ASSERT_EQ(internal::FindMalformedOn(GetParam(), Encoding::kUtf8, text),
              internal::FindMalformedOn(internal::ScanPath::kScalar, Encoding::kUtf8, text))
        << "at " << at + 128;
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, VectorCheckTest, testing::kVectorPaths, testing::VectorPathName);

}  // namespace
}  // namespace addrconv
