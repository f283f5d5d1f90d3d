// The AVX2 wrapper that the kernels (isa/generic) are written over: a
// 64-byte window as two 32-byte registers whose compare masks join into one
// 64-bit mask, and the registers themselves for the lookups of the UTF-8
// check. Only this folder's files include it; they are compiled for AVX2,
// BMI and POPCNT (engine/CMakeLists.txt), and everything here has internal
// linkage so that nothing of it reaches code of other target flags.
#pragma once

#if !defined(__AVX2__) || !defined(__BMI__) || !defined(__POPCNT__)
#error "isa/avx2 is compiled with -mavx2 -mbmi -mpopcnt (engine/CMakeLists.txt)"
#endif

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "isa/generic/splat_table.h"

namespace addrconv::internal {
namespace {

// For each set of kept bytes among eight, the shuffle that moves them to the
// front in order.
struct ShuffleTable {
  unsigned char index[256][8];
};
constexpr ShuffleTable MakeShuffleTable() {
  ShuffleTable table{};
  for (int mask = 0; mask < 256; ++mask) {
    int n = 0;
    for (int bit = 0; bit < 8; ++bit) {
      if (mask >> bit & 1) table.index[mask][n++] = static_cast<unsigned char>(bit);
    }
    while (n < 8) table.index[mask][n++] = 0x80;
  }
  return table;
}
constexpr ShuffleTable kShuffle = MakeShuffleTable();

constexpr SplatTable<32> kSplat = MakeSplatTable<32>();

struct Avx2 {
  // One register, for the UTF-8 check's lookups.
  using Reg = __m256i;
  static constexpr std::size_t kRegBytes = 32;
  static Reg LoadReg(const unsigned char* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  }
  // A 16-entry table in both 128-bit lanes.
  static Reg Table(const std::uint8_t* table) {
    return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(table)));
  }
  static Reg SplatReg(std::uint8_t b) { return _mm256_set1_epi8(static_cast<char>(b)); }
  static Reg HighHalf(Reg v) { return _mm256_and_si256(_mm256_srli_epi16(v, 4), SplatReg(0x0F)); }
  static Reg LowHalf(Reg v) { return _mm256_and_si256(v, SplatReg(0x0F)); }
  static Reg Lookup(Reg table, Reg index) { return _mm256_shuffle_epi8(table, index); }
  static Reg And(Reg a, Reg b) { return _mm256_and_si256(a, b); }
  static Reg Or(Reg a, Reg b) { return _mm256_or_si256(a, b); }
  static Reg Xor(Reg a, Reg b) { return _mm256_xor_si256(a, b); }
  static Reg SubtractSaturated(Reg v, std::uint8_t b) { return _mm256_subs_epu8(v, SplatReg(b)); }
  static bool Any(Reg v) { return _mm256_testz_si256(v, v) == 0; }

