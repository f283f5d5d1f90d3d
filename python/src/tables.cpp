/*
 * Runs the engine's conversion with tables that the Python caller supplies, and hands the built-in
 * tables out as Python lists. A call checks its arguments, copies the input and the three lists
 * into C++ strings, converts with the GIL released, then builds Python objects from the result and
 * the trace. One text kind, parsed from the encoding, governs every text on the way in and out.
 */
#include "tables.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "addrconv/capped_trace.h"
#include "addrconv/conversion.h"
#include "addrconv/tables.h"
#include "text.h"

namespace addrconv::python {

namespace {

// A lone str or bytes is refused first because it is iterable too: "abc" would otherwise pass as
// three one-letter entries.
std::vector<std::string> ReadList(TextKind kind, py::handle list, const char* name) {
  if (PyUnicode_Check(list.ptr()) || PyBytes_Check(list.ptr())) {
    Raise(PyExc_TypeError,
          std::string(name) + " must be a list of texts, not a single " + TypeName(list.ptr()));
  }
  const std::string message = std::string(name) + " must be an iterable of texts";
  // A list or tuple comes back as itself, anything else iterable as a new list; `sequence` must
  // outlive the loop, whose items are borrowed references.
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
      // Only an exact TypeError keeps its type. The rest become ValueError, since a
      // UnicodeEncodeError cannot be built from a message alone. A bad third source reads
      // "sources[2]: ...".
      Raise(error.type().ptr() == PyExc_TypeError ? PyExc_TypeError : PyExc_ValueError,
            std::string(name) + "[" + std::to_string(i) + "]: " + what);
    }
  }
  return strings;
}

py::list NewTextList(TextKind kind, const std::vector<std::string>& strings) {
  py::list list(strings.size());
  for (std::size_t i = 0; i < strings.size(); ++i) {
    // PyList_SET_ITEM takes over the reference, hence the release().
    PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i),
                    Steal(NewText(kind, strings[i])).release().ptr());
  }
  return list;
}

std::size_t ParseTraceBudget(py::handle budget) {
  if (budget.is_none()) return static_cast<std::size_t>(-1);
  PyObject* object = budget.ptr();
  if (!IsInteger(object)) {
    Raise(PyExc_TypeError,
          std::string("max_trace_bytes must be an int or None, not ") + TypeName(object));
  }
  const py::object number = Steal(PyNumber_Index(object));
  int overflow = 0;
  const long long value = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
  // -1 is also a legal result and the one returned on overflow, so only a pending exception marks
  // failure; a caller's own -1 goes on to the range check below.
  if (value == -1 && PyErr_Occurred()) throw py::error_already_set();
  // Past what any memory holds is no cap; below zero, however far, is no budget.
  if (overflow > 0) return static_cast<std::size_t>(-1);
  // Both -1 and -10**30 end here, while 10**30 has already returned as no cap.
  if (overflow < 0 || value < 0) {
    Raise(PyExc_ValueError, "max_trace_bytes must be at least 0, not " +
                                py::str(number).cast<std::string>());
  }
  return static_cast<std::size_t>(value);
}

}  // namespace

py::tuple ConvertTextPy(py::handle input, py::handle sources, py::handle replacements,
                        py::handle non_conversion, int options, py::handle encoding,
                        py::handle max_trace_bytes) {
  // Checked before the narrowing to eight bits below, where 256 would turn into 0.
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
  addrconv::CappedTrace trace(budget);
  addrconv::ConvertResult result;
  {
    // The engine sees only C++ copies here, and the block ends before Raise and NewText, which
    // need the GIL again.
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
  // Fresh lists on each call, so a caller may edit them without touching the engine's tables.
  return py::make_tuple(NewTextList(kind, tables.sources), NewTextList(kind, tables.replacements),
                        NewTextList(kind, tables.non_conversion));
}

}  // namespace addrconv::python
