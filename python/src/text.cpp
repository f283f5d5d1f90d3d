#include "text.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "addrconv/encoding.h"

namespace addrconv::python {

namespace {

// A single text at least this long is converted with the GIL released.
constexpr std::size_t kReleaseGilBytes = std::size_t{1} << 16;

template <typename Char>
char* EncodeUtf8(const Char* chars, Py_ssize_t length, char* out, Py_ssize_t& surrogate) {
  for (Py_ssize_t i = 0; i < length; ++i) {
    const Py_UCS4 c = chars[i];
    if (c < 0x80) {
      *out++ = static_cast<char>(c);
    } else if (c < 0x800) {
      *out++ = static_cast<char>(0xC0 | (c >> 6));
      *out++ = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      if (c >= 0xD800 && c <= 0xDFFF) {
        surrogate = i;
        return out;
      }
      *out++ = static_cast<char>(0xE0 | (c >> 12));
      *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *out++ = static_cast<char>(0x80 | (c & 0x3F));
    } else {
      *out++ = static_cast<char>(0xF0 | (c >> 18));
      *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *out++ = static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

#if defined(__x86_64__) || defined(__i386__)
// Whether the processor has SSSE3's byte shuffle, which the encoding and
// decoding of mixed ASCII and CJK text below is built on.
bool HasByteShuffles() {
  static const bool has = __builtin_cpu_supports("ssse3");
  return has;
}

// Each of four characters of one or three bytes in its 32-bit lane, its
// bytes lowest first: which lanes hold ASCII (bit k: lane k), as a byte
// shuffle that closes them up, and how many bytes they make.
struct Closing {
  std::uint8_t shuffle[16];
  std::uint8_t bytes;
};
constexpr std::array<Closing, 16> kClosings = [] {
  std::array<Closing, 16> closings{};
  for (unsigned ascii = 0; ascii < 16; ++ascii) {
    Closing& closing = closings[ascii];
    for (std::uint8_t& index : closing.shuffle) index = 0x80;
    unsigned at = 0;
    for (unsigned lane = 0; lane < 4; ++lane) {
      const unsigned length = (ascii >> lane & 1) != 0 ? 1 : 3;
      for (unsigned b = 0; b < length; ++b) {
        closing.shuffle[at++] = static_cast<std::uint8_t>(4 * lane + b);
      }
    }
    closing.bytes = static_cast<std::uint8_t>(at);
  }
  return closings;
}();

// Eight characters at `chars` encoded at `out`, which moves past them, if
// each is ASCII or of three UTF-8 bytes (no surrogate); false, writing
// nothing, otherwise. Writes up to 28 bytes past the end.
__attribute__((target("ssse3"))) inline bool EncodeEight(const Py_UCS2* chars, char*& out) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chars));
  const __m128i ascii = _mm_cmpeq_epi16(
      _mm_and_si128(v, _mm_set1_epi16(static_cast<short>(0xFF80))), _mm_setzero_si128());
  const __m128i top = _mm_and_si128(v, _mm_set1_epi16(static_cast<short>(0xF800)));
  const __m128i other =
      _mm_or_si128(_mm_andnot_si128(ascii, _mm_cmpeq_epi16(top, _mm_setzero_si128())),
                   _mm_cmpeq_epi16(top, _mm_set1_epi16(static_cast<short>(0xD800))));
  if (_mm_movemask_epi8(other) != 0) return false;
  const __m128i low6 = _mm_set1_epi16(0x3F);
  const __m128i lead = _mm_or_si128(_mm_srli_epi16(v, 12), _mm_set1_epi16(0xE0));
  const __m128i first = _mm_or_si128(_mm_and_si128(ascii, v), _mm_andnot_si128(ascii, lead));
  const __m128i middle =
      _mm_or_si128(_mm_and_si128(_mm_srli_epi16(v, 6), low6), _mm_set1_epi16(0x80));
  const __m128i last = _mm_or_si128(_mm_and_si128(v, low6), _mm_set1_epi16(0x80));
  const __m128i first_two = _mm_or_si128(first, _mm_slli_epi16(middle, 8));
  const auto lanes = static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(ascii, ascii)));
  const Closing& low = kClosings[lanes & 15];
  const Closing& high = kClosings[lanes >> 4 & 15];
  _mm_storeu_si128(
      reinterpret_cast<__m128i*>(out),
      _mm_shuffle_epi8(_mm_unpacklo_epi16(first_two, last),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(low.shuffle))));
  out += low.bytes;
  _mm_storeu_si128(
      reinterpret_cast<__m128i*>(out),
      _mm_shuffle_epi8(_mm_unpackhi_epi16(first_two, last),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(high.shuffle))));
  out += high.bytes;
  return true;
}

