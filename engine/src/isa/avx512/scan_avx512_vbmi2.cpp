// The built-in tables' hashed scan with AVX-512 and VBMI2, which writes a
// window's kept bytes with one byte compaction. The whole file is compiled
// for VBMI2 so that the compaction inlines into the kernel; it runs only
// where the processor has it.
#if defined(__x86_64__)

#if !defined(__AVX512VBMI2__) || !defined(__BMI2__)
#error "isa/avx512/scan_avx512_vbmi2.cpp is compiled with -mavx512vbmi2 -mbmi2 too"
#endif

#include "isa/avx512/hashed_avx512.h"
#include "isa/vector.h"

namespace addrconv::internal {
namespace {

struct ByteCompact {
  static char* Store(char* o, __m512i v, std::uint64_t keep) {
    _mm512_storeu_si512(o, _mm512_maskz_compress_epi8(keep, v));
    return o + __builtin_popcountll(keep);
  }
};

}  // namespace

VectorScanFunction Avx512Vbmi2HashedScan(bool big5) {
  return big5 ? &HashedScan<true, ByteCompact> : &HashedScan<false, ByteCompact>;
}

}  // namespace addrconv::internal

#endif
