#include "addrconv/encoding.h"

#include "malformed.h"

namespace addrconv {
namespace {

bool InRange(unsigned char b, unsigned char lo, unsigned char hi) { return b >= lo && b <= hi; }

// Length of the well-formed UTF-8 sequence at pos, or 0 when the byte there
// starts none. The second byte's range depends on the lead byte so that
// overlong forms, surrogates and code points past U+10FFFF are rejected.
inline std::size_t Utf8SequenceLength(std::string_view text, std::size_t pos) {
  const auto b = static_cast<unsigned char>(text[pos]);
  if (b < 0x80) return 1;
  std::size_t length = 0;
  unsigned char second_lo = 0x80, second_hi = 0xBF;
  if (InRange(b, 0xC2, 0xDF)) {
    length = 2;
  } else if (InRange(b, 0xE0, 0xEF)) {
    length = 3;
    if (b == 0xE0) second_lo = 0xA0;
    if (b == 0xED) second_hi = 0x9F;
  } else if (InRange(b, 0xF0, 0xF4)) {
    length = 4;
    if (b == 0xF0) second_lo = 0x90;
    if (b == 0xF4) second_hi = 0x8F;
  } else {
    return 0;
  }
  if (text.size() - pos < length) return 0;
  if (!InRange(static_cast<unsigned char>(text[pos + 1]), second_lo, second_hi)) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (!IsUtf8ContinuationByte(static_cast<unsigned char>(text[pos + i]))) return 0;
  }
  return length;
}

bool IsBig5Pair(std::string_view text, std::size_t pos) {
  return IsBig5LeadByte(static_cast<unsigned char>(text[pos])) && pos + 1 < text.size() &&
         IsBig5TrailByte(static_cast<unsigned char>(text[pos + 1]));
}

// UTF-8 resynchronises by itself: only a continuation byte inside a
// well-formed sequence is not a boundary, and its lead is at most 3 back.
bool IsUtf8Boundary(std::string_view text, std::size_t pos) {
  if (pos >= text.size() || !IsUtf8ContinuationByte(static_cast<unsigned char>(text[pos]))) {
    return true;
  }
  for (std::size_t back = 1; back <= 3 && back <= pos; ++back) {
    const std::size_t start = pos - back;
    if (!IsUtf8ContinuationByte(static_cast<unsigned char>(text[start]))) {
      return Utf8SequenceLength(text, start) <= back;
    }
  }
  return true;
}

}  // namespace

std::size_t CharLength(Encoding encoding, std::string_view text, std::size_t pos) {
  switch (encoding) {
    case Encoding::kUtf8: {
      const std::size_t length = Utf8SequenceLength(text, pos);
      return length == 0 ? 1 : length;
    }
    case Encoding::kBig5:
      return IsBig5Pair(text, pos) ? 2 : 1;
    case Encoding::kSingleByte:
      break;
  }
  return 1;
}

bool IsWellFormedChar(Encoding encoding, std::string_view text, std::size_t pos) {
  const auto b = static_cast<unsigned char>(text[pos]);
  switch (encoding) {
    case Encoding::kUtf8:
      return Utf8SequenceLength(text, pos) != 0;
    case Encoding::kBig5:
      // 0x80 and 0xFF are no Big5 characters; nor is a lead without its trail.
      return b < 0x80 || IsBig5Pair(text, pos);
    case Encoding::kSingleByte:
      break;
  }
  return true;
}

namespace {

// The scalar check from `pos`, a place where a character begins.
std::optional<std::size_t> FindMalformedFrom(Encoding encoding, std::string_view text,
                                             std::size_t pos) {
  // Whole files are checked, so this is one tight loop per encoding: text
  // that is mostly Chinese costs a few compares per character.
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  switch (encoding) {
    case Encoding::kUtf8:
      while (pos < size) {
        if (bytes[pos] < 0x80) {
          ++pos;
          continue;
        }
        const std::size_t length = Utf8SequenceLength(text, pos);
        if (length == 0) return pos;
        pos += length;
      }
      break;
    case Encoding::kBig5:
      while (pos < size) {
        if (bytes[pos] < 0x80) {
          ++pos;
          continue;
        }
        if (!IsBig5LeadByte(bytes[pos]) || pos + 1 == size || !IsBig5TrailByte(bytes[pos + 1])) {
          return pos;
        }
        pos += 2;
      }
      break;
    case Encoding::kSingleByte:
      break;
  }
  return std::nullopt;
}

}  // namespace

namespace internal {

std::optional<std::size_t> FindMalformedOn(ScanPath path, Encoding encoding,
                                           std::string_view text) {
  if (encoding == Encoding::kSingleByte) return std::nullopt;
  const bool big5 = encoding == Encoding::kBig5;
  const WellFormedPrefixFunction prefix =
      path == ScanPath::kScalar ? nullptr : WellFormedPrefixFor(path, big5);
  const std::size_t from =
      prefix ? prefix(reinterpret_cast<const unsigned char*>(text.data()), text.size()) : 0;
  return FindMalformedFrom(encoding, text, from);
}

}  // namespace internal

std::optional<std::size_t> FindMalformed(Encoding encoding, std::string_view text) {
  return internal::FindMalformedOn(internal::DefaultScanPath(), encoding, text);
}

bool BoundaryCursor::IsBoundary(std::size_t pos) {
  switch (encoding_) {
    case Encoding::kUtf8:
      return IsUtf8Boundary(text_, pos);
    case Encoding::kBig5:
      while (next_boundary_ < pos)
        next_boundary_ += CharLength(Encoding::kBig5, text_, next_boundary_);
      return next_boundary_ == pos;
    case Encoding::kSingleByte:
      break;
  }
  return true;
}

std::size_t BoundaryCursor::Find(std::string_view haystack, std::string_view pattern,
                                 std::size_t from) {
  if (pattern.empty()) return std::string_view::npos;
  for (;;) {
    const std::size_t candidate = haystack.find(pattern, from);
    if (candidate == std::string_view::npos || IsBoundary(candidate)) return candidate;
    from = candidate + 1;
  }
}

std::size_t FindOnBoundary(Encoding encoding, std::string_view text, std::string_view pattern) {
  return BoundaryCursor(encoding, text).Find(text, pattern, 0);
}

std::string UpperCase(Encoding encoding, std::string_view text) {
  std::string upper(text);
  for (std::size_t pos = 0; pos < upper.size();) {
    const std::size_t length = CharLength(encoding, text, pos);
    char& c = upper[pos];
    if (length == 1 && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    pos += length;
  }
  return upper;
}

}  // namespace addrconv