// The UTF-8 of a two-byte str. Addresses are characters of three UTF-8
// bytes with ASCII digits and spaces between them, too short a run of
// either to pay for a loop of its own: eight characters of either kind at
// a time are encoded in a few vector instructions, anything else one by
// one. The last few are encoded from a copy padded with zeros.
__attribute__((target("ssse3"))) char* EncodeUcs2Shuffled(const Py_UCS2* chars, Py_ssize_t length,
                                                          char* out, Py_ssize_t& surrogate) {
  Py_ssize_t i = 0;
  for (; length - i >= 8; i += 8) {
    if (EncodeEight(chars + i, out)) continue;
    out = EncodeUtf8(chars + i, 8, out, surrogate);
    if (surrogate >= 0) {
      surrogate += i;
      return out;
    }
  }
  if (i == length) return out;
  Py_UCS2 padded[8] = {};
  const Py_ssize_t rest = length - i;
  std::memcpy(padded, chars + i, static_cast<std::size_t>(rest) * sizeof padded[0]);
  if (EncodeEight(padded, out)) return out - (8 - rest);  // a byte for each zero
  out = EncodeUtf8(chars + i, rest, out, surrogate);
  if (surrogate >= 0) surrogate += i;
  return out;
}
#endif

char* EncodeUcs2(const Py_UCS2* chars, Py_ssize_t length, char* out, Py_ssize_t& surrogate) {
#if defined(__x86_64__) || defined(__i386__)
  if (HasByteShuffles()) return EncodeUcs2Shuffled(chars, length, out, surrogate);
#endif
  return EncodeUtf8(chars, length, out, surrogate);
}

// Appends the UTF-8 form of the str `str` to `out`.
void AppendUtf8(PyObject* str, std::string& out, Py_ssize_t position) {
  const Py_ssize_t surrogate = EncodeStr(str, out);
  if (surrogate >= 0) RaiseSurrogate(str, surrogate, position);
}

}  // namespace

Encoding EngineEncoding(TextKind kind) {
  return kind == TextKind::kBig5Bytes ? Encoding::kBig5 : Encoding::kUtf8;
}

const char* EncodingName(TextKind kind) { return kind == TextKind::kBig5Bytes ? "big5" : "utf-8"; }

const char* TypeName(PyObject* object) { return Py_TYPE(object)->tp_name; }

bool IsInteger(PyObject* object) {
  return PyIndex_Check(object) && !PyBool_Check(object) &&
         std::string_view(TypeName(object)) != "numpy.bool_";
}

[[noreturn]] void Raise(PyObject* type, const std::string& message) {
  PyErr_SetString(type, message.c_str());
  throw py::error_already_set();
}

[[noreturn]] void RaiseAt(PyObject* type, const std::string& message, Py_ssize_t position) {
  py::object error =
      py::reinterpret_steal<py::object>(PyObject_CallFunction(type, "s", message.c_str()));
  if (!error) throw py::error_already_set();
  error.attr("position") = position;
  PyErr_SetObject(type, error.ptr());
  throw py::error_already_set();
}

std::string ItemPrefix(Py_ssize_t position) {
  return position < 0 ? std::string() : "item " + std::to_string(position) + ": ";
}

