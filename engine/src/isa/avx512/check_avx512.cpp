// The well-formedness checks with AVX-512 (F, BW): UTF-8 by table lookups,
// 64 bytes per lookup, and Big5 64 bytes at a time as the scan reads them.
#if defined(__x86_64__)

#include "isa/avx512/avx512.h"
#include "isa/generic/big5_check_kernel.h"
#include "isa/generic/utf8_check_kernel.h"
#include "isa/vector.h"

namespace addrconv::internal {
namespace {

std::size_t Utf8WellFormedPrefix(const unsigned char* text, std::size_t size) {
  return Utf8TableWellFormedPrefix<Avx512<false>>(text, size);
}

}  // namespace

WellFormedPrefixFunction Avx512WellFormedPrefix(bool big5) {
  return big5 ? &Big5WellFormedPrefix<Avx512<false>> : &Utf8WellFormedPrefix;
}

}  // namespace addrconv::internal

#endif
