// The single scan with AVX2: each 64-byte window is two 32-byte vectors
// whose compare masks are joined into one 64-bit mask. The kept bytes are
// compacted eight at a time by byte shuffles from a table, and the few
// replacement bytes are then written into the output where they landed.
#if defined(__x86_64__)

#include <immintrin.h>

#include "single_scan_hashed.h"
#include "single_scan_program.h"
#include "single_scan_vector.h"
#include "utf8_check.h"

namespace addrconv::internal {
namespace {

// Set before the two headers below, which are included inside the unnamed namespace so that what
// they declare stays local to this file.
#define ADDRCONV_VECTOR_KERNEL_NAME Avx2
#include "malformed_kernel.h"
#include "single_scan_kernel.h"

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
      // For mask 0b00001010 the entry is 1, 3 and then six times 0x80; a byte shuffle writes 0 for
      // an index with its top bit set.
      if (mask >> bit & 1) table.index[mask][n++] = static_cast<unsigned char>(bit);
    }
    while (n < 8) table.index[mask][n++] = 0x80;
  }
  return table;
}
constexpr ShuffleTable kShuffle = MakeShuffleTable();

constexpr SplatTable<32> kSplat = MakeSplatTable<32>();

// The vector operations that ScanFor and Big5WellFormedPrefix take as a template argument. In
// every mask they give or take, bit i stands for byte i of the 64-byte window, with `lo` holding
// bytes 0 to 31.
struct Avx2 {
  struct Vec {
    __m256i lo, hi;
  };
  // Reads 64 bytes from any alignment; all of them must be readable.
  static Vec Load(const unsigned char* p) {
    return {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)),
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32))};
  }
  static Vec Broadcast(std::uint8_t b) {
    const __m256i x = _mm256_set1_epi8(static_cast<char>(b));
    return {x, x};
  }
  static const unsigned char* SplatBase() { return kSplat.bytes[0]; }
  // The same result as Broadcast, but loaded from row `b` of the table at `base`. The load is an
  // aligned one, so the rows must begin on 32-byte boundaries.
  static Vec Splat(const unsigned char* base, std::uint8_t b) {
    const __m256i x = _mm256_load_si256(reinterpret_cast<const __m256i*>(base + 32 * b));
    return {x, x};
  }
  static std::uint64_t Mask(__m256i lo, __m256i hi) {
    // movemask returns a signed int. Without the cast to 32 unsigned bits, a match at byte 31
    // would extend its sign over the upper half of the mask.
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(lo)) |
           std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(hi))} << 32;
  }
  static std::uint64_t Eq(const Vec& v, const Vec& b) {
    return Mask(_mm256_cmpeq_epi8(v.lo, b.lo), _mm256_cmpeq_epi8(v.hi, b.hi));
  }
  // AVX2 has no unsigned byte compare, so a byte is in range when clamping it to the range leaves
  // it as it was: for 0x81 to 0xFE, 0x80 becomes 0x81 and 0xFF becomes 0xFE, and neither equals
  // itself any more. Needs lo <= hi.
  static __m256i InRange(__m256i x, std::uint8_t lo, std::uint8_t hi) {
    const __m256i clamped =
        _mm256_min_epu8(_mm256_max_epu8(x, _mm256_set1_epi8(static_cast<char>(lo))),
                        _mm256_set1_epi8(static_cast<char>(hi)));
    return _mm256_cmpeq_epi8(x, clamped);
  }
  static std::uint64_t Lead(const Vec& v) {
    return Mask(InRange(v.lo, 0x81, 0xFE), InRange(v.hi, 0x81, 0xFE));
  }
  // Two ranges, because 0x7F to 0xA0 are no trail bytes.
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
  // Looks at the lead byte's shape alone; whether two continuation bytes follow is for the caller
  // to combine.
  static std::uint64_t ThreeByteLead(const Vec& v) {
    return Mask(Masked(v.lo, 0xF0, 0xE0), Masked(v.hi, 0xF0, 0xE0));
  }
  // movemask already takes the top bit of each byte, so no compare is needed.
  static std::uint64_t High(const Vec& v) { return Mask(v.lo, v.hi); }
  static std::uint64_t Range(const Vec& v, std::uint8_t lo, std::uint8_t hi) {
    return Mask(InRange(v.lo, lo, hi), InRange(v.hi, lo, hi));
  }
  static std::uint64_t EqByte(const Vec& v, std::uint8_t b) { return Eq(v, Broadcast(b)); }
  static std::uint64_t EqUnder(std::uint64_t mask, const Vec& v, const Vec& b) {
    return mask & Eq(v, b);
  }
  // Each byte has bounds of its own in `low` and `high`, unlike Range, which has one pair for the
  // whole window.
  static std::uint64_t RangeUnder(std::uint64_t mask, const Vec& v, const Vec& low,
                                  const Vec& high) {
    const auto in = [](__m256i x, __m256i lo, __m256i hi) {
      return _mm256_cmpeq_epi8(x, _mm256_min_epu8(_mm256_max_epu8(x, lo), hi));
    };
    return mask & Mask(in(v.lo, low.lo, high.lo), in(v.hi, low.hi, high.hi));
  }
  // Each bit of `mask` as a byte of 0xFF or 0.
  static __m256i Bytes(std::uint32_t mask) {
    // Copies each byte of the mask over the eight positions its bits stand for. The shuffle works
    // within 16-byte lanes, so the mask is repeated in every 32-bit element to let the upper lane
    // reach bytes 2 and 3.
    const __m256i spread =
        _mm256_shuffle_epi8(_mm256_set1_epi32(static_cast<int>(mask)),
                            _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2,
                                             2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3));
    // Picks bit 0 to bit 7 in turn along each group of eight. Mask 0x200 has 0x02 as its byte 1,
    // which matches only at position 9.
    const __m256i bit = _mm256_set1_epi64x(static_cast<long long>(0x8040201008040201u));
    return _mm256_cmpeq_epi8(_mm256_and_si256(spread, bit), bit);
  }
  // Gives `from` less `delta`, wrapping at 256, where the mask is set, and `v` elsewhere.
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
  // Packs the bytes of `v` set in `keep` to `o`, writes the replacements over them and returns the
  // end. Every store writes eight bytes however few are kept, so up to eight bytes past the
  // returned end are overwritten, though none past o + 64.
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
      // The upper eight bytes of a lane have indices 8 to 15. The filler 0x80 becomes 0x88, which
      // still has its top bit set and still gives 0.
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
      // Runs after all the packing, since a later eight-byte store would overwrite a replacement.
      // Each turn takes the lowest position left in `m`.
      for (std::uint64_t m = by_replacement[r]; m != 0; m &= m - 1) {
        // The number of kept bytes below the position is where it landed: with keep 0b1101 and
        // position 3, two kept bytes come before it, so the replacement goes to start[2].
        const std::uint64_t before = keep & ((m & -m) - 1);
        start[__builtin_popcountll(before)] = static_cast<char>(replacement_value[r]);
      }
    }
    return o;
  }
};