TextKind ParseEncoding(py::handle encoding) {
  if (encoding.is_none()) return TextKind::kStr;
  PyObject* name = encoding.ptr();
  if (!PyUnicode_Check(name)) {
    Raise(PyExc_TypeError,
          std::string("encoding must be 'utf-8', 'big5' or None, not ") + TypeName(name));
  }
  // The common spellings without a trip through the codec registry, which
  // otherwise settles aliases ("UTF8", "cp950") and raises LookupError for
  // names it does not know.
  if (PyUnicode_CompareWithASCIIString(name, "utf-8") == 0) return TextKind::kUtf8Bytes;
  if (PyUnicode_CompareWithASCIIString(name, "big5") == 0) return TextKind::kBig5Bytes;
  const std::string canonical =
      py::module_::import("codecs").attr("lookup")(encoding).attr("name").cast<std::string>();
  if (canonical == "utf-8") return TextKind::kUtf8Bytes;
  // The engine's Big5 is code page 950's, which Python spells either way.
  if (canonical == "big5" || canonical == "cp950") return TextKind::kBig5Bytes;
  Raise(PyExc_LookupError, "addrconv converts text in 'utf-8' or 'big5', not '" + canonical + "'");
}

std::size_t Utf8Bound(PyObject* str) {
  const auto length = static_cast<std::size_t>(PyUnicode_GET_LENGTH(str));
  if (PyUnicode_IS_ASCII(str)) return length;
  const int kind = PyUnicode_KIND(str);
  return length * (kind == PyUnicode_1BYTE_KIND ? 2 : kind == PyUnicode_2BYTE_KIND ? 3 : 4);
}

char* EncodeStrTo(PyObject* str, char* out, Py_ssize_t& surrogate) {
  const Py_ssize_t length = PyUnicode_GET_LENGTH(str);
  const void* data = PyUnicode_DATA(str);
  if (PyUnicode_IS_ASCII(str)) {
    std::memcpy(out, data, static_cast<std::size_t>(length));
    return out + length;
  }
  switch (PyUnicode_KIND(str)) {
    case PyUnicode_1BYTE_KIND:
      return EncodeUtf8(static_cast<const Py_UCS1*>(data), length, out, surrogate);
    case PyUnicode_2BYTE_KIND:
      return EncodeUcs2(static_cast<const Py_UCS2*>(data), length, out, surrogate);
    default:
      return EncodeUtf8(static_cast<const Py_UCS4*>(data), length, out, surrogate);
  }
}

Py_ssize_t EncodeStr(PyObject* str, std::string& out) {
  const std::size_t start = out.size();
  out.resize(start + Utf8Bound(str) + kUtf8Slack);
  Py_ssize_t surrogate = -1;
  char* end = EncodeStrTo(str, out.data() + start, surrogate);
  out.resize(surrogate >= 0 ? start : static_cast<std::size_t>(end - out.data()));
  return surrogate;
}

[[noreturn]] void RaiseSurrogate(PyObject* str, Py_ssize_t index, Py_ssize_t position) {
  const std::string reason = position < 0
                                 ? std::string("surrogates not allowed")
                                 : "surrogates not allowed (item " + std::to_string(position) + ")";
  py::object error = py::reinterpret_steal<py::object>(PyObject_CallFunction(
      PyExc_UnicodeEncodeError, "sOnns", "utf-8", str, index, index + 1, reason.c_str()));
  if (!error) throw py::error_already_set();
  if (position >= 0) error.attr("position") = position;
  PyErr_SetObject(PyExc_UnicodeEncodeError, error.ptr());
  throw py::error_already_set();
}

[[noreturn]] void RaiseWrongType(TextKind kind, PyObject* item, Py_ssize_t position) {
  const std::string got = TypeName(item);
  std::string message = ItemPrefix(position);
  if (kind == TextKind::kStr) {
    message += "expected str, got " + got;
    if (PyBytes_Check(item) || PyByteArray_Check(item)) {
      message += "; give encoding='utf-8' or encoding='big5' to convert bytes";
    }
  } else {
    message += std::string("expected bytes in ") + EncodingName(kind) + ", got " + got;
    if (PyUnicode_Check(item)) message += "; leave encoding=None to convert str";
  }
  if (position < 0) Raise(PyExc_TypeError, message);
  RaiseAt(PyExc_TypeError, message, position);
}

void AppendText(TextKind kind, PyObject* item, std::string& out, Py_ssize_t position) {
  if (kind == TextKind::kStr) {
    if (!PyUnicode_Check(item)) RaiseWrongType(kind, item, position);
    if (PyUnicode_READY(item) < 0) throw py::error_already_set();
    AppendUtf8(item, out, position);
  } else if (PyBytes_Check(item)) {
    out.append(PyBytes_AS_STRING(item), static_cast<std::size_t>(PyBytes_GET_SIZE(item)));
  } else if (PyByteArray_Check(item)) {
    out.append(PyByteArray_AS_STRING(item), static_cast<std::size_t>(PyByteArray_GET_SIZE(item)));
  } else {
    RaiseWrongType(kind, item, position);
  }
}

