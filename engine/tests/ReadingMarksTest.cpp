// The reading's marks on each vector path against the classifier, which
// stays the reference.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "VectorPaths.h"
#include "isa/dispatch.h"
#include "reading/reading_chars.h"
#include "reading/reading_marks.h"

namespace addrconv {
namespace {

class ReadingMarksTest : public testing::OnEachVectorPath {};

// The kernels find the characters beyond ASCII by a hash of their bytes
// that leaves the top bits of some out of the slot, and the ASCII ones by
// their nibbles: every known character with one of its bytes made each
// other value, so that each key that shares a slot or a nibble with a
// known character comes by, between numerals that make every code count.
// The texts are cut into pieces that put the keys at every offset of a
// window.
TEST_P(ReadingMarksTest, TellKeysThatShareASlotFromTheCharacters) {
  const internal::ScanPath path = GetParam();
  for (const bool big5 : {false, true}) {
    SCOPED_TRACE(big5 ? "big5" : "utf8");
    const internal::ReadingMarksFunction kernel = internal::ReadingMarksFor(path, big5);
    ASSERT_NE(kernel, nullptr);
    const auto classify = big5 ? &internal::ClassifyBig5 : &internal::ClassifyUtf8;
    std::vector<std::string> texts(1);
    for (const internal::ReadingChar& c : internal::kReadingChars) {
      const std::string_view spelling = big5 ? c.big5 : c.utf8;
      for (std::size_t i = 0; i < spelling.size(); ++i) {
        for (unsigned value = 0; value < 256; ++value) {
          std::string key(spelling);
          key[i] = static_cast<char>(value);
          texts.back() += "1" + key + "1";
          if (texts.back().size() > 3000 + texts.size() % 64) texts.emplace_back();
        }
      }
    }
    auto marks = std::make_unique<internal::ReadingMarks>();
    for (const std::string& text : texts) {
      marks->Mark(text, 0, big5, kernel);
      const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
      for (std::size_t p = 0; p < text.size();) {
        const internal::Classified c = classify(bytes + p, bytes + text.size());
        // Every character is within three bytes of a numeral.
        ASSERT_EQ(marks->CodeAt(p), c.code)
            << "at " << p << " of " << ::testing::PrintToString(text);
        ASSERT_EQ(marks->NextNumeral(p) == p, c.numeral()) << "at " << p;
        if (c.numeral()) {
          ASSERT_EQ(marks->WideAt(p), c.length > 1) << "at " << p;
        }
        p += c.length;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, ReadingMarksTest, testing::kVectorPaths, testing::VectorPathName);

}  // namespace
}  // namespace addrconv
