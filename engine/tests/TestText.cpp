/*
 * Converts test strings through iconv, opening one descriptor per call and sharing no state. Most
 * helpers go through a routine that aborts on failure, while TryToBig5 calls the inner one
 * directly and gets nullopt instead. Spell converts for Big5 and otherwise copies.
 */
#include "TestText.h"

#include <iconv.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace addrconv::testing {
namespace {

std::optional<std::string> TryIconv(const char* to, const char* from, std::string_view text) {
  iconv_t cd = iconv_open(to, from);
  // A charset pair iconv does not know aborts even here, so nullopt means only that the text did
  // not convert.
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    std::perror("iconv_open");
    std::abort();
  }
  std::string in(text);
  // The extra four bytes keep the buffer non-empty for empty input.
  std::string out(in.size() * 4 + 4, '\0');
  char* in_ptr = in.data();
  char* out_ptr = out.data();
  std::size_t in_left = in.size();
  std::size_t out_left = out.size();
  const bool failed =
      iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left) == static_cast<std::size_t>(-1);
  iconv_close(cd);
  if (failed) return std::nullopt;
  // iconv lowers out_left by what it wrote: "a" to UTF-16LE starts with 8 bytes of room, leaves 6
  // and keeps 2.
  out.resize(out.size() - out_left);
  return out;
}

std::string Iconv(const char* to, const char* from, std::string_view text) {
  std::optional<std::string> out = TryIconv(to, from, text);
  if (!out) {
    std::fprintf(stderr, "iconv %s -> %s failed on \"%.*s\" (errno %d)\n", from, to,
                 static_cast<int>(text.size()), text.data(), errno);
    std::abort();
  }
  return *std::move(out);
}

}  // namespace

std::string ToBig5(std::string_view utf8) { return Iconv("CP950", "UTF-8", utf8); }
std::string FromBig5(std::string_view big5) { return Iconv("UTF-8", "CP950", big5); }
std::string ToUtf16(std::string_view utf8, bool big) {
  return Iconv(big ? "UTF-16BE" : "UTF-16LE", "UTF-8", utf8);
}

std::optional<std::string> TryToBig5(std::string_view utf8) {
  return TryIconv("CP950", "UTF-8", utf8);
}

std::string Spell(Encoding encoding, std::string_view utf8) {
  return encoding == Encoding::kBig5 ? ToBig5(utf8) : std::string(utf8);
}

std::vector<std::string> Spell(Encoding encoding, const std::vector<std::string>& utf8) {
  std::vector<std::string> spelled;
  for (const std::string& text : utf8) spelled.push_back(Spell(encoding, text));
  return spelled;
}

}  // namespace addrconv::testing
