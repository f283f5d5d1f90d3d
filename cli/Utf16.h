// UTF-16 inputs (Excel's "Unicode text"): the engine converts UTF-8, so a
// UTF-16 input is read as UTF-8 and its output written back as UTF-16 in
// the input's byte order. Both ways are lossless: every code point, the
// byte-order mark included, comes back as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Source.h"

namespace addrconv::cli {

enum class Utf16Order : std::uint8_t {
  kNone,    // the input is not UTF-16
  kLittle,  // FF FE
  kBig,     // FE FF
};

// Where UTF-16 stops being valid: a surrogate without its other half, or
// an odd byte at the end.
struct Utf16Error {
  std::size_t offset = 0;  // bytes from the start of what was decoded
  std::uint16_t unit = 0;  // the unpaired surrogate; 0 for an odd length
};

// Appends `units` (code units in `order`) to `out` as UTF-8, up to an
// unpaired surrogate or an odd last byte, and says where that is. A high
// surrogate as the very last unit is unpaired too, so a caller reading in
// pieces keeps it back for the next piece.
std::optional<Utf16Error> Utf16ToUtf8(Utf16Order order, std::string_view units, std::string& out);

// Appends `utf8` to `out` as UTF-16 in `order`. The text is the engine's
// output for UTF-8 decoded from UTF-16, and so is valid UTF-8; a byte that is
// not (which never comes) is written as U+FFFD rather than dropped.
void Utf8ToUtf16(Utf16Order order, std::string_view utf8, std::string& out);

// "UTF-16LE" or "UTF-16BE".
std::string_view Utf16Label(Utf16Order order);

// The bytes of `raw` (UTF-16 in `order`, from its first byte, its
// byte-order mark included) as UTF-8. At an unpaired surrogate, or an odd
// byte at the end, the source ends, with failure() kInputBadUtf16 and
// ErrorText() saying where.
std::unique_ptr<Source> DecodeUtf16(std::unique_ptr<Source> raw, Utf16Order order,
                                    BufferPool& pool);

}  // namespace addrconv::cli