PyObject* NewText(TextKind kind, std::string_view bytes) {
  const auto size = static_cast<Py_ssize_t>(bytes.size());
  return kind == TextKind::kStr ? PyUnicode_DecodeUTF8(bytes.data(), size, nullptr)
                                : PyBytes_FromStringAndSize(bytes.data(), size);
}

py::object Steal(PyObject* object) {
  if (object == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(object);
}

py::object ConvertOne(const Converter& converter, TextKind kind, py::handle text) {
  PyObject* item = text.ptr();
  std::string scratch;
  std::string_view bytes;
  // bytes, and str that are ASCII, are read in place: immutable, and kept
  // alive by the caller's reference for the whole call.
  if (kind != TextKind::kStr && PyBytes_Check(item)) {
    bytes =
        std::string_view(PyBytes_AS_STRING(item), static_cast<std::size_t>(PyBytes_GET_SIZE(item)));
  } else if (kind == TextKind::kStr && PyUnicode_Check(item) && PyUnicode_IS_READY(item) &&
             PyUnicode_IS_ASCII(item)) {
    bytes = std::string_view(static_cast<const char*>(PyUnicode_DATA(item)),
                             static_cast<std::size_t>(PyUnicode_GET_LENGTH(item)));
  } else {
    AppendText(kind, item, scratch, -1);
    bytes = scratch;
  }
  std::string out;
  if (bytes.size() >= kReleaseGilBytes) {
    py::gil_scoped_release released;
    converter.ConvertAppend(bytes, out);
  } else {
    converter.ConvertAppend(bytes, out);
  }
  return Steal(NewText(kind, out));
}

namespace {

// Character by character, with up to four characters of three bytes at a
// time: any well-formed UTF-8, and the judge of what is not.
std::optional<Py_UCS4> DecodeEach(std::string_view text, Py_UCS4* out, std::size_t& written) {
  Py_UCS4* o = out;
  Py_UCS4 largest = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* const end = p + text.size();
  using addrconv::IsUtf8ContinuationByte;
#if defined(__SSE2__)
  __m128i wide_largest = _mm_setzero_si128();
#endif
  while (p < end) {
#if defined(__SSE2__)
    // Up to four characters of three bytes at once, as many as have that
    // form and lie wholly in the text: the common run of CJK characters.
    if ((*p & 0xF0) == 0xE0 && end - p >= 3) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i lanes = _mm_unpacklo_epi64(
          _mm_unpacklo_epi32(x, _mm_srli_si128(x, 3)),
          _mm_unpacklo_epi32(_mm_srli_si128(x, 6), _mm_srli_si128(x, 9)));
      const __m128i shaped = _mm_cmpeq_epi32(_mm_and_si128(lanes, _mm_set1_epi32(0xC0C0F0)),
                                             _mm_set1_epi32(0x8080E0));
      const __m128i c = _mm_or_si128(
          _mm_or_si128(_mm_slli_epi32(_mm_and_si128(lanes, _mm_set1_epi32(0x0F)), 12),
                       _mm_srli_epi32(_mm_and_si128(lanes, _mm_set1_epi32(0x3F00)), 2)),
          _mm_srli_epi32(_mm_and_si128(lanes, _mm_set1_epi32(0x3F0000)), 16));
      // Overlong forms (below U+0800) and surrogates are malformed.
      const __m128i top = _mm_and_si128(c, _mm_set1_epi32(0xF800));
      const __m128i malformed = _mm_or_si128(_mm_cmpeq_epi32(top, _mm_setzero_si128()),
                                             _mm_cmpeq_epi32(top, _mm_set1_epi32(0xD800)));
      const auto inside = std::min<std::ptrdiff_t>(4, (end - p) / 3);
      const unsigned good =
          static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(_mm_andnot_si128(malformed, shaped)))) &
          ((1u << inside) - 1);
      const auto taken = static_cast<unsigned>(__builtin_ctz(~good));
      if (taken > 0) {
        // All four lanes are stored; those past `taken` are overwritten
        // next or lie in the slack. Their values are below U+10000, and a
        // text with a character of three bytes is two-byte wide at least,
        // so they cannot widen the largest code point's width.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), c);
        wide_largest = _mm_or_si128(wide_largest, c);
        o += taken;
        p += 3 * taken;
        continue;
      }
    }
#endif
    const Py_UCS4 lead = *p;
    Py_UCS4 c;
    if (lead < 0x80) {
      c = lead;
      p += 1;
    } else if (lead >= 0xC2 && lead < 0xE0 && end - p >= 2 && IsUtf8ContinuationByte(p[1])) {
      c = ((lead & 0x1F) << 6) | (p[1] & 0x3F);
      p += 2;
    } else if (lead >= 0xE0 && lead < 0xF0 && end - p >= 3 && IsUtf8ContinuationByte(p[1]) &&
               IsUtf8ContinuationByte(p[2])) {
      c = addrconv::Utf8Index3(p);
      if (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF)) break;  // overlong, surrogate
      p += 3;
    } else if (lead >= 0xF0 && lead < 0xF5 && end - p >= 4 && IsUtf8ContinuationByte(p[1]) &&
               IsUtf8ContinuationByte(p[2]) && IsUtf8ContinuationByte(p[3])) {
      c = ((lead & 0x07) << 18) | ((p[1] & 0x3F) << 12) | ((p[2] & 0x3F) << 6) | (p[3] & 0x3F);
      if (c < 0x10000 || c > 0x10FFFF) break;
      p += 4;
    } else {
      break;
    }
    largest = std::max(largest, c);
    *o++ = c;
  }
  if (p != end) return std::nullopt;
