// addrconv._addrconv: the engine for Python. Only the border lives here:
// checking arguments, turning Python text into engine bytes and back, and
// spreading a batch over threads with the GIL released. Every rule of the
// conversion stays in the engine.
#include <pybind11/pybind11.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "addrconv/conversion.h"
#include "addrconv/converter.h"
#include "addrconv/encoding.h"
#include "addrconv/tables.h"

#ifndef ADDRCONV_VERSION
#define ADDRCONV_VERSION "unknown"
#endif

namespace py = pybind11;

namespace {

using addrconv::Converter;
using addrconv::Encoding;
using addrconv::TConvertOptions;

constexpr int kMaxJobs = 1024;  // as the filter's --jobs
// A batch is taken from the caller's sequence in chunks of this many items
// per thread, so that the bytes in flight stay bounded (and mostly in cache)
// however long the list is.
constexpr Py_ssize_t kChunkPerThread = Py_ssize_t{1} << 14;
// Fewer items than this per thread cost more to start the thread than the
// thread saves.
constexpr Py_ssize_t kMinItemsPerThread = 2048;
// A single text at least this long is converted with the GIL released.
constexpr std::size_t kReleaseGilBytes = std::size_t{1} << 16;

// What a converter's texts are: str (the engine sees its UTF-8 form), or
// bytes in one of the engine's encodings.
enum class TextKind { kStr, kUtf8Bytes, kBig5Bytes };

Encoding EngineEncoding(TextKind kind) {
  return kind == TextKind::kBig5Bytes ? Encoding::kBig5 : Encoding::kUtf8;
}

const char* EncodingName(TextKind kind) { return kind == TextKind::kBig5Bytes ? "big5" : "utf-8"; }

const char* TypeName(PyObject* object) { return Py_TYPE(object)->tp_name; }

[[noreturn]] void Raise(PyObject* type, const std::string& message) {
  PyErr_SetString(type, message.c_str());
  throw py::error_already_set();
}

// Raises `type(message)` with the item's index as its `position` attribute,
// so that a caller holding labels (a pandas Series) can name the row.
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

int ParseJobs(py::handle jobs) {
  if (jobs.is_none()) {
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : static_cast<int>(std::min<unsigned>(cores, kMaxJobs));
  }
  if (!PyLong_Check(jobs.ptr()) || PyBool_Check(jobs.ptr())) {
    Raise(PyExc_TypeError, std::string("jobs must be an int or None, not ") + TypeName(jobs.ptr()));
  }
  const long value = PyLong_AsLong(jobs.ptr());
  if (value == -1 && PyErr_Occurred()) PyErr_Clear();
  if (value < 1 || value > kMaxJobs) {
    Raise(PyExc_ValueError, "jobs must be between 1 and " + std::to_string(kMaxJobs) + ", not " +
                                py::str(jobs).cast<std::string>());
  }
  return static_cast<int>(value);
}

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

// Appends the UTF-8 form of the str `str` to `out`, needing no GIL. Returns
// the index of its first lone surrogate, which UTF-8 cannot hold (`out` is
// then left as it was), or -1.
Py_ssize_t EncodeStr(PyObject* str, std::string& out) {
  const Py_ssize_t length = PyUnicode_GET_LENGTH(str);
  const void* data = PyUnicode_DATA(str);
  if (PyUnicode_IS_ASCII(str)) {
    out.append(static_cast<const char*>(data), static_cast<std::size_t>(length));
    return -1;
  }
  const int kind = PyUnicode_KIND(str);
  const std::size_t start = out.size();
  const std::size_t most = kind == PyUnicode_1BYTE_KIND ? 2 : kind == PyUnicode_2BYTE_KIND ? 3 : 4;
  out.resize(start + most * static_cast<std::size_t>(length));
  char* begin = out.data() + start;
  char* end = begin;
  Py_ssize_t surrogate = -1;
  switch (kind) {
    case PyUnicode_1BYTE_KIND:
      end = EncodeUtf8(static_cast<const Py_UCS1*>(data), length, begin, surrogate);
      break;
    case PyUnicode_2BYTE_KIND:
      end = EncodeUtf8(static_cast<const Py_UCS2*>(data), length, begin, surrogate);
      break;
    default:
      end = EncodeUtf8(static_cast<const Py_UCS4*>(data), length, begin, surrogate);
      break;
  }
  out.resize(surrogate >= 0 ? start : static_cast<std::size_t>(end - out.data()));
  return surrogate;
}

// Raises UnicodeEncodeError for the lone surrogate at `index` of `str`:
// UTF-8 cannot hold it, so neither can the engine.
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

// Appends the UTF-8 form of the str `str` to `out`.
void AppendUtf8(PyObject* str, std::string& out, Py_ssize_t position) {
  const Py_ssize_t surrogate = EncodeStr(str, out);
  if (surrogate >= 0) RaiseSurrogate(str, surrogate, position);
}

// Raises TypeError for an item that is not of the converter's kind.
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

// Appends the engine bytes of `item` to `out`; raises for an item of the
// wrong type or a str that UTF-8 cannot hold.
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

// A new Python text of the converter's kind holding `bytes`.
PyObject* NewText(TextKind kind, std::string_view bytes) {
  const auto size = static_cast<Py_ssize_t>(bytes.size());
  return kind == TextKind::kStr ? PyUnicode_DecodeUTF8(bytes.data(), size, nullptr)
                                : PyBytes_FromStringAndSize(bytes.data(), size);
}

py::object Steal(PyObject* object) {
  if (object == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(object);
}

// The options of one converter, as the Python keywords give them. The
// reading is the default: it reads the numbers of an address and keeps
// every place name as written, which is what data wants; the literal
// tables are the desktop program's conversion, byte for byte.
struct Options {
  bool literal = false;
  bool keep_front = false;
  bool first_only = false;
  TextKind kind = TextKind::kStr;
};

Converter BuildConverter(const Options& options) {
  TConvertOptions engine_options;
  if (options.keep_front) engine_options.Include(addrconv::coAfterLastNonConversion);
  const Encoding encoding = EngineEncoding(options.kind);
  if (!options.literal) return Converter::ForReading(encoding, engine_options);
  if (!options.first_only) engine_options.Include(addrconv::coReplaceAll);
  return Converter(addrconv::BuiltInTables(encoding), encoding, engine_options);
}

bool ParseFlag(PyObject* value, const char* name) {
  // bool, and what passes for one (0 and 1, numpy.bool_); not any object
  // that happens to be true, like the string "no".
  if (!PyBool_Check(value) && !PyLong_Check(value) && !PyObject_HasAttrString(value, "__index__")) {
    Raise(PyExc_TypeError, std::string(name) + " must be a bool, not " + TypeName(value));
  }
  const int truth = PyObject_IsTrue(value);
  if (truth < 0) throw py::error_already_set();
  return truth != 0;
}

// The mode the keywords ask for: literal=True, or read=False as older calls
// spell it, is the literal conversion; read=True, or neither, the reading.
bool ParseMode(bool literal, PyObject* read) {
  if (read == nullptr || read == Py_None) return literal;
  const bool reading = ParseFlag(read, "read");
  if (literal && reading) {
    Raise(PyExc_ValueError, "literal=True and read=True ask for both modes; give one of them");
  }
  return literal || !reading;
}

void CheckOptions(const Options& options) {
  // The reading converts each number it reads; "only the first" has no
  // meaning there, and ignoring it silently would surprise.
  if (!options.literal && options.first_only) {
    Raise(PyExc_ValueError,
          "first_only=True belongs to the literal conversion: add literal=True (the default "
          "reads the numbers of the address instead)");
  }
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

bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Appends the code points of the UTF-8 `text` to `out` and returns the
// largest, or nullopt when `text` is not well-formed UTF-8 (which no engine
// output of well-formed input should be; `out` is then left as it was).
std::optional<Py_UCS4> AppendCodePoints(std::string_view text, std::vector<Py_UCS4>& out) {
  const std::size_t start = out.size();
  out.resize(start + text.size());
  Py_UCS4* o = out.data() + start;
  Py_UCS4 largest = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* const end = p + text.size();
  while (p < end) {
    const Py_UCS4 lead = *p;
    Py_UCS4 c;
    if (lead < 0x80) {
      c = lead;
      p += 1;
    } else if (lead >= 0xC2 && lead < 0xE0 && end - p >= 2 && IsContinuation(p[1])) {
      c = ((lead & 0x1F) << 6) | (p[1] & 0x3F);
      p += 2;
    } else if (lead >= 0xE0 && lead < 0xF0 && end - p >= 3 && IsContinuation(p[1]) &&
               IsContinuation(p[2])) {
      c = ((lead & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F);
      if (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF)) break;  // overlong, surrogate
      p += 3;
    } else if (lead >= 0xF0 && lead < 0xF5 && end - p >= 4 && IsContinuation(p[1]) &&
               IsContinuation(p[2]) && IsContinuation(p[3])) {
      c = ((lead & 0x07) << 18) | ((p[1] & 0x3F) << 12) | ((p[2] & 0x3F) << 6) | (p[3] & 0x3F);
      if (c < 0x10000 || c > 0x10FFFF) break;
      p += 4;
    } else {
      break;
    }
    largest = std::max(largest, c);
    *o++ = c;
  }
  if (p != end) {
    out.resize(start);
    return std::nullopt;
  }
  out.resize(static_cast<std::size_t>(o - out.data()));
  return largest;
}

// CPython keeps a str in the narrowest of its three widths that holds it.
template <typename Char>
void Narrow(const Py_UCS4* chars, std::size_t length, Char* out) {
  for (std::size_t i = 0; i < length; ++i) out[i] = static_cast<Char>(chars[i]);
}

// Which items pass through unconverted, as the very objects they are: None;
// for a pandas column also what `is_missing` (pandas' own test) says is
// missing; and with `others`, every item that is not a text of the
// converter's kind.
struct Missing {
  PyObject* is_missing = nullptr;
  bool others = false;

  // With the GIL; an item of the converter's kind is never asked about.
  bool Contains(PyObject* item) const {
    if (item == Py_None || others) return true;
    // A float NaN is by far the most common, and costs no call.
    if (PyFloat_Check(item)) return is_missing != nullptr && std::isnan(PyFloat_AS_DOUBLE(item));
    if (is_missing == nullptr) return false;
    PyObject* answer = PyObject_CallOneArg(is_missing, item);
    if (answer == nullptr) throw py::error_already_set();
    const int truth = PyObject_IsTrue(answer);
    Py_DECREF(answer);
    if (truth < 0) throw py::error_already_set();
    return truth != 0;
  }
};

// Threads running work(t) for t in [0, threads), started at once; the first
// share runs on a thread of its own too, so the caller is free meanwhile.
// Join() waits for all and rethrows the first exception; leaving the scope
// without Join() waits as well, so no thread outlives what it works on.
// The work must not touch the Python API: the caller may hold the GIL.
class Team {
 public:
  template <typename Work>
  Team(Py_ssize_t threads, Work work) : failures_(static_cast<std::size_t>(threads)) {
    workers_.reserve(static_cast<std::size_t>(threads));
    for (Py_ssize_t t = 0; t < threads; ++t) {
      auto guarded = [this, work, t] {
        try {
          work(t);
        } catch (...) {
          failures_[static_cast<std::size_t>(t)] = std::current_exception();
        }
      };
      try {
        workers_.emplace_back(guarded);
      } catch (const std::system_error&) {
        guarded();  // no thread to be had: the caller does the share
      }
    }
  }
  Team(const Team&) = delete;
  Team& operator=(const Team&) = delete;
  ~Team() { Wait(); }

  void Join() {
    Wait();
    for (const std::exception_ptr& failure : failures_) {
      if (failure) std::rethrow_exception(failure);
    }
  }

 private:
  void Wait() {
    for (std::thread& worker : workers_) {
      if (worker.joinable()) worker.join();
    }
  }

  std::vector<std::exception_ptr> failures_;
  std::vector<std::thread> workers_;
};

// A text read where its object holds it, not encoded into a share's scratch.
constexpr std::size_t kInPlace = static_cast<std::size_t>(-1);

// One thread's share of a chunk: its items' results, item k's ending at
// ends[k], and the first item that failed. A cache line of its own, as each
// thread writes its share at every item.
struct alignas(64) Share {
  std::string scratch;
  std::string out;                // bytes: the results; str: one result's UTF-8
  std::vector<Py_UCS4> chars;     // str: the results' code points
  std::vector<std::size_t> ends;  // where each item's result ends in out or chars
  std::vector<std::string_view> texts;  // the items' bytes, converted together
  std::vector<std::size_t> offsets;     // where encoded texts are in scratch
  std::vector<Py_UCS4> largest;   // str: each result's largest code point
  Py_ssize_t failed_item = -1;
  Py_ssize_t failed_index = -1;  // a lone surrogate's index, or -1: not UTF-8 out
  std::string failed_bytes;
};

// A batch of texts converted in chunks, four steps each: checking the items'
// types and allocating the results need the GIL (one quick pass each);
// encoding, converting and writing the results do not, and run on threads.
// With more than one job, chunk c+1 is converted while chunk c's results are
// allocated and written, so the GIL's serial part hides the conversion.
// Items are read from an immutable snapshot of the caller's texts, whose
// references keep them alive meanwhile.
class Batch {
 public:
  Batch(const Converter& converter, TextKind kind, int jobs, const Missing& missing,
        py::object snapshot, py::list& result)
      : converter_(converter),
        kind_(kind),
        jobs_(jobs),
        missing_(missing),
        snapshot_(std::move(snapshot)),
        result_(result),
        count_(PyTuple_GET_SIZE(snapshot_.ptr())),
        chunk_(kChunkPerThread * jobs) {}

  void Run() {
    const Py_ssize_t chunks = (count_ + chunk_ - 1) / chunk_;
    if (chunks == 0) return;
    Check(slots_[0], 0);
    {
      py::gil_scoped_release released;
      ConvertNow(slots_[0]);
    }
    RaiseFailures(slots_[0]);
    for (Py_ssize_t c = 0; c < chunks; ++c) {
      Slot& current = slots_[c % 2];
      Slot& next = slots_[(c + 1) % 2];
      const bool more = c + 1 < chunks;
      if (more) Check(next, (c + 1) * chunk_);
      if (jobs_ == 1) {
        // One thread: one step after the other, never two at once.
        Allocate(current);
        {
          py::gil_scoped_release released;
          for (Py_ssize_t t = 0; t < current.threads; ++t) Fill(current, t);
          if (more) ConvertNow(next);
        }
      } else {
        std::optional<Team> converting;
        if (more)
          converting.emplace(next.threads, [this, &next](Py_ssize_t t) { Convert(next, t); });
        Allocate(current);
        Team filling(current.threads, [this, &current](Py_ssize_t t) { Fill(current, t); });
        py::gil_scoped_release released;
        filling.Join();
        if (converting) converting->Join();
      }
      if (more) RaiseFailures(next);
      // Ctrl-C reaches Python only here, with the GIL and no thread at work:
      // a long batch stops within a chunk of it, and Team has joined every
      // thread before the KeyboardInterrupt leaves.
      if (PyErr_CheckSignals() < 0) throw py::error_already_set();
    }
  }

 private:
  struct Slot {
    Py_ssize_t first = 0;
    Py_ssize_t size = 0;
    Py_ssize_t threads = 1;
    std::vector<PyObject*> items;    // None for a missing value
    std::vector<py::object> copies;  // bytes taken from bytearray items, which may change
    std::vector<Share> shares;
    Py_ssize_t Begin(Py_ssize_t t) const { return size * t / threads; }
  };

  // With the GIL: the chunk's items, each checked for its type.
  void Check(Slot& slot, Py_ssize_t first) {
    slot.first = first;
    slot.size = std::min(chunk_, count_ - first);
    slot.items.assign(&PyTuple_GET_ITEM(snapshot_.ptr(), first),
                      &PyTuple_GET_ITEM(snapshot_.ptr(), first) + slot.size);
    slot.copies.clear();
    for (Py_ssize_t i = 0; i < slot.size; ++i) {
      PyObject*& item = slot.items[static_cast<std::size_t>(i)];
      if (item == Py_None) continue;
      if (kind_ == TextKind::kStr && PyUnicode_Check(item)) {
        if (PyUnicode_READY(item) < 0) throw py::error_already_set();
        continue;
      }
      if (kind_ != TextKind::kStr && PyBytes_Check(item)) continue;
      if (kind_ != TextKind::kStr && PyByteArray_Check(item)) {
        slot.copies.push_back(Steal(
            PyBytes_FromStringAndSize(PyByteArray_AS_STRING(item), PyByteArray_GET_SIZE(item))));
        item = slot.copies.back().ptr();
        continue;
      }
      if (!missing_.Contains(item)) RaiseWrongType(kind_, item, first + i);
      item = Py_None;  // the original object goes into the result
    }
    slot.threads =
        std::max<Py_ssize_t>(1, std::min<Py_ssize_t>(jobs_, slot.size / kMinItemsPerThread));
    slot.shares.resize(static_cast<std::size_t>(slot.threads));
  }

  // Without the GIL: converts the whole chunk, on threads unless one job.
  void ConvertNow(Slot& slot) {
    if (slot.threads == 1) {
      Convert(slot, 0);
    } else {
      Team(slot.threads, [this, &slot](Py_ssize_t t) { Convert(slot, t); }).Join();
    }
  }

  // Without the GIL: share t of the chunk, encoded, converted and, for str,
  // decoded into code points. The share's texts are converted in one call,
  // which is much faster than one call per text for short addresses.
  void Convert(Slot& slot, Py_ssize_t t) {
    Share& share = slot.shares[static_cast<std::size_t>(t)];
    share.scratch.clear();
    share.out.clear();
    share.chars.clear();
    share.ends.clear();
    share.largest.clear();
    share.texts.clear();
    share.failed_item = share.failed_index = -1;
    const Py_ssize_t first = slot.Begin(t);
    const Py_ssize_t last = slot.Begin(t + 1);
    // Texts read in place point at their object; encoded ones are found
    // in scratch once it stops growing.
    std::vector<std::size_t>& offsets = share.offsets;
    offsets.assign(static_cast<std::size_t>(last - first), kInPlace);
    for (Py_ssize_t i = first; i < last; ++i) {
      PyObject* item = slot.items[static_cast<std::size_t>(i)];
      if (item == Py_None) {
        share.texts.emplace_back();  // nothing to convert
      } else if (kind_ != TextKind::kStr) {
        share.texts.emplace_back(PyBytes_AS_STRING(item),
                                 static_cast<std::size_t>(PyBytes_GET_SIZE(item)));
      } else if (PyUnicode_IS_ASCII(item)) {
        share.texts.emplace_back(static_cast<const char*>(PyUnicode_DATA(item)),
                                 static_cast<std::size_t>(PyUnicode_GET_LENGTH(item)));
      } else {
        const std::size_t offset = share.scratch.size();
        const Py_ssize_t surrogate = EncodeStr(item, share.scratch);
        if (surrogate >= 0) {
          share.failed_item = slot.first + i;
          share.failed_index = surrogate;
          return;
        }
        offsets[static_cast<std::size_t>(i - first)] = offset;
        share.texts.emplace_back(share.scratch.data(), share.scratch.size() - offset);
      }
    }
    for (std::size_t k = 0; k < share.texts.size(); ++k) {
      if (offsets[k] == kInPlace) continue;
      share.texts[k] = std::string_view(share.scratch).substr(offsets[k], share.texts[k].size());
    }
    converter_.ConvertEachAppend(share.texts, share.out, share.ends);
    if (kind_ != TextKind::kStr) return;
    std::size_t from = 0;
    for (std::size_t k = 0; k < share.texts.size(); ++k) {
      const std::size_t to = share.ends[k];
      const std::string_view result = std::string_view(share.out).substr(from, to - from);
      const std::optional<Py_UCS4> largest = AppendCodePoints(result, share.chars);
      if (!largest) {
        share.failed_item = slot.first + first + static_cast<Py_ssize_t>(k);
        share.failed_bytes = result;
        return;
      }
      share.largest.push_back(*largest);
      share.ends[k] = share.chars.size();
      from = to;
    }
  }

  // With the GIL, no thread working on the chunk: the first failure's error.
  void RaiseFailures(const Slot& slot) {
    for (const Share& share : slot.shares) {
      if (share.failed_item < 0) continue;
      if (share.failed_index >= 0) {
        RaiseSurrogate(PyTuple_GET_ITEM(snapshot_.ptr(), share.failed_item), share.failed_index,
                       share.failed_item);
      }
      // CPython's decoder says what is wrong with the bytes.
      Steal(PyUnicode_DecodeUTF8(share.failed_bytes.data(),
                                 static_cast<Py_ssize_t>(share.failed_bytes.size()), nullptr));
      Raise(PyExc_RuntimeError,
            ItemPrefix(share.failed_item) + "the conversion gave malformed UTF-8");
    }
  }

  // With the GIL: the chunk's result objects, their content still to be
  // written (nothing else can see them before the batch returns).
  void Allocate(const Slot& slot) {
    for (Py_ssize_t t = 0; t < slot.threads; ++t) {
      const Share& share = slot.shares[static_cast<std::size_t>(t)];
      std::size_t at = 0;
      for (Py_ssize_t i = slot.Begin(t), k = 0; i < slot.Begin(t + 1); ++i, ++k) {
        const std::size_t to = share.ends[static_cast<std::size_t>(k)];
        const auto length = static_cast<Py_ssize_t>(to - at);
        PyObject* value;
        if (slot.items[static_cast<std::size_t>(i)] == Py_None) {
          value = Py_NewRef(PyTuple_GET_ITEM(snapshot_.ptr(), slot.first + i));
        } else if (kind_ != TextKind::kStr) {
          value = PyBytes_FromStringAndSize(nullptr, length);
        } else {
          value = PyUnicode_New(length, share.largest[static_cast<std::size_t>(k)]);
        }
        if (value == nullptr) throw py::error_already_set();
        PyList_SET_ITEM(result_.ptr(), slot.first + i, value);
        at = to;
      }
    }
  }

  // Without the GIL: writes share t's results into their objects.
  void Fill(const Slot& slot, Py_ssize_t t) {
    const Share& share = slot.shares[static_cast<std::size_t>(t)];
    std::size_t at = 0;
    for (Py_ssize_t i = slot.Begin(t), k = 0; i < slot.Begin(t + 1); ++i, ++k) {
      const std::size_t to = share.ends[static_cast<std::size_t>(k)];
      const std::size_t from = at;
      at = to;
      if (slot.items[static_cast<std::size_t>(i)] == Py_None) continue;
      PyObject* value = PyList_GET_ITEM(result_.ptr(), slot.first + i);
      if (kind_ != TextKind::kStr) {
        std::memcpy(PyBytes_AS_STRING(value), share.out.data() + from, to - from);
        continue;
      }
      const Py_UCS4* chars = share.chars.data() + from;
      switch (PyUnicode_KIND(value)) {
        case PyUnicode_1BYTE_KIND:
          Narrow(chars, to - from, PyUnicode_1BYTE_DATA(value));
          break;
        case PyUnicode_2BYTE_KIND:
          Narrow(chars, to - from, PyUnicode_2BYTE_DATA(value));
          break;
        default:
          std::memcpy(PyUnicode_4BYTE_DATA(value), chars, (to - from) * sizeof(Py_UCS4));
          break;
      }
    }
  }

  const Converter& converter_;
  const TextKind kind_;
  const int jobs_;
  const Missing& missing_;
  const py::object snapshot_;
  py::list& result_;
  const Py_ssize_t count_;
  const Py_ssize_t chunk_;
  std::array<Slot, 2> slots_;
};

py::list ConvertMany(const Converter& converter, TextKind kind, int jobs, py::handle texts,
                     const Missing& missing = {}) {
  PyObject* source = texts.ptr();
  if (PyUnicode_Check(source) || PyBytes_Check(source) || PyByteArray_Check(source)) {
    Raise(PyExc_TypeError, std::string("convert_many() takes an iterable of texts, not a single ") +
                               TypeName(source) + "; use convert() for one text");
  }
  if (!PyTuple_Check(source) && !PyList_Check(source)) {
    // PySequence_Tuple's own message for a non-iterable names no function.
    PyObject* iterator = PyObject_GetIter(source);
    if (iterator == nullptr) {
      PyErr_Clear();
      Raise(PyExc_TypeError,
            std::string("convert_many() takes an iterable of texts, not ") + TypeName(source));
    }
    Py_DECREF(iterator);  // an iterator may be consumed by this; a fresh one is asked for below
  }
  py::object snapshot = PyTuple_Check(source) ? py::reinterpret_borrow<py::object>(source)
                                              : Steal(PySequence_Tuple(source));
  py::list result(static_cast<std::size_t>(PyTuple_GET_SIZE(snapshot.ptr())));
  // Out of the collector's sight until every item is written: gc.get_objects()
  // in another thread must not hand out a half-made result.
  PyObject_GC_UnTrack(result.ptr());
  Batch(converter, kind, jobs, missing, std::move(snapshot), result).Run();
  PyObject_GC_Track(result.ptr());
  return result;
}

// One of the engine's converters with the options it was built with.
class PyConverter {
 public:
  PyConverter(const Options& options, int jobs)
      : options_(options), jobs_(jobs), converter_(BuildConverter(options)) {}

  py::object Convert(py::handle text) const { return ConvertOne(converter_, options_.kind, text); }
  py::list ConvertMany(py::handle texts) const {
    return ::ConvertMany(converter_, options_.kind, jobs_, texts);
  }
  py::list ConvertValues(py::handle values, py::handle is_missing, bool others) const {
    return ::ConvertMany(converter_, options_.kind, jobs_, values,
                         Missing{is_missing.is_none() ? nullptr : is_missing.ptr(), others});
  }

  const Options& options() const { return options_; }
  int jobs() const { return jobs_; }
  py::object encoding() const {
    return options_.kind == TextKind::kStr ? py::none()
                                           : py::object(py::str(EncodingName(options_.kind)));
  }

 private:
  Options options_;
  int jobs_;
  Converter converter_;
};

// The converter behind `self`, which must be an addrconv.Converter that
// was built. Converter.__new__(Converter) makes one that never was, and a
// __setstate__ that fails leaves one so: its memory holds no converter, and
// reading it would crash, so it raises instead.
const PyConverter& Initialised(py::handle self) {
  if (!py::isinstance<PyConverter>(self)) {
    Raise(PyExc_TypeError,
          std::string("expected an addrconv.Converter, got ") + TypeName(self.ptr()));
  }
  auto* instance = reinterpret_cast<py::detail::instance*>(self.ptr());
  const py::detail::value_and_holder held =
      instance->get_value_and_holder(py::detail::get_type_info(typeid(PyConverter)));
  if (!held.holder_constructed() || held.value_ptr() == nullptr) {
    Raise(PyExc_RuntimeError,
          "this addrconv.Converter was never initialised; build one with addrconv.Converter(...)");
  }
  return *held.value_ptr<PyConverter>();
}

Options MakeOptions(bool literal, py::handle read, bool keep_front, bool first_only,
                    py::handle encoding) {
  Options options{ParseMode(literal, read.ptr()), keep_front, first_only, ParseEncoding(encoding)};
  CheckOptions(options);
  return options;
}

// The converters behind addrconv.convert(), built on first use: one per
// combination of the keywords.
const Converter& SharedConverter(const Options& options) {
  static std::array<std::optional<Converter>, 3 * 2 * 2 * 2> converters;
  const std::size_t index = static_cast<std::size_t>(options.kind) * 8 + (options.literal ? 4 : 0) +
                            (options.keep_front ? 2 : 0) + (options.first_only ? 1 : 0);
  std::optional<Converter>& slot = converters[index];
  if (!slot) slot.emplace(BuildConverter(options));
  return *slot;
}

std::vector<std::string> ReadList(TextKind kind, py::handle list, const char* name) {
  if (PyUnicode_Check(list.ptr()) || PyBytes_Check(list.ptr())) {
    Raise(PyExc_TypeError,
          std::string(name) + " must be a list of texts, not a single " + TypeName(list.ptr()));
  }
  const std::string message = std::string(name) + " must be an iterable of texts";
  py::object sequence = Steal(PySequence_Fast(list.ptr(), message.c_str()));
  const Py_ssize_t count = PySequence_Fast_GET_SIZE(sequence.ptr());
  std::vector<std::string> strings(static_cast<std::size_t>(count));
  for (Py_ssize_t i = 0; i < count; ++i) {
    PyObject* item = PySequence_Fast_GET_ITEM(sequence.ptr(), i);
    try {
      AppendText(kind, item, strings[static_cast<std::size_t>(i)], -1);
    } catch (py::error_already_set& error) {
      // Say which list and which entry.
      const std::string what = py::str(error.value()).cast<std::string>();
      Raise(error.type().ptr() == PyExc_TypeError ? PyExc_TypeError : PyExc_ValueError,
            std::string(name) + "[" + std::to_string(i) + "]: " + what);
    }
  }
  return strings;
}

py::list NewTextList(TextKind kind, const std::vector<std::string>& strings) {
  py::list list(strings.size());
  for (std::size_t i = 0; i < strings.size(); ++i) {
    PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i),
                    Steal(NewText(kind, strings[i])).release().ptr());
  }
  return list;
}

// A trace that keeps memory bounded: the trace of a long text grows with the
// square of its length (20,000 characters give a gigabyte), so past a budget
// of bytes only the number of further lines is kept. What is kept is always
// a prefix of the trace; line breaks between lines count one byte each.
class CappedLines final : public addrconv::TraceSink {
 public:
  explicit CappedLines(std::size_t budget) : budget_(budget) {}

