// Text helpers for tests: Big5 (and UTF-16) spellings made by the system's
// own converter, so that a test never depends on hand-typed bytes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "addrconv/encoding.h"

namespace addrconv::testing {

// `utf8` in CP950 through iconv; aborts the test program if iconv cannot.
std::string ToBig5(std::string_view utf8);
std::string FromBig5(std::string_view big5);
// `utf8` in CP950, or nullopt when it holds a character CP950 has no form for.
std::optional<std::string> TryToBig5(std::string_view utf8);

// `utf8` in UTF-16, little-endian unless `big`, without a byte-order mark.
std::string ToUtf16(std::string_view utf8, bool big = false);

// `utf8` spelled in `encoding` (Big5 through ToBig5, anything else unchanged).
std::string Spell(Encoding encoding, std::string_view utf8);
std::vector<std::string> Spell(Encoding encoding, const std::vector<std::string>& utf8);

}  // namespace addrconv::testing