// The built-in tables' scan, on the plan of the AVX-512 one
// (single_scan_hashed.h): the 16-bit keys are hashed to their slots in
// 16-bit lanes, and each slot's bytes are then looked up per position with
// byte shuffles, four 16-byte rows for 64 slots.
struct HashedBytes {
  // The 16-bit entries of HashedTables split into bytes, because a byte shuffle looks up one byte
  // at a time. In Big5 key_low and key_high are a character's two bytes; in UTF-8 they are its
  // second and third, and `lead` is its first.
  unsigned char key_low[64];
  unsigned char key_high[64];
  unsigned char lead[64];
  unsigned char cls[64];
};
constexpr HashedBytes MakeHashedBytes(const HashedTables& tables) {
  HashedBytes bytes{};
  for (int s = 0; s < HashedTables::kSlots; ++s) {
    bytes.key_low[s] = static_cast<unsigned char>(tables.key[s] & 0xFF);
    bytes.key_high[s] = static_cast<unsigned char>(tables.key[s] >> 8);
    bytes.lead[s] = static_cast<unsigned char>(tables.info[s] & 0xFF);
    bytes.cls[s] = static_cast<unsigned char>(tables.info[s] >> 8);
  }
  return bytes;
}
constexpr HashedBytes kHashedBytesUtf8 = MakeHashedBytes(kHashedUtf8);
constexpr HashedBytes kHashedBytesBig5 = MakeHashedBytes(kHashedBig5);

// A 64-entry byte table, by slot.
struct SlotTable {
  // Each row stands in both halves of the vector, since a shuffle cannot reach across its 16-byte
  // lane.
  __m256i row[4];
  explicit SlotTable(const unsigned char* table) {
    for (int j = 0; j < 4; ++j) {
      row[j] = _mm256_broadcastsi128_si256(
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(table + 16 * j)));
    }
  }
  // `index[j]` is the slot with its row made j, or with the top bit set
  // where the slot is in another row, so that only its own row answers.
  __m256i operator()(const __m256i* index) const {
    // The three rows that do not hold the slot give 0, so OR leaves the answer of the one that
    // does.
    return _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(row[0], index[0]),
                                           _mm256_shuffle_epi8(row[1], index[1])),
                           _mm256_or_si256(_mm256_shuffle_epi8(row[2], index[2]),
                                           _mm256_shuffle_epi8(row[3], index[3])));
  }
};