#if defined(__SSE2__)
  alignas(16) std::uint32_t lanes[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), wide_largest);
  // An OR of code points has the width of the largest of them.
  largest = std::max<Py_UCS4>(largest, lanes[0] | lanes[1] | lanes[2] | lanes[3]);
#endif
  written = static_cast<std::size_t>(o - out);
  return largest;
}

#if defined(__x86_64__) || defined(__i386__)
// Results are ASCII digits and letters between characters of three bytes
// (台北市4維區6合里23鄰), and the characters are too short to make either
// kind's loop pay: a branch on each character's length is a guess that
// fails every few characters. So groups of up to four characters of one or
// three bytes are taken at once, by one byte shuffle each, looked up by
// which of the next 12 bytes begin a character (bit i: byte i is no
// continuation byte). Each puts its characters' bytes in 32-bit lanes,
// lowest first.
struct CharacterGroup {
  std::uint8_t shuffle[16];
  std::uint8_t bytes;       // how many bytes the group takes
  std::uint8_t characters;  // how many characters (0: none of those lengths)
};
struct CharacterGroups {
  CharacterGroup of[4096];
};
constexpr CharacterGroups kCharacterGroups = [] {
  CharacterGroups groups{};
  for (unsigned starts = 0; starts < 4096; ++starts) {
    CharacterGroup& group = groups.of[starts];
    for (std::uint8_t& index : group.shuffle) index = 0x80;  // a zero byte
    unsigned at = 0;
    unsigned count = 0;
    while (count < 4 && at < 12 && (starts >> at & 1) != 0) {
      unsigned next = at + 1;
      while (next < 12 && (starts >> next & 1) == 0) ++next;
      // One at the end of the window may be longer than it looks; the
      // next group then begins with a continuation byte and finds it.
      if (next - at != 1 && next - at != 3) break;
      for (unsigned b = at; b < next; ++b) {
        group.shuffle[4 * count + b - at] = static_cast<std::uint8_t>(b);
      }
      ++count;
      at = next;
    }
    group.bytes = static_cast<std::uint8_t>(at);
    group.characters = static_cast<std::uint8_t>(count);
  }
  return groups;
}();