  // A window of 64 bytes, for the scan and the Big5 check.
  struct Vec {
    __m256i lo, hi;
  };
  static Vec Load(const unsigned char* p) {
    return {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)),
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32))};
  }
  static Vec Broadcast(std::uint8_t b) {
    const __m256i x = _mm256_set1_epi8(static_cast<char>(b));
    return {x, x};
  }
  static const unsigned char* SplatBase() { return kSplat.bytes[0]; }
  static Vec Splat(const unsigned char* base, std::uint8_t b) {
    const __m256i x = _mm256_load_si256(reinterpret_cast<const __m256i*>(base + 32 * b));
    return {x, x};
  }
  static std::uint64_t Mask(__m256i lo, __m256i hi) {
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(lo)) |
           std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(hi))} << 32;
  }
  static std::uint64_t Eq(const Vec& v, const Vec& b) {
    return Mask(_mm256_cmpeq_epi8(v.lo, b.lo), _mm256_cmpeq_epi8(v.hi, b.hi));
  }
  // Bytes from lo to hi (lo <= hi, not all 256), as 0xFF: the range moved
  // to the bottom of the signed bytes, so that one compare tells it.
  static __m256i InRange(__m256i x, std::uint8_t lo, std::uint8_t hi) {
    const int size = hi - lo + 1;
    return _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(size - 128)),
                             _mm256_add_epi8(x, _mm256_set1_epi8(static_cast<char>(0x80 - lo))));
  }
  static std::uint64_t Lead(const Vec& v) {
    return Mask(InRange(v.lo, 0x81, 0xFE), InRange(v.hi, 0x81, 0xFE));
  }
  static __m256i Trail(__m256i x) {
    return _mm256_or_si256(InRange(x, 0x40, 0x7E), InRange(x, 0xA1, 0xFE));
  }
  static std::uint64_t Trail(const Vec& v) { return Mask(Trail(v.lo), Trail(v.hi)); }
  static __m256i Masked(__m256i x, std::uint8_t mask, std::uint8_t value) {
    return _mm256_cmpeq_epi8(_mm256_and_si256(x, _mm256_set1_epi8(static_cast<char>(mask))),
                             _mm256_set1_epi8(static_cast<char>(value)));
  }
  static std::uint64_t Continuation(const Vec& v) {
    return Mask(Masked(v.lo, 0xC0, 0x80), Masked(v.hi, 0xC0, 0x80));
  }
  static std::uint64_t ThreeByteLead(const Vec& v) {
    return Mask(Masked(v.lo, 0xF0, 0xE0), Masked(v.hi, 0xF0, 0xE0));
  }
  static std::uint64_t High(const Vec& v) { return Mask(v.lo, v.hi); }
  static std::uint64_t EqUnder(std::uint64_t mask, const Vec& v, const Vec& b) {
    return mask & Eq(v, b);
  }
  static std::uint64_t RangeUnder(std::uint64_t mask, const Vec& v, const Vec& low,
                                  const Vec& high) {
    const auto in = [](__m256i x, __m256i lo, __m256i hi) {
      return _mm256_cmpeq_epi8(x, _mm256_min_epu8(_mm256_max_epu8(x, lo), hi));
    };
    return mask & Mask(in(v.lo, low.lo, high.lo), in(v.hi, low.hi, high.hi));
  }
  // Each bit of `mask` as a byte of 0xFF or 0.
  static __m256i Bytes(std::uint32_t mask) {
    const __m256i spread =
        _mm256_shuffle_epi8(_mm256_set1_epi32(static_cast<int>(mask)),
                            _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2,
                                             2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3));
    const __m256i bit = _mm256_set1_epi64x(static_cast<long long>(0x8040201008040201u));
    return _mm256_cmpeq_epi8(_mm256_and_si256(spread, bit), bit);
  }
  static Vec SubtractWhere(const Vec& v, std::uint64_t mask, const Vec& from, const Vec& delta) {
    return {_mm256_blendv_epi8(v.lo, _mm256_sub_epi8(from.lo, delta.lo),
                               Bytes(static_cast<std::uint32_t>(mask))),
            _mm256_blendv_epi8(v.hi, _mm256_sub_epi8(from.hi, delta.hi),
                               Bytes(static_cast<std::uint32_t>(mask >> 32)))};
  }
  static void Store(char* o, const Vec& v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), v.lo);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 32), v.hi);
  }
  // The kept bytes compacted eight at a time by byte shuffles from a table;
  // the few replacement bytes are then written where they landed.
  template <class Replacement>
  static char* Compact(char* o, const Vec& v, std::uint64_t keep,
                       const std::uint64_t* by_replacement, Replacement,
                       const std::uint8_t* replacement_value, unsigned count) {
    char* const start = o;
    const __m128i lanes[4] = {_mm256_castsi256_si128(v.lo), _mm256_extracti128_si256(v.lo, 1),
                              _mm256_castsi256_si128(v.hi), _mm256_extracti128_si256(v.hi, 1)};
    const __m128i eight = _mm_set1_epi8(8);
    for (int lane = 0; lane < 4; ++lane) {
      const unsigned low = keep >> (16 * lane) & 0xFF;
      const unsigned high = keep >> (16 * lane + 8) & 0xFF;
      const __m128i low_index =
          _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kShuffle.index[low]));
      const __m128i high_index = _mm_add_epi8(
          _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kShuffle.index[high])), eight);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(o), _mm_shuffle_epi8(lanes[lane], low_index));
      o += __builtin_popcount(low);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(o), _mm_shuffle_epi8(lanes[lane], high_index));
      o += __builtin_popcount(high);
    }
    // A replaced position is kept, and lands after the kept bytes before it.
#pragma GCC unroll 32
    for (unsigned r = 0; r < count; ++r) {
      for (std::uint64_t m = by_replacement[r]; m != 0; m &= m - 1) {
        const std::uint64_t before = keep & ((m & -m) - 1);
        start[__builtin_popcountll(before)] = static_cast<char>(replacement_value[r]);
      }
    }
    return o;
  }
};

