// The boundary-aware search in each encoding against a walk over the text's
// characters: the same position, and only where a character begins.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "FuzzCheck.h"
#include "addrconv/encoding.h"

namespace {

using addrconv::CharLength;
using addrconv::Encoding;

std::size_t WalkingSearch(Encoding encoding, const std::string& text, const std::string& pattern) {
  if (pattern.empty()) return std::string::npos;
  for (std::size_t pos = 0; pos < text.size(); pos += CharLength(encoding, text, pos)) {
    if (text.compare(pos, pattern.size(), pattern) == 0) return pos;
  }
  return std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const auto encoding = static_cast<Encoding>(input.ConsumeIntegralInRange<int>(0, 2));
  const std::string pattern = input.ConsumeRandomLengthString(8);
  const std::string text = input.ConsumeRemainingBytesAsString();

  const std::size_t found = addrconv::FindOnBoundary(encoding, text, pattern);
  FUZZ_CHECK(found == WalkingSearch(encoding, text, pattern));

  // Characters tile the text, and upper-casing keeps them.
  const std::string upper = addrconv::UpperCase(encoding, text);
  FUZZ_CHECK(upper.size() == text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t length = CharLength(encoding, text, pos);
    FUZZ_CHECK(length >= 1 && length <= 4 && pos + length <= text.size());
    FUZZ_CHECK(CharLength(encoding, upper, pos) == length);
    pos += length;
  }
  FUZZ_CHECK(pos == text.size());
  return 0;
}