// DecodeCodePoints for text of characters of one and three bytes, nullopt
// for any other (which DecodeEach then decodes or rejects). Reads up to 63
// bytes past the position it is at, and writes up to 15 code points past
// the last.
__attribute__((target("ssse3"))) std::optional<Py_UCS4> DecodeGroups(std::string_view text,
                                                                     Py_UCS4* out,
                                                                     std::size_t& written) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* const end = p + text.size();
  Py_UCS4* o = out;
  const __m128i iota = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  // 16 bytes from q, those past the end of the text made zeros: characters
  // of one byte, which are taken back at the end.
  const auto load = [&](const unsigned char* q) {
    const auto inside = static_cast<char>(std::clamp<std::ptrdiff_t>(end - q, 0, 16));
    return _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q)),
                         _mm_cmplt_epi8(iota, _mm_set1_epi8(inside)));
  };
  __m128i malformed = _mm_setzero_si128();
  __m128i widest = _mm_setzero_si128();
  while (p < end) {
    // Where the characters of the next 64 bytes begin, found before the
    // groups, so that each group waits only for the lookup of the one
    // before it. Bytes 0x80-0xBF, below 0xC0 as signed bytes, continue one.
    std::uint64_t starts = 0;
    for (int k = 0; k < 4; ++k) {
      const auto continues = static_cast<unsigned>(_mm_movemask_epi8(
          _mm_cmplt_epi8(load(p + 16 * k), _mm_set1_epi8(static_cast<char>(0xC0)))));
      starts |= std::uint64_t{~continues & 0xFFFF} << (16 * k);
    }
    // Each group needs 12 bits of `starts`.
    const auto window = static_cast<std::size_t>(std::min<std::ptrdiff_t>(end - p, 64 - 12));
    std::size_t at = 0;
    while (at < window) {
      const CharacterGroup& group = kCharacterGroups.of[starts >> at & 0xFFF];
      if (group.characters == 0) return std::nullopt;
      const __m128i lanes = _mm_shuffle_epi8(
          load(p + at), _mm_loadu_si128(reinterpret_cast<const __m128i*>(group.shuffle)));
      const __m128i three = _mm_cmpgt_epi32(lanes, _mm_set1_epi32(0xFF));
      const __m128i c3 = _mm_or_si128(
          _mm_or_si128(_mm_slli_epi32(_mm_and_si128(lanes, _mm_set1_epi32(0x0F)), 12),
                       _mm_srli_epi32(_mm_and_si128(lanes, _mm_set1_epi32(0x3F00)), 2)),
          _mm_srli_epi32(_mm_and_si128(lanes, _mm_set1_epi32(0x3F0000)), 16));
      // One byte must be ASCII; three need a lead E0-EF and may be neither
      // an overlong form nor a surrogate.
      const __m128i lead =
          _mm_cmpeq_epi32(_mm_and_si128(lanes, _mm_set1_epi32(0xF0)), _mm_set1_epi32(0xE0));
      const __m128i top = _mm_and_si128(c3, _mm_set1_epi32(0xF800));
      const __m128i bad_three =
          _mm_or_si128(_mm_xor_si128(lead, _mm_set1_epi32(-1)),
                       _mm_or_si128(_mm_cmpeq_epi32(top, _mm_setzero_si128()),
                                    _mm_cmpeq_epi32(top, _mm_set1_epi32(0xD800))));
      const __m128i bad_one = _mm_cmpgt_epi32(lanes, _mm_set1_epi32(0x7F));
      malformed = _mm_or_si128(malformed, _mm_or_si128(_mm_and_si128(three, bad_three),
                                                       _mm_andnot_si128(three, bad_one)));
      const __m128i c = _mm_or_si128(_mm_and_si128(three, c3), _mm_andnot_si128(three, lanes));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o), c);
      widest = _mm_or_si128(widest, c);
      o += group.characters;
      at += group.bytes;
    }
    p += at;
  }
  if (_mm_movemask_epi8(malformed) != 0) return std::nullopt;
  o -= p - end;  // the zeros past the end
  written = static_cast<std::size_t>(o - out);
  alignas(16) std::uint32_t lanes[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), widest);
  // An OR of code points has the width of the largest of them.
  return lanes[0] | lanes[1] | lanes[2] | lanes[3];
}
#endif

}  // namespace

std::optional<Py_UCS4> DecodeCodePoints(std::string_view text, Py_UCS4* out, std::size_t& written) {
#if defined(__x86_64__) || defined(__i386__)
  if (HasByteShuffles()) {
    if (const std::optional<Py_UCS4> largest = DecodeGroups(text, out, written)) return largest;
  }
#endif
  return DecodeEach(text, out, written);
}

}  // namespace addrconv::python
