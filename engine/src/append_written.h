// Appending bytes that a scan writes straight into a string, without first
// filling the room with zeros that the scan overwrites anyway, where the
// standard library allows it.
#pragma once

#include <cstddef>
#include <string>

namespace addrconv::internal {

// Gives `write` room for `max` bytes at the end of `out` and keeps what it
// wrote: `write(char* at)` writes from `at` and returns the end of what it
// wrote, at most at + max. The room holds unspecified bytes, not zeros, when
// the library has std::string::resize_and_overwrite.
template <typename Write>
void AppendWritten(std::string& out, std::size_t max, Write write) {
  const std::size_t start = out.size();
#if defined(__cpp_lib_string_resize_and_overwrite)
  out.resize_and_overwrite(start + max, [&](char* data, std::size_t) {
    return static_cast<std::size_t>(write(data + start) - data);
  });
#else
  out.resize(start + max);
  char* const end = write(out.data() + start);
  out.resize(static_cast<std::size_t>(end - out.data()));
#endif
}

}  // namespace addrconv::internal
