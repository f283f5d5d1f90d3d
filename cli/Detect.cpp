#include "Detect.h"

#include <cstdio>
#include <optional>

namespace addrconv::cli {
namespace {

// `bytes` without a character that their end may have cut: up to the last
// ASCII byte, which ends a character in both encodings (a Big5 trail byte
// may be ASCII, and then ends its character too). With no ASCII byte in
// them, the last three bytes are left out, enough for any cut character.
std::string_view Complete(std::string_view bytes) {
  for (std::size_t i = bytes.size(); i > 0; --i) {
    if (static_cast<unsigned char>(bytes[i - 1]) < 0x80) return bytes.substr(0, i);
  }
  return bytes.substr(0, bytes.size() > 3 ? bytes.size() - 3 : 0);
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
  std::string_view text = start.substr(0, kDetectBytes);
  if (!whole || text.size() < start.size()) text = Complete(text);
  const std::optional<std::size_t> not_utf8 = FindMalformed(Encoding::kUtf8, text);
  if (!not_utf8) {
    d.ascii = true;
    for (const char c : text) d.ascii = d.ascii && static_cast<unsigned char>(c) < 0x80;
    return d;
  }
  const std::optional<std::size_t> not_big5 = FindMalformed(Encoding::kBig5, text);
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
