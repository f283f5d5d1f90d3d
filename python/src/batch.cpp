#include "batch.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "team.h"

namespace addrconv::python {

namespace {

// A batch is taken from the caller's sequence in chunks of this many items
// per thread, so that the bytes in flight stay bounded (and mostly in cache)
// however long the list is. Each chunk starts its threads anew, which a
// large chunk pays for less often.
constexpr Py_ssize_t kChunkPerThread = Py_ssize_t{1} << 14;
// One thread starts none, and takes every step of a chunk itself: a chunk
// this small keeps its texts, their bytes and their results in the core's
// own cache from one step to the next, which saves a tenth of the time.
constexpr Py_ssize_t kChunkOneThread = 2048;
// Fewer items than this per thread cost more to start the thread than the
// thread saves.
constexpr Py_ssize_t kMinItemsPerThread = 2048;

// One thread's share of a chunk: its items' results, item k's ending at
// ends[k], and the first item that failed. A cache line of its own, as each
// thread writes its share at every item.
struct alignas(64) Share {
  // scratch and chars only grow, and are written through pointers: sized
  // once per chunk rather than per item, and never cleared, so that no
  // item pays for zero-filling or reallocation.
  std::string scratch;                  // str: the encoded texts that are not ASCII
  std::string out;                      // bytes: the results; str: their UTF-8
  std::vector<Py_UCS4> chars;           // str: the results' code points
  std::vector<std::size_t> ends;        // where each item's result ends in out or chars
  std::vector<std::string_view> texts;  // the items' bytes, converted together
  std::vector<Py_UCS4> largest;         // str: each result's largest code point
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
        chunk_(jobs == 1 ? kChunkOneThread : kChunkPerThread * jobs) {}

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
    share.out.clear();
    share.ends.clear();
    share.largest.clear();
    share.failed_item = share.failed_index = -1;
    const Py_ssize_t first = slot.Begin(t);
    const Py_ssize_t last = slot.Begin(t + 1);
    const auto count = static_cast<std::size_t>(last - first);
    PyObject* const* const items = slot.items.data() + first;
    share.texts.resize(count);
    if (kind_ == TextKind::kStr) {
      // ASCII texts are read in place; the others are encoded into scratch,
      // which holds them all without moving.
      std::size_t bound = 0;
      for (std::size_t k = 0; k < count; ++k) {
        if (items[k] != Py_None && !PyUnicode_IS_ASCII(items[k])) bound += Utf8Bound(items[k]);
      }
      if (share.scratch.size() < bound + kUtf8Slack) share.scratch.resize(bound + kUtf8Slack);
      char* at = share.scratch.data();
      for (std::size_t k = 0; k < count; ++k) {
        PyObject* item = items[k];
        if (item == Py_None) {
          share.texts[k] = {};  // nothing to convert
        } else if (PyUnicode_IS_ASCII(item)) {
          share.texts[k] = std::string_view(static_cast<const char*>(PyUnicode_DATA(item)),
                                            static_cast<std::size_t>(PyUnicode_GET_LENGTH(item)));
        } else {
          Py_ssize_t surrogate = -1;
          char* end = EncodeStrTo(item, at, surrogate);
          if (surrogate >= 0) {
            share.failed_item = slot.first + first + static_cast<Py_ssize_t>(k);
            share.failed_index = surrogate;
            return;
          }
          share.texts[k] = std::string_view(at, static_cast<std::size_t>(end - at));
          at = end;
        }
      }
    } else {
      for (std::size_t k = 0; k < count; ++k) {
        PyObject* item = items[k];
        share.texts[k] = item == Py_None
                             ? std::string_view()
                             : std::string_view(PyBytes_AS_STRING(item),
                                                static_cast<std::size_t>(PyBytes_GET_SIZE(item)));
      }
    }
    converter_.ConvertEachAppend(share.texts, share.out, share.ends);
    if (kind_ != TextKind::kStr) return;
    // A result has no more code points than bytes.
    const std::size_t bytes = share.out.size();
    if (share.chars.size() < bytes + kCodePointSlack) share.chars.resize(bytes + kCodePointSlack);
    share.out.append(kUtf8Padding, '\0');
    share.largest.resize(count);
    std::size_t from = 0;
    std::size_t written = 0;
    for (std::size_t k = 0; k < count; ++k) {
      const std::size_t to = share.ends[k];
      const std::string_view result = std::string_view(share.out).substr(from, to - from);
      std::size_t length = 0;
      const std::optional<Py_UCS4> largest =
          DecodeCodePoints(result, share.chars.data() + written, length);
      if (!largest) {
        share.failed_item = slot.first + first + static_cast<Py_ssize_t>(k);
        share.failed_bytes = result;
        return;
      }
      share.largest[k] = *largest;
      written += length;
      share.ends[k] = written;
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

}  // namespace

py::list ConvertMany(const Converter& converter, TextKind kind, int jobs, py::handle texts,
                     const Missing& missing) {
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

}  // namespace addrconv::python
