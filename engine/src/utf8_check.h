// The UTF-8 well-formedness check by table lookups (utf8_check_kernel.h), one
// entry point per instruction set. Only FindMalformed's dispatcher calls
// them, and only on a processor that has that instruction set.
#pragma once

#include <cstddef>

namespace addrconv::internal {

// A place r where a character begins such that text[0, r) is well formed:
// the end of the text's last whole window when all of it is, and otherwise
// at or before the first malformed byte, so that a scalar check from r finds
// that byte.
std::size_t Avx2Utf8WellFormedPrefix(const unsigned char* text, std::size_t size);
std::size_t Avx512Utf8WellFormedPrefix(const unsigned char* text, std::size_t size);

}  // namespace addrconv::internal
