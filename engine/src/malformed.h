// FindMalformed on a chosen path, for tests and benchmarks that compare the
// vector checks with the scalar one.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "addrconv/encoding.h"
#include "isa/dispatch.h"

namespace addrconv::internal {

// FindMalformed(encoding, text) with `path`'s check of whole windows, or the
// scalar check alone when the processor cannot run `path`.
std::optional<std::size_t> FindMalformedOn(ScanPath path, Encoding encoding, std::string_view text);

}  // namespace addrconv::internal
