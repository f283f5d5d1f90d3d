// The single scan's portable scalar form for the built-in tables under
// coReplaceAll, with every character and rule known when compiling: one
// table load per character and no branch that follows the text. It gives the
// bytes of SingleScan's general scan for the same tables, from any start.
#pragma once

#include <cstddef>

#include "addrconv/encoding.h"
#include "addrconv/tables.h"

namespace addrconv::internal {

// Whether `tables` are BuiltInTables(encoding): the same strings in the same
// order.
bool IsBuiltInTables(const ConversionTables& tables, Encoding encoding);

// Bytes that ScanBuiltIn may write past the end of what it returns.
inline constexpr std::size_t kBuiltInScanSlack = 16;

// Writes text[pos, size) converted with the built-in tables of `encoding`
// (kUtf8 or kBig5) under coReplaceAll to `o`, and returns the end of what it
// wrote. `o` needs room for size - pos + kBuiltInScanSlack bytes; no
// replacement is longer than its source, so the output is never longer than
// the text.
char* ScanBuiltIn(Encoding encoding, const unsigned char* text, std::size_t size, std::size_t pos,
                  char* o);

}  // namespace addrconv::internal