  void Clear() override {
    lines_.clear();
    used_ = 0;
    left_out_ = 0;
  }
  void Append(std::string_view line) override {
    const std::size_t cost = line.size() + (lines_.empty() ? 0 : 1);
    if (left_out_ == 0 && cost <= budget_ - used_) {
      lines_.emplace_back(line);
      used_ += cost;
    } else {
      ++left_out_;
    }
  }
  void AppendReplacement(std::string_view source, std::string_view rest) override {
    // Past the budget the line is only counted, so it is never built.
    if (left_out_ != 0) {
      ++left_out_;
      return;
    }
    TraceSink::AppendReplacement(source, rest);
  }

  const std::vector<std::string>& lines() const { return lines_; }
  std::size_t left_out() const { return left_out_; }

 private:
  std::size_t budget_;
  std::size_t used_ = 0;
  std::size_t left_out_ = 0;
  std::vector<std::string> lines_;
};

std::size_t ParseTraceBudget(py::handle budget) {
  if (budget.is_none()) return static_cast<std::size_t>(-1);
  if (!PyLong_Check(budget.ptr()) || PyBool_Check(budget.ptr())) {
    Raise(PyExc_TypeError,
          std::string("max_trace_bytes must be an int or None, not ") + TypeName(budget.ptr()));
  }
  const long long value = PyLong_AsLongLong(budget.ptr());
  if (value == -1 && PyErr_Occurred()) {
    PyErr_Clear();
    return static_cast<std::size_t>(-1);  // past what any memory holds: no cap
  }
  if (value < 0) {
    Raise(PyExc_ValueError, "max_trace_bytes must be at least 0, not " + std::to_string(value));
  }
  return static_cast<std::size_t>(value);
}

py::tuple ConvertTextPy(py::handle input, py::handle sources, py::handle replacements,
                        py::handle non_conversion, int options, py::handle encoding,
                        py::handle max_trace_bytes) {
  if (options < 0 || options > 7)
    Raise(PyExc_ValueError, "options must be a set of Option flags (0 to 7)");
  const TextKind kind = ParseEncoding(encoding);
  const std::size_t budget = ParseTraceBudget(max_trace_bytes);
  std::string text;
  AppendText(kind, input.ptr(), text, -1);
  const std::vector<std::string> source_list = ReadList(kind, sources, "sources");
  const std::vector<std::string> replacement_list = ReadList(kind, replacements, "replacements");
  const std::vector<std::string> non_conversion_list =
      ReadList(kind, non_conversion, "non_conversion");
  CappedLines trace(budget);
  addrconv::ConvertResult result;
  {
    py::gil_scoped_release released;
    result = addrconv::ConvertText(text, source_list, replacement_list, non_conversion_list,
                                   TConvertOptions::FromBits(static_cast<std::uint8_t>(options)),
                                   EngineEncoding(kind), &trace);
  }
  if (result.error == addrconv::ConvertError::kCountMismatch) {
    Raise(PyExc_ValueError, std::string(addrconv::kCountMismatchMessage));
  }
  return py::make_tuple(Steal(NewText(kind, result.text)), NewTextList(kind, trace.lines()),
                        trace.left_out());
}

py::tuple BuiltInTablesPy(py::handle encoding) {
  const TextKind kind = ParseEncoding(encoding);
  const addrconv::ConversionTables& tables = addrconv::BuiltInTables(EngineEncoding(kind));
  return py::make_tuple(NewTextList(kind, tables.sources), NewTextList(kind, tables.replacements),
                        NewTextList(kind, tables.non_conversion));
}

constexpr const char* kModuleDoc =
    R"doc(The addrconv engine for Python; import addrconv, not this module.)doc";

// The "--" line makes the first a signature that inspect.signature() reads.
constexpr const char* kConvertDoc =
    R"doc(convert($module, /, text, *, literal=False, read=None, keep_front=False, first_only=False, encoding=None)
--

Rewrites the numbers of one address into ASCII.

Keep the default for data: it reads the numbers of the address and keeps
every place name as written; literal=True gives the built-in tables' literal
conversion, byte for byte what the desktop program gives.

A str comes back as a str. bytes need encoding='utf-8' or 'big5' (code page
950) and come back as bytes in the same encoding; bytes that are not valid
there are kept as they are and never matched.

The default reads each number where an address has one (before 號, 樓, 段,
巷, 弄, 鄰 and the like) and leaves the numerals of names alone:
    convert('八德路三段十號') == '八德路3段10號'
    convert('三十號') == '30號'
read=True asks for the same. literal=True (or read=False) runs the tables one
pass per pair in table order, each pass seeing what the earlier passes
wrote, so the replacements are literal:
    convert('二十五號', literal=True) == '25號'     (二十 runs first)
    convert('三十號', literal=True) == '31號'       (not a reading)
    convert('八德路三段十號', literal=True) == '8德路3段1號'
There a numeral directly followed by 區, 里, 鄉, 路 or 街 stays as written:
    convert('民生三路四段', literal=True) == '民生三路4段'
keep_front=True keeps the front of the text, up to and including the
non-conversion string whose first occurrence starts furthest right, as
written, in either mode. first_only=True, with literal=True only, replaces
only the first unprotected occurrence of each source:
convert('四段四弄', literal=True, first_only=True) == '4段四弄'.

Raises ValueError for first_only=True without literal=True, and for
literal=True with read=True,

TypeError for text of the wrong type (bytes without an encoding, a str
with one), LookupError for an encoding other than UTF-8 or Big5, and
UnicodeEncodeError for a str holding a lone surrogate.)doc";

