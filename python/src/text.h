// Texts across the border: what kind of text a converter takes, Python text
// turned into the engine's bytes and back, the errors raised for a text
// that cannot cross, and the conversion of one text.
#pragma once

#include <Python.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "addrconv/converter.h"
#include "addrconv/encoding.h"

namespace addrconv::python {

namespace py = pybind11;

// What a converter's texts are: str (the engine sees its UTF-8 form), or
// bytes in one of the engine's encodings.
enum class TextKind { kStr, kUtf8Bytes, kBig5Bytes };

Encoding EngineEncoding(TextKind kind);
// "utf-8" or "big5": the name a bytes converter shows.
const char* EncodingName(TextKind kind);
const char* TypeName(PyObject* object);
// Whether `object` is an integer that stands for an int: an int, or what
// indexes as one (numpy.int64, as a count computed with numpy is); not a
// bool, nor numpy's, which index as 0 or 1.
bool IsInteger(PyObject* object);

// Raises `type(message)` as a C++ exception that pybind11 hands to Python.
[[noreturn]] void Raise(PyObject* type, const std::string& message);
// Raises `type(message)` with the item's index as its `position` attribute,
// so that a caller holding labels (a pandas Series) can name the row.
[[noreturn]] void RaiseAt(PyObject* type, const std::string& message, Py_ssize_t position);
// "item N: ", or nothing for a position below 0 (a single text).
std::string ItemPrefix(Py_ssize_t position);
// Owns a new reference; a null one means a Python error is set, which it raises.
py::object Steal(PyObject* object);

// The kind of text that encoding= asks for: None is str, a name of UTF-8 or
// Big5 (code page 950) bytes; raises TypeError or LookupError otherwise.
TextKind ParseEncoding(py::handle encoding);

// Appends the UTF-8 form of the str `str` to `out`, needing no GIL. Returns
// the index of its first lone surrogate, which UTF-8 cannot hold (`out` is
// then left as it was), or -1.
Py_ssize_t EncodeStr(PyObject* str, std::string& out);
// The most bytes of UTF-8 that `str` takes.
std::size_t Utf8Bound(PyObject* str);
// What EncodeStrTo may write past the UTF-8 it returns.
constexpr std::size_t kUtf8Slack = 32;
// Writes the UTF-8 form of the str `str` at `out`, which has room for
// Utf8Bound(str) + kUtf8Slack bytes, and returns where it ends; needs no
// GIL. At a lone surrogate it stops and sets `surrogate` to its index.
char* EncodeStrTo(PyObject* str, char* out, Py_ssize_t& surrogate);
// Raises UnicodeEncodeError for the lone surrogate at `index` of `str`
// (item `position` of a batch, or -1).
[[noreturn]] void RaiseSurrogate(PyObject* str, Py_ssize_t index, Py_ssize_t position);
// Raises TypeError for an item that is not of the converter's kind.
[[noreturn]] void RaiseWrongType(TextKind kind, PyObject* item, Py_ssize_t position);
// Appends the engine bytes of `item` to `out`; raises for an item of the
// wrong type or a str that UTF-8 cannot hold.
void AppendText(TextKind kind, PyObject* item, std::string& out, Py_ssize_t position);
// A new Python text of the converter's kind holding `bytes` (null with a
// Python error set when that fails).
PyObject* NewText(TextKind kind, std::string_view bytes);

// Writes the code points of the UTF-8 `text` at `out`, which has room for
// text.size() + kCodePointSlack of them, sets `written` to their count and
// returns the largest or another of its width (which is all that
// PyUnicode_New asks of it), or nullopt when `text` is not well-formed
// UTF-8 (which no engine output of well-formed input should be). Reads up
// to kUtf8Padding bytes past the end of `text`, which must be readable.
constexpr std::size_t kCodePointSlack = 16;
constexpr std::size_t kUtf8Padding = 64;
std::optional<Py_UCS4> DecodeCodePoints(std::string_view text, Py_UCS4* out, std::size_t& written);

// CPython keeps a str in the narrowest of its three widths that holds it.
template <typename Char>
void Narrow(const Py_UCS4* chars, std::size_t length, Char* out) {
  for (std::size_t i = 0; i < length; ++i) out[i] = static_cast<Char>(chars[i]);
}

// One text converted by `converter`, which takes texts of `kind`; a long
// text is converted with the GIL released.
py::object ConvertOne(const Converter& converter, TextKind kind, py::handle text);

}  // namespace addrconv::python
