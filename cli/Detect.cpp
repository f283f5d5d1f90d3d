#include "Detect.h"

#include <cstdio>
#include <optional>

namespace addrconv::cli {
namespace {

// Whether the first malformed byte of `text`, at `pos`, only begins a
// character that the end of the window cut: the start of a UTF-8 sequence
// or a Big5 lead byte, with nothing after it that the character could not
// hold.
bool CutAtTheEnd(Encoding encoding, std::string_view text, std::size_t pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  const std::size_t rest = text.size() - pos;
  if (encoding == Encoding::kBig5) return rest == 1 && IsBig5LeadByte(lead);
  if (lead < 0xC2 || lead > 0xF4 || Utf8LengthFromLead(lead) <= rest) return false;
  for (std::size_t i = pos + 1; i < text.size(); ++i) {
    if (!IsUtf8ContinuationByte(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

// The first malformed byte of the window `text`, a character cut by its end
// aside when `cut`.
std::optional<std::size_t> FindMalformedIn(Encoding encoding, std::string_view text, bool cut) {
  const std::optional<std::size_t> bad = FindMalformed(encoding, text);
  if (cut && bad && CutAtTheEnd(encoding, text, *bad)) return std::nullopt;
  return bad;
}

std::string Where(std::string_view text, std::size_t pos) {
  char byte[8];
  std::snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned char>(text[pos]));
  return std::string("byte ") + byte + " at offset " + std::to_string(pos);
}

}  // namespace

Detection DetectEncoding(std::string_view start, bool whole) {
  Detection d;
  d.decided = true;
  if (start.starts_with("\xFF\xFE") || start.starts_with("\xFE\xFF")) {
    d.utf16 = start[0] == '\xFF' ? Utf16Order::kLittle : Utf16Order::kBig;
    d.bom = true;
    return d;
  }
  if (start.starts_with("\xEF\xBB\xBF")) {
    d.bom = true;
    return d;
  }
  const std::string_view text = start.substr(0, kDetectBytes);
  const bool cut = !whole || text.size() < start.size();
  const std::optional<std::size_t> not_utf8 = FindMalformedIn(Encoding::kUtf8, text, cut);
  if (!not_utf8) {
    d.ascii = true;
    for (const char c : text) d.ascii = d.ascii && static_cast<unsigned char>(c) < 0x80;
    return d;
  }
  const std::optional<std::size_t> not_big5 = FindMalformedIn(Encoding::kBig5, text, cut);
  if (!not_big5) {
    d.encoding = Encoding::kBig5;
    return d;
  }
  d.decided = false;
  d.reason = "its first " + std::string(text.size() < kDetectBytes ? "bytes" : "64 KiB") +
             " are neither UTF-8 (" + Where(text, *not_utf8) + ") nor Big5 (" +
             Where(text, *not_big5) + ")";
  return d;
}

std::string EncodingName(Encoding encoding, Utf16Order utf16, bool bom) {
  if (utf16 != Utf16Order::kNone) return std::string(Utf16Label(utf16));
  if (encoding == Encoding::kBig5) return "Big5";
  return bom ? "UTF-8 with BOM" : "UTF-8";
}

}  // namespace addrconv::cli
