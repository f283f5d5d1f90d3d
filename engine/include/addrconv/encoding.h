// Character boundaries, boundary-aware search and upper-casing for the byte
// encodings that addrconv converts. Every rule about where a character begins
// lives here; the rest of the engine asks these functions.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace addrconv {

// How the bytes of a text form characters.
enum class Encoding : std::uint8_t {
  // UTF-8. A byte that does not start a well-formed sequence (a stray
  // continuation byte, an overlong or truncated sequence, a surrogate, 0xC0,
  // 0xC1, 0xF5..0xFF) is a character of its own, one byte long.
  kUtf8,
  // Big5 as in code page 950. A lead byte 0x81..0xFE followed by a trail byte
  // (0x40..0x7E or 0xA1..0xFE) is one character of two bytes. Every other
  // byte, a lead byte without a trail byte after it included, is one
  // character of one byte. Example: in A4 A4 51 ("中Q") the characters are
  // A4 A4 and 51, so the bytes A4 51 (十) do not occur.
  kBig5,
  // Every byte is a character of its own.
  kSingleByte,
};

// The byte rules that scans ask for every character, inline: the byte
// classes of Big5 (a lead byte followed by a trail byte is one character),
// the UTF-8 continuation byte, and the 16-bit indexes of the characters
// that scans look up in tables.
constexpr bool IsBig5LeadByte(unsigned char b) { return b >= 0x81 && b <= 0xFE; }
namespace detail {
// Trail bytes by table: which of the two ranges a trail byte is in follows
// the text, so compares would be mispredicted branches.
inline constexpr auto kBig5Trail = [] {
  std::array<bool, 256> trail{};
  for (int b = 0x40; b <= 0x7E; ++b) trail[b] = true;
  for (int b = 0xA1; b <= 0xFE; ++b) trail[b] = true;
  return trail;
}();
}  // namespace detail
constexpr bool IsBig5TrailByte(unsigned char b) { return detail::kBig5Trail[b]; }

// Whether `b` is a UTF-8 continuation byte (10xxxxxx), which never begins a
// well-formed character. Example: the last two bytes of E4 B8 80 ("一").
constexpr bool IsUtf8ContinuationByte(unsigned char b) { return (b & 0xC0) == 0x80; }

// The 16-bit index of the Big5 character at `bytes`: its two bytes, lead
// byte high. Example: A4 40 ("一") is 0xA440.
constexpr std::uint32_t Big5Index(const unsigned char* bytes) {
  return std::uint32_t{bytes[0]} << 8 | bytes[1];
}

// The 16-bit index of the three-byte UTF-8 character at `bytes` (1110xxxx
// 10xxxxxx 10xxxxxx): its code point. Example: E4 B8 80 ("一") is 0x4E00.
constexpr std::uint32_t Utf8Index3(const unsigned char* bytes) {
  return (std::uint32_t{bytes[0]} & 0x0F) << 12 | (std::uint32_t{bytes[1]} & 0x3F) << 6 |
         (std::uint32_t{bytes[2]} & 0x3F);
}

// Whether the three bytes at `bytes` have the shape of a three-byte UTF-8
// character (1110xxxx 10xxxxxx 10xxxxxx), tested at once and without a
// branch; overlong forms and surrogates have the shape too. Example: true
// for E4 B8 80 ("一"), false for E4 B8 41.
constexpr bool IsUtf8ThreeByteShape(const unsigned char* bytes) {
  return ((bytes[0] & 0xF0u) | (bytes[1] & 0xC0u) << 8 | (bytes[2] & 0xC0u) << 16) == 0x8080E0u;
}

// Length of the UTF-8 sequence that lead byte `b` (0xC2..0xF4) announces.
constexpr std::size_t Utf8LengthFromLead(unsigned char b) {
  return b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
}

// Length in bytes (1 to 4) of the character that begins at `pos`.
// Requires pos < text.size().
std::size_t CharLength(Encoding encoding, std::string_view text, std::size_t pos);

// Whether the character that begins at `pos` is one the encoding defines,
// rather than a malformed byte kept as a character of its own.
// Requires pos < text.size().
bool IsWellFormedChar(Encoding encoding, std::string_view text, std::size_t pos);

// Position of the first malformed byte, or nullopt when the whole text is
// well formed. Example: FindMalformed(kUtf8, "a\xFF") == 1.
std::optional<std::size_t> FindMalformed(Encoding encoding, std::string_view text);

// Answers "does a character begin at pos?" for one text, reading it once from
// its start. Queries must come with non-decreasing positions (UTF-8 and
// single-byte text answer any order, Big5 needs the forward reading), so a
// whole left-to-right scan costs time linear in the text.
class BoundaryCursor {
 public:
  BoundaryCursor(Encoding encoding, std::string_view text) : encoding_(encoding), text_(text) {}

  // True at 0, at text.size() when the last character ends there, and at
  // every position where a character begins.
  bool IsBoundary(std::size_t pos);

  // Leftmost occurrence of `pattern` in `haystack` at or after `from` that
  // begins on a character boundary of this cursor's text; npos if none, and
  // always npos for an empty pattern. `haystack` is the text itself or a copy
  // of it with the same boundaries (its upper-cased form). Positions passed
  // as `from` must not decrease between calls.
  std::size_t Find(std::string_view haystack, std::string_view pattern, std::size_t from);

 private:
  Encoding encoding_;
  std::string_view text_;
  std::size_t next_boundary_ = 0;  // Big5: the first boundary not yet passed
};

// Leftmost occurrence of `pattern` in `text` that begins on a character
// boundary, or npos. The bytes must be identical; an empty pattern or text
// gives npos. Example: FindOnBoundary(kBig5, "\xA4\xA4Q\xA4Q", "\xA4Q") == 3.
std::size_t FindOnBoundary(Encoding encoding, std::string_view text, std::string_view pattern);

// Upper-cases the ASCII letters that are characters of their own. Length and
// character boundaries never change, and a Big5 trail byte that happens to be
// a lower-case letter (0x61..0x7A) is left alone.
std::string UpperCase(Encoding encoding, std::string_view text);

}  // namespace addrconv