constexpr const char* kConverterDoc =
    R"doc(Converter(*, literal=False, read=None, keep_front=False, first_only=False, encoding=None, jobs=None)

A converter built once for many texts, with the options of convert(): the
reading by default, the desktop program's literal tables with literal=True.
With
encoding=None it converts str, with encoding='utf-8' or 'big5' bytes.
convert_many() converts on `jobs` threads (None: every core) with the GIL
released; the results are the same for every job count. A Converter may be
used from several Python threads at once, and pickles (for Dask and
multiprocessing) by its options.)doc";

constexpr const char* kConvertMethodDoc = R"doc(convert($self, text, /)
--

One text, as addrconv.convert() with this converter's options.)doc";

constexpr const char* kCallMethodDoc = R"doc(__call__($self, value, /)
--

convert(value) for a text of this converter's kind; any other value (None,
NaN, pd.NA, a number) comes back as it is, so that Series.map(converter)
keeps what is not an address.)doc";

constexpr const char* kConvertManyDoc = R"doc(convert_many(texts)

A list of the converted texts, in order: texts is any iterable (a list, a
tuple, a generator); None stays None. Raises TypeError for an item of the
wrong type and UnicodeEncodeError for a str holding a lone surrogate; the
exception's `position` attribute is the item's index. Nothing is converted
then.)doc";

