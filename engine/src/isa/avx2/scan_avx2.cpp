// The single scan with AVX2 (the wrapper in avx2.h): the general scan, and
// the built-in tables' hashed scan.
#if defined(__x86_64__)

#include "isa/avx2/avx2.h"
#include "isa/generic/hashed.h"
#include "isa/generic/scan_kernel.h"
#include "isa/program.h"
#include "isa/vector.h"

namespace addrconv::internal {
namespace {

// The built-in tables' scan, on the plan of the AVX-512 one
// (isa/generic/hashed.h): the 16-bit keys are hashed to their slots in
// 16-bit lanes, and each slot's bytes are then looked up per position with
// byte shuffles, four 16-byte rows for 64 slots.
struct HashedBytes {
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

template <bool kBig5>
__attribute__((target("bmi2"))) std::size_t HashedScan(const VectorProgram&,
                                                       const unsigned char* text, std::size_t size,
                                                       std::size_t pos, char*& out) {
  constexpr unsigned kL = kBig5 ? 2 : 3;
  constexpr const HashedTables& tables = kBig5 ? kHashedBig5 : kHashedUtf8;
  constexpr const HashedBytes& bytes = kBig5 ? kHashedBytesBig5 : kHashedBytesUtf8;
  if (size - pos < 64 + kL) return pos;
  const HashedSet<kBig5> classes(bytes.key_low, bytes.key_high, bytes.lead, bytes.cls,
                                 tables.multiplier);
  const __m256i replacement =
      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(tables.replacement));

  // The class bytes of 32 positions, and what the character starts need:
  // Big5 lead and trail bytes, or UTF-8 three-byte shapes.
  struct Half {
    __m256i v0, cls;
    std::uint32_t lead_or_three, trail;
  };
  // Both halves of a window classified together, so that their lookups
  // share the loads of the tables' rows.
  struct Halves {
    Half low, high;
  };
  const auto classify = [&](const unsigned char* p) {
    __m256i loads[2][3];
    for (int h = 0; h < 2; ++h) {
      const unsigned char* q = p + 32 * h;
      loads[h][0] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
      loads[h][1] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 1));
      loads[h][2] = loads[h][1];
      if constexpr (!kBig5)
        loads[h][2] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 2));
    }
    __m256i cls[2];
    classes.ValuesAt(loads, cls);
    Half half[2];
    for (int h = 0; h < 2; ++h) {
      const __m256i a0 = loads[h][0], a1 = loads[h][1], a2 = loads[h][2];
      half[h].v0 = a0;
      half[h].cls = cls[h];
      if constexpr (kBig5) {
        half[h].lead_or_three =
            static_cast<std::uint32_t>(_mm256_movemask_epi8(Avx2::InRange(a0, 0x81, 0xFE)));
        half[h].trail = static_cast<std::uint32_t>(_mm256_movemask_epi8(Avx2::Trail(a0)));
      } else {
        half[h].lead_or_three = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_and_si256(
            Avx2::Masked(a0, 0xF0, 0xE0),
            _mm256_and_si256(Avx2::Masked(a1, 0xC0, 0x80), Avx2::Masked(a2, 0xC0, 0x80)))));
        half[h].trail = 0;
      }
    }
    return Halves{half[0], half[1]};
  };
  const auto join = [](std::uint32_t low, std::uint32_t high) {
    return std::uint64_t{low} | std::uint64_t{high} << 32;
  };
  const auto flag = [](__m256i cls, int shift) {
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_slli_epi16(cls, shift)));
  };

  // One window at p: its masks, what it writes and how far it moves on.
  const auto window = [&](auto last, const unsigned char* p, HashedCarry& carry, char* o)
      __attribute__((target("bmi2"))) {
    const Halves both = classify(p);
    const Half& low = both.low;
    const Half& high = both.high;
    HashedMasks masks;
    masks.guard = join(flag(low.cls, 0), flag(high.cls, 0));
    masks.first = join(flag(low.cls, 1), flag(high.cls, 1));
    masks.second = join(flag(low.cls, 2), flag(high.cls, 2));
    masks.convert = join(flag(low.cls, 3), flag(high.cls, 3));
    if constexpr (kBig5) {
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
    const HashedStep decided = DecideHashed<kL, decltype(last)::value>(masks, carry);
    alignas(32) unsigned char result[64];
    const auto replace = [&](const Half& half, std::uint32_t where) {
      return _mm256_blendv_epi8(half.v0, _mm256_shuffle_epi8(replacement, half.cls),
                                Avx2::Bytes(where));
    };
    _mm256_store_si256(reinterpret_cast<__m256i*>(result),
                       replace(low, static_cast<std::uint32_t>(decided.replaced)));
    _mm256_store_si256(reinterpret_cast<__m256i*>(result + 32),
                       replace(high, static_cast<std::uint32_t>(decided.replaced >> 32)));
    asm("" : "+m"(result));
    return WindowEnd{GatherKept(o, result, decided.keep), decided.step};
  };
  return RunHashedWindows<kL>(window, text, size, pos, out);
}

}  // namespace

VectorScanFunction Avx2ScanFor(bool big5, ScanKernel kernel) {
  if (kernel == ScanKernel::kHashed) return big5 ? &HashedScan<true> : &HashedScan<false>;
  return ScanFor<Avx2>(big5, kernel == ScanKernel::kBuiltIn);
}

}  // namespace addrconv::internal

#endif
