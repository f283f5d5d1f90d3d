/*
 * Turns a name into one word for a shell that understands $'...' escapes. QuoteName returns a name
 * of plain ASCII and printable UTF-8 unchanged; for others a second pass puts printable runs in
 * single quotes and escapes the remaining bytes between them. Both passes step by the length
 * PrintableUtf8 gives, so an accepted character is never split.
 */
#include "Quote.h"

#include <cstdio>

namespace addrconv::cli {
namespace {

bool PlainAscii(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("-_./,:+=@%").find(static_cast<char>(c)) != std::string_view::npos;
}

// Length of the printable UTF-8 character at the start of `s`, 0 when it is
// none (a control character, a C1 control, or bytes that are not UTF-8).
std::size_t PrintableUtf8(std::string_view s) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(0);
  std::size_t length;
  char32_t code;
  // ASCII gives 0 too, so callers deal with it themselves. 0x80 to 0xBF only continue a character,
  // and 0xC0 and 0xC1 could only start overlong forms, which is why the overlong test below skips
  // length 2.
  if (lead < 0xC2) return 0;
  if (lead < 0xE0) {
    length = 2;
    code = lead & 0x1F;
  } else if (lead < 0xF0) {
    length = 3;
    code = lead & 0x0F;
  } else if (lead < 0xF5) {
    length = 4;
    code = lead & 0x07;
  } else {
    return 0;
  }
  if (s.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E4 B8 AD goes from 0x4 to 0x138 to 0x4E2D.
    code = (code << 6) | (byte(i) & 0x3F);
  }
  const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
  if (overlong || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  if (code < 0xA0) return 0;  // C1 controls
  // Marks that reorder or hide text on a terminal.
  if ((code >= 0x200B && code <= 0x200F) || (code >= 0x202A && code <= 0x202E) ||
      (code >= 0x2066 && code <= 0x2069) || code == 0xFEFF) {
    return 0;
  }
  return length;
}

}  // namespace

std::string QuoteName(std::string_view name) {
  // An empty name is not plain: it must reach the '' at the end, or it would vanish as an
  // argument.
  bool plain = !name.empty();
  for (std::size_t i = 0; i < name.size() && plain;) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (PlainAscii(c)) {
      ++i;
    } else if (const std::size_t n = c >= 0x80 ? PrintableUtf8(name.substr(i)) : 0) {
      i += n;
    } else {
      plain = false;
    }
  }
  if (plain) return std::string(name);

  std::string out;
  bool in_quotes = false;
  const auto open = [&] {
    if (!in_quotes) out += '\'';
    in_quotes = true;
  };
  const auto close = [&] {
    if (in_quotes) out += '\'';
    in_quotes = false;
  };
  for (std::size_t i = 0; i < name.size();) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    std::size_t n = 0;
    if (c >= 0x20 && c < 0x7F) {
      n = 1;
    } else if (c >= 0x80) {
      n = PrintableUtf8(name.substr(i));
    }
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so the run ends first: it's becomes
      // 'it'\''s'.
      close();
      out += "\\'";
      ++i;
    } else if (n > 0) {
      open();
      out.append(name.substr(i, n));
      i += n;
    } else {
      close();
      switch (c) {
        case '\n': out += "$'\\n'"; break;
        case '\t': out += "$'\\t'"; break;
        case '\r': out += "$'\\r'"; break;
        default: {
          char escaped[8];
          // Byte 0x1B becomes $'\033': seven characters, which with the terminating null fill the
          // array exactly.
          std::snprintf(escaped, sizeof escaped, "$'\\%03o'", c);
          out += escaped;
        }
      }
      ++i;
    }
  }
  close();
  if (out.empty()) out = "''";
  return out;
}

}  // namespace addrconv::cli