// Compiled for BMI2, so Avx2ScanFor hands it out only after asking the processor. `pos` must not
// exceed `size`.
template <bool kBig5>
__attribute__((target("bmi2"))) std::size_t HashedScan(const VectorProgram&,
                                                       const unsigned char* text, std::size_t size,
                                                       std::size_t pos, char*& out) {
  constexpr unsigned kL = kBig5 ? 2 : 3;
  constexpr const HashedTables& tables = kBig5 ? kHashedBig5 : kHashedUtf8;
  constexpr const HashedBytes& bytes = kBig5 ? kHashedBytesBig5 : kHashedBytesUtf8;
  // A UTF-8 window reads 66 bytes, as its third load begins two bytes on, and a Big5 window reads
  // 65. With less text than this bound nothing is converted, and `pos` and `out` stay as they
  // were.
  if (size - pos < 64 + kL) return pos;
  const SlotTable key_low(bytes.key_low);
  const SlotTable key_high(bytes.key_high);
  const SlotTable lead_of(bytes.lead);
  const SlotTable class_of(bytes.cls);
  const __m256i replacement =
      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(tables.replacement));
  const __m256i multiplier = _mm256_set1_epi16(static_cast<short>(tables.multiplier));
  // Six bits, for slots 0 to 63.
  const __m256i slot_bits = _mm256_set1_epi16(0x003F);
  const __m256i saturate = _mm256_set1_epi8(0x70);
  const __m256i zero = _mm256_setzero_si256();

  // The class bytes of 32 positions from q, and what the character starts
  // need: Big5 lead and trail bytes, or UTF-8 three-byte shapes.
  struct Half {
    // `cls` is 0 where the position holds no character of the table.
    __m256i v0, cls;
    std::uint32_t lead_or_three, trail;
  };
  const auto classify = [&](const unsigned char* q) {
    Half half;
    // Byte i of a0, a1 and a2 is the first, second and third byte of a character that begins at
    // position i.
    const __m256i a0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
    const __m256i a1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 1));
    __m256i a2 = a1;
    if constexpr (!kBig5) a2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 2));
    // Even positions take their keys from one load, odd ones from the load
    // one byte on.
    const __m256i even = kBig5 ? a0 : a1;
    // A 16-bit lane of a load holds the key for its even position only. In UTF-8 the key is the
    // second and third byte, so both loads are one byte further on than in Big5.
    const __m256i odd = kBig5 ? a1 : a2;
    // The slot is taken from the high half of the 16-bit product. The even position's slot stays
    // in the low byte of the lane and the odd one's is shifted to the high byte, giving one slot
    // per position.
    const __m256i slot = _mm256_or_si256(
        _mm256_and_si256(_mm256_mulhi_epu16(even, multiplier), slot_bits),
        _mm256_slli_epi16(_mm256_and_si256(_mm256_mulhi_epu16(odd, multiplier), slot_bits), 8));
    __m256i index[4];
    // XOR with 16 * j leaves 0 to 15 only in row j, and adding 0x70 sets the top bit for anything
    // larger. Slot 0x25 becomes 0x75 for row 2, which picks byte 5, but 0x95 for row 0, which
    // gives 0.
    for (int j = 0; j < 4; ++j) {
      index[j] = _mm256_adds_epu8(
          _mm256_xor_si256(slot, _mm256_set1_epi8(static_cast<char>(16 * j))), saturate);
    }
    __m256i diff;
    if constexpr (kBig5) {
      diff = _mm256_or_si256(_mm256_xor_si256(key_low(index), a0),
                             _mm256_xor_si256(key_high(index), a1));
    } else {
      // The slot comes from the last two bytes alone, so the first is compared here as well.
      diff = _mm256_or_si256(_mm256_xor_si256(lead_of(index), a0),
                             _mm256_or_si256(_mm256_xor_si256(key_low(index), a1),
                                             _mm256_xor_si256(key_high(index), a2)));
    }
    half.v0 = a0;
    // Different characters can hash to one slot, so the class counts only where all bytes of the
    // character agree.
    half.cls = _mm256_and_si256(class_of(index), _mm256_cmpeq_epi8(diff, zero));
    if constexpr (kBig5) {
      half.lead_or_three =
          static_cast<std::uint32_t>(_mm256_movemask_epi8(Avx2::InRange(a0, 0x81, 0xFE)));
      half.trail = static_cast<std::uint32_t>(_mm256_movemask_epi8(Avx2::Trail(a0)));
    } else {
      // The full shape of a three-byte character, so UTF-8 has no need of `trail`.
      half.lead_or_three = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_and_si256(
          Avx2::Masked(a0, 0xF0, 0xE0),
          _mm256_and_si256(Avx2::Masked(a1, 0xC0, 0x80), Avx2::Masked(a2, 0xC0, 0x80)))));
      half.trail = 0;
    }
    return half;
  };
  const auto join = [](std::uint32_t low, std::uint32_t high) {
    return std::uint64_t{low} | std::uint64_t{high} << 32;
  };
  const auto flag = [](__m256i cls, int shift) {
    // Moves bit 7 - shift of each class byte to the top, where movemask reads it. The 16-bit shift
    // also spills bits into the neighbouring byte, but only into its low ones.
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_slli_epi16(cls, shift)));
  };

  // One window at p: its masks, what it writes and how far it moves on.
  const auto window = [&](auto last, const unsigned char* p, HashedCarry& carry, char* o)
      __attribute__((target("bmi2"))) {
    const Half low = classify(p);
    const Half high = classify(p + 32);
    HashedMasks masks;
    masks.guard = join(flag(low.cls, 0), flag(high.cls, 0));
    masks.first = join(flag(low.cls, 1), flag(high.cls, 1));
    masks.second = join(flag(low.cls, 2), flag(high.cls, 2));
    masks.convert = join(flag(low.cls, 3), flag(high.cls, 3));
    if constexpr (kBig5) {
      // `carry` links a window to the one before, so windows have to be taken in text order.
      masks.char_start = Big5CharStarts(join(low.lead_or_three, high.lead_or_three),
                                        join(low.trail, high.trail), carry);
      // In UTF-8 a character found begins one; in Big5 only where the
      // scalar scan would stand.
      masks.guard &= masks.char_start;
      masks.first &= masks.char_start;
      masks.second &= masks.char_start;
      masks.convert &= masks.char_start;
    } else {
      masks.char_start = Utf8CharStarts(join(low.lead_or_three, high.lead_or_three), carry);
    }
    // `last` brings its value in its type, so DecideHashed gets it as a constant when compiling.
    const HashedStep decided = DecideHashed<kL, decltype(last)::value>(masks, carry);
    alignas(32) unsigned char result[64];
    const auto replace = [&](const Half& half, std::uint32_t where) {
      // The shuffle looks up a replacement at every position by the class byte's low bits; the
      // blend takes it only where `where` is set and the text's own byte elsewhere.
      return _mm256_blendv_epi8(half.v0, _mm256_shuffle_epi8(replacement, half.cls),
                                Avx2::Bytes(where));
    };
    _mm256_store_si256(reinterpret_cast<__m256i*>(result),
                       replace(low, static_cast<std::uint32_t>(decided.replaced)));
    _mm256_store_si256(reinterpret_cast<__m256i*>(result + 32),
                       replace(high, static_cast<std::uint32_t>(decided.replaced >> 32)));
    // The empty asm claims to read and change `result`, so the compiler has to finish the stores
    // above and have GatherKept load the bytes from memory.
    asm("" : "+m"(result));
    return WindowEnd{GatherKept(o, result, decided.keep), decided.step};
  };
  return RunHashedWindows<kL>(window, text, size, pos, out);
}

}  // namespace

// HashedScan knows only the built-in tables, so other tables, or a processor without BMI2, get the
// general kernel. AVX2 itself is not asked about here; the caller must know that it is there.
VectorScanFunction Avx2ScanFor(bool big5, bool built_in) {
  if (built_in && __builtin_cpu_supports("bmi2")) {
    return big5 ? &HashedScan<true> : &HashedScan<false>;
  }
  return ScanFor<Avx2>(big5, built_in);
}

// Big5 uses the shared template with the operations above, UTF-8 a function of its own.
WellFormedPrefixFunction Avx2WellFormedPrefix(bool big5) {
  return big5 ? &Big5WellFormedPrefix<Avx2> : &Avx2Utf8WellFormedPrefix;
}

}  // namespace addrconv::internal

#else  // Other processors: never asked for, since no vector path is supported there.

#include "single_scan_vector.h"

namespace addrconv::internal {
VectorScanFunction Avx2ScanFor(bool, bool) { return nullptr; }
WellFormedPrefixFunction Avx2WellFormedPrefix(bool) { return nullptr; }
}  // namespace addrconv::internal

#endif
