// The engine's conversion routine with the caller's tables, and its trace.
#pragma once

#include <pybind11/pybind11.h>

namespace addrconv::python {

namespace py = pybind11;

// addrconv._convert_text: (result, the trace lines kept, the number of
// lines left out past `max_trace_bytes`, an int or None for no cap).
py::tuple ConvertTextPy(py::handle input, py::handle sources, py::handle replacements,
                        py::handle non_conversion, int options, py::handle encoding,
                        py::handle max_trace_bytes);

// addrconv._built_in_tables: (sources, replacements, non_conversion) as
// texts of the kind `encoding` asks for.
py::tuple BuiltInTablesPy(py::handle encoding);

}  // namespace addrconv::python
