// -e auto: which encoding an input is written in, told from its first bytes
// alone, so that the choice is the same whatever the block size, the job
// count or how the bytes arrive.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "Utf16.h"
#include "addrconv/encoding.h"

namespace addrconv::cli {

// How much of an input the choice reads: every block is at least this long,
// and a terminal or a pipe is read until it holds this much or ends.
inline constexpr std::size_t kDetectBytes = std::size_t{64} << 10;

struct Detection {
  bool decided = false;
  Encoding encoding = Encoding::kUtf8;  // what the engine converts
  Utf16Order utf16 = Utf16Order::kNone;
  bool bom = false;    // a byte-order mark says so (UTF-8 or UTF-16)
  bool ascii = false;  // the bytes read hold only ASCII
  // Not decided: why, for a message.
  std::string reason;
};

// Chooses from `start`, the input's first bytes: at least kDetectBytes of
// them unless `whole` (they are all of it). In order:
//   FF FE or FE FF            UTF-16LE or UTF-16BE (a byte-order mark);
//   EF BB BF                  UTF-8 (a byte-order mark);
//   the first kDetectBytes are valid UTF-8 (ASCII alone included): UTF-8;
//   they are valid Big5 (code page 950): Big5;
//   otherwise undecided.
// Valid UTF-8 never starts with FF FE or FE FF (those bytes never occur in
// it), and a text valid in both UTF-8 and Big5 is taken as UTF-8, so a
// valid UTF-8 input is always taken as UTF-8. A character cut by the end of
// the bytes read (not the input's end) does not count against either.
//   DetectEncoding("\xA4\xA4\n", true)   -> Big5  (中, not valid UTF-8)
//   DetectEncoding("caf\xC3\xA9\n", true) -> UTF-8 (café; C3 A9 is Big5 too)
Detection DetectEncoding(std::string_view start, bool whole);

// "UTF-8", "UTF-8 with BOM", "Big5", "UTF-16LE", ...: the encoding chosen
// for an input, for --stats and messages.
std::string EncodingName(Encoding encoding, Utf16Order utf16, bool bom);

}  // namespace addrconv::cli