constexpr const char* kConvertTextDoc =
    R"doc(_convert_text(input, sources, replacements, non_conversion, options, encoding, max_trace_bytes)

The engine's conversion routine with the caller's tables: (result, the trace
lines kept, the number of lines left out); see addrconv.convert_text.)doc";


// addrconv.convert, called once per address in loops and DataFrame.apply:
// parsed by hand from the vectorcall arguments, which costs a fraction of a
// general binding's dispatch.
PyObject* ConvertFunction(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargs,
                          PyObject* kwnames) {
  try {
    PyObject* text = nargs >= 1 ? args[0] : nullptr;
    Options options;
    bool literal = false;
    PyObject* read = nullptr;
    PyObject* encoding = Py_None;
    if (nargs > 1) {
      Raise(PyExc_TypeError,
            "convert() takes 1 positional argument but " + std::to_string(nargs) + " were given");
    }
    const Py_ssize_t keywords = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t k = 0; k < keywords; ++k) {
      PyObject* name = PyTuple_GET_ITEM(kwnames, k);
      PyObject* value = args[nargs + k];
      if (PyUnicode_CompareWithASCIIString(name, "literal") == 0) {
        literal = ParseFlag(value, "literal");
      } else if (PyUnicode_CompareWithASCIIString(name, "read") == 0) {
        read = value;
      } else if (PyUnicode_CompareWithASCIIString(name, "keep_front") == 0) {
        options.keep_front = ParseFlag(value, "keep_front");
      } else if (PyUnicode_CompareWithASCIIString(name, "first_only") == 0) {
        options.first_only = ParseFlag(value, "first_only");
      } else if (PyUnicode_CompareWithASCIIString(name, "encoding") == 0) {
        encoding = value;
      } else if (PyUnicode_CompareWithASCIIString(name, "text") == 0 && text == nullptr) {
        text = value;
      } else {
        Raise(PyExc_TypeError, "convert() got an unexpected keyword argument '" +
                                   py::str(name).cast<std::string>() + "'");
      }
    }
    if (text == nullptr) Raise(PyExc_TypeError, "convert() missing its argument 'text'");
    options.literal = ParseMode(literal, read);
    options.kind = ParseEncoding(encoding);
    CheckOptions(options);
    return ConvertOne(SharedConverter(options), options.kind, text).release().ptr();
  } catch (py::error_already_set& error) {
    error.restore();
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& error) {
    PyErr_SetString(PyExc_RuntimeError, error.what());
  }
  return nullptr;
}