// A 64-entry byte table, by slot, for the hashed lookups: each slot's byte
// looked up per position with byte shuffles, four 16-byte rows.
struct SlotTable {
  __m256i row[4];
  explicit SlotTable(const unsigned char* table) {
    for (int j = 0; j < 4; ++j) {
      row[j] = _mm256_broadcastsi128_si256(
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(table + 16 * j)));
    }
  }
  // The indexes of Lookup for the slots that the 16-bit keys hash to:
  // `even` holds the keys of even positions in its 16-bit lanes, `odd`
  // (the load one byte on) those of odd ones; slot = the low six bits of
  // (key * multiplier) >> 16.
  static void HashedIndex(__m256i even, __m256i odd, __m256i multiplier, __m256i* index) {
    const __m256i slot_bits = _mm256_set1_epi16(0x003F);
    const __m256i slot = _mm256_or_si256(
        _mm256_and_si256(_mm256_mulhi_epu16(even, multiplier), slot_bits),
        _mm256_slli_epi16(_mm256_and_si256(_mm256_mulhi_epu16(odd, multiplier), slot_bits), 8));
    Index(slot, index);
  }
  // The indexes of Lookup for slots 0 to 63 in each byte of `slot`: the
  // slot itself, whose low four bits a shuffle takes as they are, and its
  // row bits (4 and 5) moved to the top bit that a blend takes. Shifts of
  // 16-bit lanes will do: no bit of one byte reaches the other's top bit.
  static void Index(__m256i slot, __m256i* index) {
    index[0] = slot;
    index[1] = _mm256_slli_epi16(slot, 3);
    index[2] = _mm256_slli_epi16(slot, 2);
  }
  // Every row looked up by the slot's low four bits, and the slot's row
  // chosen by two rounds of blends: fewer instructions and live registers
  // than an index per row. kN sets of indexes at once load each row once.
  template <int kN>
  void Lookup(const __m256i (&index)[kN][3], __m256i (&out)[kN]) const {
    __m256i found[kN][4];
    for (int j = 0; j < 4; ++j) {
      for (int n = 0; n < kN; ++n) found[n][j] = _mm256_shuffle_epi8(row[j], index[n][0]);
    }
    for (int n = 0; n < kN; ++n) {
      out[n] = _mm256_blendv_epi8(_mm256_blendv_epi8(found[n][0], found[n][1], index[n][1]),
                                  _mm256_blendv_epi8(found[n][2], found[n][3], index[n][1]),
                                  index[n][2]);
    }
  }
};

// A set of characters hashed to 64 slots by their 16-bit keys (Big5: their
// two bytes; UTF-8: their second and third), each slot holding the key it
// expects (in UTF-8 also the lead byte) and a byte of its own, so that
// compares of whole bytes confirm a character before its byte is taken.
template <bool kBig5>
class HashedSet {
 public:
  HashedSet(const unsigned char* key_low, const unsigned char* key_high, const unsigned char* lead,
            const unsigned char* values, std::uint16_t multiplier)
      : key_low_(key_low),
        key_high_(key_high),
        lead_(lead),
        values_(values),
        multiplier_(_mm256_set1_epi16(static_cast<short>(multiplier))) {}

  // The bytes of the set's characters that begin at the 32 positions of
  // a0 (a1 and a2 the loads one and two bytes on), 0 elsewhere.
  __m256i ValuesAt(__m256i a0, __m256i a1, __m256i a2) const {
    const __m256i loads[1][3] = {{a0, a1, a2}};
    __m256i values[1];
    ValuesAt(loads, values);
    return values[0];
  }
  // The same for kN sets of loads at once, which share the loads of the
  // tables' rows.
  template <int kN>
  void ValuesAt(const __m256i (&loads)[kN][3], __m256i (&values)[kN]) const {
    // Big5 keys begin at the position, UTF-8 ones a byte on.
    constexpr int kKey = kBig5 ? 0 : 1;
    __m256i index[kN][3];
    for (int n = 0; n < kN; ++n) {
      SlotTable::HashedIndex(loads[n][kKey], loads[n][kKey + 1], multiplier_, index[n]);
    }
    __m256i key_low[kN], key_high[kN], lead[kN];
    key_low_.Lookup(index, key_low);
    key_high_.Lookup(index, key_high);
    if constexpr (!kBig5) lead_.Lookup(index, lead);
    __m256i found[kN];
    values_.Lookup(index, found);
    for (int n = 0; n < kN; ++n) {
      __m256i differs = _mm256_or_si256(_mm256_xor_si256(key_low[n], loads[n][kKey]),
                                        _mm256_xor_si256(key_high[n], loads[n][kKey + 1]));
      if constexpr (!kBig5) {
        differs = _mm256_or_si256(differs, _mm256_xor_si256(lead[n], loads[n][0]));
      }
      values[n] = _mm256_and_si256(_mm256_cmpeq_epi8(differs, _mm256_setzero_si256()), found[n]);
    }
  }

 private:
  SlotTable key_low_, key_high_, lead_, values_;
  __m256i multiplier_;
};

}  // namespace
}  // namespace addrconv::internal
