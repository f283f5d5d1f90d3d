// The well-formedness checks with AVX2: UTF-8 by table lookups, 32 bytes
// per lookup, and Big5 64 bytes at a time as the scan reads them.
#if defined(__x86_64__)

#include "isa/avx2/avx2.h"
#include "isa/generic/big5_check_kernel.h"
#include "isa/generic/utf8_check_kernel.h"
#include "isa/vector.h"

namespace addrconv::internal {
namespace {

std::size_t Utf8WellFormedPrefix(const unsigned char* text, std::size_t size) {
  return Utf8TableWellFormedPrefix<Avx2>(text, size);
}

}  // namespace

WellFormedPrefixFunction Avx2WellFormedPrefix(bool big5) {
  return big5 ? &Big5WellFormedPrefix<Avx2> : &Utf8WellFormedPrefix;
}

}  // namespace addrconv::internal

#endif
