// Many texts converted at once: a batch taken from the caller's iterable in
// chunks, spread over a team of threads with the GIL released.
#pragma once

#include <Python.h>
#include <pybind11/pybind11.h>

#include <cmath>

#include "addrconv/converter.h"
#include "text.h"

namespace addrconv::python {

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

// A list of the texts in `texts` (any iterable) converted in order on up to
// `jobs` threads, the items in `missing` passed through as they are. Raises
// for a wrong item with its `position`, and KeyboardInterrupt (or whatever
// a signal handler raises) between chunks; nothing is converted then.
py::list ConvertMany(const Converter& converter, TextKind kind, int jobs, py::handle texts,
                     const Missing& missing = {});

}  // namespace addrconv::python