PyMethodDef kConvertMethod = {
    "convert", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&ConvertFunction)),
    METH_FASTCALL | METH_KEYWORDS, kConvertDoc};

// Converter.convert, by the same reasoning: one positional argument.
PyObject* ConverterConvertMethod(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
  try {
    if (nargs != 1) {
      Raise(PyExc_TypeError,
            "convert() takes 1 argument but " + std::to_string(nargs) + " were given");
    }
    return Initialised(self).Convert(args[0]).release().ptr();
  } catch (py::error_already_set& error) {
    error.restore();
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& error) {
    PyErr_SetString(PyExc_RuntimeError, error.what());
  }
  return nullptr;
}

PyMethodDef kConverterConvertMethod = {
    "convert", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&ConverterConvertMethod)),
    METH_FASTCALL, kConvertMethodDoc};

// Converter.__call__, what Series.map() calls for every value, missing
// ones included: a text of the converter's kind is converted, any other
// value (None, NaN, a number) comes back as the very object it is.
PyObject* ConverterCallMethod(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
  try {
    if (nargs != 1) {
      Raise(PyExc_TypeError,
            "a Converter takes 1 argument but " + std::to_string(nargs) + " were given");
    }
    const PyConverter& converter = Initialised(self);
    PyObject* value = args[0];
    const bool text = converter.options().kind == TextKind::kStr
                          ? PyUnicode_Check(value)
                          : PyBytes_Check(value) || PyByteArray_Check(value);
    if (!text) return Py_NewRef(value);
    return converter.Convert(value).release().ptr();
  } catch (py::error_already_set& error) {
    error.restore();
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& error) {
    PyErr_SetString(PyExc_RuntimeError, error.what());
  }
  return nullptr;
}

