// The single scan with AVX-512 (the wrapper in avx512.h): the general scan,
// compacting through 32-bit lanes or with VBMI2, and the built-in tables'
// hashed scan gathering its output with pext.
#if defined(__x86_64__)

#include "isa/avx512/avx512.h"
#include "isa/avx512/hashed_avx512.h"
#include "isa/generic/hashed.h"
#include "isa/generic/scan_kernel.h"
#include "isa/program.h"
#include "isa/vector.h"

namespace addrconv::internal {
namespace {

// The kept bytes gathered eight at a time by pext (isa/generic/hashed.h),
// which runs beside the vector work rather than on the shuffle port that
// the lookups need.
struct GatherCompact {
  __attribute__((target("bmi2"))) static char* Store(char* o, __m512i v, std::uint64_t keep) {
    alignas(64) unsigned char bytes[64];
    _mm512_store_si512(bytes, v);
    asm("" : "+m"(bytes));
    return GatherKept(o, bytes, keep);
  }
};

}  // namespace

VectorScanFunction Avx512ScanFor(bool big5, bool vbmi2, ScanKernel kernel) {
  if (kernel == ScanKernel::kHashed) {
    // The hashed scan with a byte compaction is compiled for VBMI2 in a file
    // of its own, so that the whole kernel can use it.
    if (vbmi2) return Avx512Vbmi2HashedScan(big5);
    return big5 ? &HashedScan<true, GatherCompact> : &HashedScan<false, GatherCompact>;
  }
  const bool built_in = kernel == ScanKernel::kBuiltIn;
  return vbmi2 ? ScanFor<Avx512<true>>(big5, built_in) : ScanFor<Avx512<false>>(big5, built_in);
}

}  // namespace addrconv::internal

#endif
