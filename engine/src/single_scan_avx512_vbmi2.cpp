// The built-in tables' hashed scan with AVX-512 and VBMI2, which writes a
// window's kept bytes with one byte compaction. The whole file is compiled
// for VBMI2 so that the compaction inlines into the kernel; it runs only
// where the processor has it.
#if defined(__x86_64__)

#include "single_scan_hashed_avx512.h"
#include "single_scan_vector.h"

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

#else  // Other processors: never asked for, since no vector path is supported there.

#include "single_scan_vector.h"

namespace addrconv::internal {
VectorScanFunction Avx512Vbmi2HashedScan(bool) { return nullptr; }
}  // namespace addrconv::internal

#endif