PyMethodDef kConverterCallMethod = {
    "__call__", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&ConverterCallMethod)),
    METH_FASTCALL, kCallMethodDoc};

}  // namespace

PYBIND11_MODULE(_addrconv, m) {
  m.doc() = kModuleDoc;
  // The docstrings begin with signatures in Python's own terms.
  py::options options;
  options.disable_function_signatures();
  m.attr("__version__") = ADDRCONV_VERSION;
  m.attr("COUNT_MISMATCH_MESSAGE") = std::string(addrconv::kCountMismatchMessage);

  m.add_object("convert",
               Steal(PyCFunction_NewEx(&kConvertMethod, m.ptr(), m.attr("__name__").ptr())));

  py::class_<PyConverter>(m, "Converter", kConverterDoc)
      .def(py::init([](bool literal, py::handle read, bool keep_front, bool first_only,
                       py::handle encoding, py::handle jobs) {
             return PyConverter(MakeOptions(literal, read, keep_front, first_only, encoding),
                                ParseJobs(jobs));
           }),
           py::kw_only(), py::arg("literal") = false, py::arg("read") = py::none(),
           py::arg("keep_front") = false,
           py::arg("first_only") = false, py::arg("encoding") = py::none(),
           py::arg("jobs") = py::none())
      .def(
          "convert_many",
          [](py::handle self, py::handle texts) { return Initialised(self).ConvertMany(texts); },
          py::arg("texts"), kConvertManyDoc)
      .def(
          "_convert_values",
          [](py::handle self, py::handle values, py::handle is_missing, bool others) {
            return Initialised(self).ConvertValues(values, is_missing, others);
          },
          py::arg("values"), py::arg("is_missing"), py::arg("others"),
          "convert_many() for a column: what is_missing(value) says is missing passes through "
          "as None does, and with others=True any value that is not a text of this kind.")
      .def_property_readonly(
          "literal", [](py::handle self) { return Initialised(self).options().literal; })
      .def_property_readonly("read",
                             [](py::handle self) { return !Initialised(self).options().literal; })
      .def_property_readonly(
          "keep_front", [](py::handle self) { return Initialised(self).options().keep_front; })
      .def_property_readonly(
          "first_only", [](py::handle self) { return Initialised(self).options().first_only; })
      .def_property_readonly("encoding",
                             [](py::handle self) { return Initialised(self).encoding(); })
      .def_property_readonly("jobs", [](py::handle self) { return Initialised(self).jobs(); })
      .def("__repr__",
           [](py::handle self) -> std::string {
             // A repr that raises would break debuggers and tracebacks.
             try {
               Initialised(self);
             } catch (py::error_already_set&) {
               return "<addrconv.Converter, never initialised>";
             }
             const PyConverter& c = Initialised(self);
             return "addrconv.Converter(literal=" +
                    std::string(c.options().literal ? "True" : "False") +
                    ", keep_front=" + (c.options().keep_front ? "True" : "False") +
                    ", first_only=" + (c.options().first_only ? "True" : "False") +
                    ", encoding=" + py::repr(c.encoding()).cast<std::string>() +
                    ", jobs=" + std::to_string(c.jobs()) + ")";
           })
      .def(py::pickle(
          [](py::handle self) {
            const PyConverter& c = Initialised(self);
            // (read, keep_front, first_only, encoding, jobs): read=False was
            // always the literal conversion, so older pickles still load.
            return py::make_tuple(!c.options().literal, c.options().keep_front,
                                  c.options().first_only, c.encoding(), c.jobs());
          },
          [](const py::tuple& state) {
            if (state.size() != 5) Raise(PyExc_ValueError, "not a pickled addrconv.Converter");
            return PyConverter(MakeOptions(!state[0].cast<bool>(), py::none(),
                                           state[1].cast<bool>(), state[2].cast<bool>(), state[3]),
                               ParseJobs(state[4]));
          }));

  {
    // Set on the type, __call__ also fills its call slot.
    auto* type = reinterpret_cast<PyTypeObject*>(m.attr("Converter").ptr());
    for (PyMethodDef* def : {&kConverterConvertMethod, &kConverterCallMethod}) {
      py::object method = Steal(PyDescr_NewMethod(type, def));
      if (PyObject_SetAttrString(m.attr("Converter").ptr(), def->ml_name, method.ptr()) < 0) {
        throw py::error_already_set();
      }
    }
  }

  // Shown, and pickled, as the package's own.
  for (const char* name : {"convert", "Converter"}) m.attr(name).attr("__module__") = "addrconv";

  m.def("_convert_text", &ConvertTextPy, py::arg("input"), py::arg("sources"),
        py::arg("replacements"), py::arg("non_conversion"), py::arg("options"), py::arg("encoding"),
        py::arg("max_trace_bytes"), kConvertTextDoc);
  m.def("_built_in_tables", &BuiltInTablesPy, py::arg("encoding"));
}
