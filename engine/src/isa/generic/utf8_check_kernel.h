// The UTF-8 well-formedness check by table lookups, over the registers of
// the instruction set's wrapper (`V::Reg`, `V::kRegBytes` bytes each), with
// internal linkage like every kernel here. It follows the published method
// of validating UTF-8 in less than one instruction per byte: every byte is
// judged with the one before it by three 16-entry lookups (the high and low
// half of the byte before, the high half of this one), each giving a set of
// the errors that the pair might be; a pair is wrong when all three agree on
// one. What pairs cannot see, a third or fourth byte that its lead byte
// announces, comes from the bytes two and three before.
//
// Well formed means what FindMalformed means: no C0, C1 or F5..FF, every
// lead byte followed by exactly the continuation bytes it announces, and
// the byte after E0, ED, F0 and F4 in its narrower range (no overlong form,
// no surrogate, nothing above U+10FFFF).
#pragma once

#include <cstddef>
#include <cstdint>

namespace addrconv::internal {
namespace {

// Bits of the error sets: what the pair (byte before, this byte) may be.
constexpr std::uint8_t kTooShort = 1 << 0;    // a lead or ASCII, then a lead or ASCII
constexpr std::uint8_t kTooLong = 1 << 1;     // ASCII, then a continuation
constexpr std::uint8_t kOverlong3 = 1 << 2;   // E0, then 80..9F
constexpr std::uint8_t kTooLarge = 1 << 3;    // F4, then 90..BF; F5..FF, then 90..BF
constexpr std::uint8_t kSurrogate = 1 << 4;   // ED, then A0..BF
constexpr std::uint8_t kOverlong2 = 1 << 5;   // C0 or C1, then a continuation
constexpr std::uint8_t kTooLarge1000 = 1 << 6;  // F5..FF, then 80..8F
constexpr std::uint8_t kOverlong4 = 1 << 6;   // F0, then 80..8F
constexpr std::uint8_t kTwoContinuations = 1 << 7;  // a continuation, then another
// What any low half of the byte before allows.
constexpr std::uint8_t kAnyLow = kTooShort | kTooLong | kTwoContinuations;

// By the high half of the byte before.
alignas(16) constexpr std::uint8_t kBeforeHigh[16] = {
    kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong,
    kTwoContinuations, kTwoContinuations, kTwoContinuations, kTwoContinuations,
    kTooShort | kOverlong2,
    kTooShort,
    kTooShort | kOverlong3 | kSurrogate,
    kTooShort | kTooLarge | kTooLarge1000 | kOverlong4,
};
// By the low half of the byte before.
alignas(16) constexpr std::uint8_t kBeforeLow[16] = {
    kAnyLow | kOverlong3 | kOverlong2 | kOverlong4,
    kAnyLow | kOverlong2,
    kAnyLow,
    kAnyLow,
    kAnyLow | kTooLarge,
    kAnyLow | kTooLarge | kTooLarge1000,
    kAnyLow | kTooLarge | kTooLarge1000,
    kAnyLow | kTooLarge | kTooLarge1000,
    kAnyLow | kTooLarge | kTooLarge1000,
    kAnyLow | kTooLarge | kTooLarge1000,
    kAnyLow | kTooLarge | kTooLarge1000,
    kAnyLow | kTooLarge | kTooLarge1000,
    kAnyLow | kTooLarge | kTooLarge1000,
    kAnyLow | kTooLarge | kTooLarge1000 | kSurrogate,
    kAnyLow | kTooLarge | kTooLarge1000,
    kAnyLow | kTooLarge | kTooLarge1000,
};
// By the high half of this byte.
alignas(16) constexpr std::uint8_t kThisHigh[16] = {
    kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,
    kTooLong | kOverlong2 | kTwoContinuations | kOverlong3 | kTooLarge1000 | kOverlong4,
    kTooLong | kOverlong2 | kTwoContinuations | kOverlong3 | kTooLarge,
    kTooLong | kOverlong2 | kTwoContinuations | kSurrogate | kTooLarge,
    kTooLong | kOverlong2 | kTwoContinuations | kSurrogate | kTooLarge,
    kTooShort, kTooShort, kTooShort, kTooShort,
};

// The errors of the bytes at p[0, kWidth), judged with p[-3, 0).
template <class V>
typename V::Reg Utf8Errors(const unsigned char* p, typename V::Reg before_high,
                           typename V::Reg before_low, typename V::Reg this_high) {
  using Reg = typename V::Reg;
  const Reg input = V::LoadReg(p);
  const Reg prev1 = V::LoadReg(p - 1);
  const Reg special = V::And(V::And(V::Lookup(before_high, V::HighHalf(prev1)),
                                    V::Lookup(before_low, V::LowHalf(prev1))),
                             V::Lookup(this_high, V::HighHalf(input)));
  // 0x80 where a byte must be the third or fourth of a character: two after
  // an E0..FF, or three after an F0..FF (saturating, so only those reach
  // 0x80). There the pair is two continuations, which is otherwise wrong.
  const Reg third = V::SubtractSaturated(V::LoadReg(p - 2), 0xE0 - 0x80);
  const Reg fourth = V::SubtractSaturated(V::LoadReg(p - 3), 0xF0 - 0x80);
  const Reg must_continue = V::And(V::Or(third, fourth), V::SplatReg(0x80));
  return V::Xor(must_continue, special);
}

// A place r where a character begins such that text[0, r) is well formed:
// the end of the last whole window when every window is, and otherwise at or
// before the first malformed byte, so that a scalar check from r finds it.
template <class V>
std::size_t Utf8TableWellFormedPrefix(const unsigned char* text, std::size_t size) {
  constexpr std::size_t kWidth = V::kRegBytes;
  const typename V::Reg before_high = V::Table(kBeforeHigh);
  const typename V::Reg before_low = V::Table(kBeforeLow);
  const typename V::Reg this_high = V::Table(kThisHigh);
  if (size < kWidth) return 0;
  std::size_t pos = 0;
  {
    // The first window sees three ASCII bytes before the text.
    unsigned char first[3 + kWidth] = {};
    for (std::size_t i = 0; i < kWidth; ++i) first[3 + i] = text[i];
    if (V::Any(Utf8Errors<V>(first + 3, before_high, before_low, this_high))) return 0;
    pos = kWidth;
  }
  while (size - pos >= 4 * kWidth) {
    const unsigned char* p = text + pos;
    const auto errors = V::Or(V::Or(Utf8Errors<V>(p, before_high, before_low, this_high),
                                    Utf8Errors<V>(p + kWidth, before_high, before_low, this_high)),
                              V::Or(Utf8Errors<V>(p + 2 * kWidth, before_high, before_low,
                                                  this_high),
                                    Utf8Errors<V>(p + 3 * kWidth, before_high, before_low,
                                                  this_high)));
    if (V::Any(errors)) break;
    pos += 4 * kWidth;
  }
  while (size - pos >= kWidth) {
    if (V::Any(Utf8Errors<V>(text + pos, before_high, before_low, this_high))) break;
    pos += kWidth;
  }
  // Back to the start of a character that runs into pos, if any: its bytes
  // from pos on are not checked yet.
  std::size_t back = 0;
  while (back < 3 && back < pos && (text[pos - 1 - back] & 0xC0) == 0x80) ++back;
  if (back < pos && text[pos - 1 - back] >= 0xC0) return pos - 1 - back;
  return pos - back;
}

}  // namespace
}  // namespace addrconv::internal
