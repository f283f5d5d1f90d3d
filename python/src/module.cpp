// addrconv._addrconv: the engine for Python. Only the border lives here and
// beside it: checking arguments (this file, with the bindings), turning
// Python text into engine bytes and back (text), spreading a batch over
// threads with the GIL released (batch, team) and the caller's tables with
// their trace (tables). Every rule of the conversion stays in the engine.
#include <pybind11/pybind11.h>

#if defined(__linux__)
#include <sched.h>
#endif

#include <algorithm>
#include <array>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "addrconv/conversion.h"
#include "addrconv/converter.h"
#include "addrconv/encoding.h"
#include "addrconv/tables.h"
#include "batch.h"
#include "tables.h"
#include "text.h"

#ifndef ADDRCONV_VERSION
#define ADDRCONV_VERSION "unknown"
#endif

namespace py = pybind11;

namespace {

using addrconv::Converter;
using addrconv::Encoding;
using addrconv::TConvertOptions;
using namespace addrconv::python;

constexpr int kMaxJobs = 1024;  // as the filter's --jobs

// The cores this process may run on, as the filter counts them: a worker
// pinned to a few cores of a large machine (taskset, a batch system's
// cpuset, a container) would only crowd them with a thread per core of the
// machine.
int UsableCores() {
#if defined(__linux__)
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(CPU_COUNT(&set), 1);
#endif
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : static_cast<int>(std::min<unsigned>(cores, kMaxJobs));
}

int ParseJobs(py::handle jobs) {
  if (jobs.is_none()) return std::min(UsableCores(), kMaxJobs);
  PyObject* object = jobs.ptr();
  if (!IsInteger(object)) {
    Raise(PyExc_TypeError, std::string("jobs must be an int or None, not ") + TypeName(object));
  }
  const long value = PyLong_AsLong(Steal(PyNumber_Index(object)).ptr());
  if (value == -1 && PyErr_Occurred()) PyErr_Clear();
  if (value < 1 || value > kMaxJobs) {
    Raise(PyExc_ValueError, "jobs must be between 1 and " + std::to_string(kMaxJobs) + ", not " +
                                py::str(jobs).cast<std::string>());
  }
  return static_cast<int>(value);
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
literal=True with read=True, TypeError for text of the wrong type (bytes without an encoding, a str
with one), LookupError for an encoding other than UTF-8 or Big5, and
UnicodeEncodeError for a str holding a lone surrogate.)doc";

constexpr const char* kConverterDoc =
    R"doc(Converter(*, literal=False, read=None, keep_front=False, first_only=False, encoding=None, jobs=None)

A converter built once for many texts, with the options of convert(): the
reading by default, the desktop program's literal tables with literal=True.
With
encoding=None it converts str, with encoding='utf-8' or 'big5' bytes.
convert_many() converts on `jobs` threads (None: every core this process
may run on) with the GIL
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

constexpr const char* kConvertManyDoc = R"doc(convert_many($self, /, texts)
--

A list of the converted texts, in order: texts is any iterable (a list, a
tuple, a generator); None stays None. Raises TypeError for an item of the
wrong type and UnicodeEncodeError for a str holding a lone surrogate; the
exception's `position` attribute is the item's index. Nothing is converted
then.)doc";

constexpr const char* kConvertTextDoc =
    R"doc(_convert_text(input, sources, replacements, non_conversion, options, encoding, max_trace_bytes)

The engine's conversion routine with the caller's tables: (result, the trace
lines kept, the number of lines left out); see addrconv.convert_text.)doc";

// Runs the body of a function that CPython calls directly: a C++ exception
// becomes the Python exception it stands for, and the function returns
// nullptr, as CPython expects.
template <typename Body>
PyObject* Guarded(Body body) {
  try {
    return body();
  } catch (py::error_already_set& error) {
    error.restore();
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& error) {
    PyErr_SetString(PyExc_RuntimeError, error.what());
  }
  return nullptr;
}

// addrconv.convert, called once per address in loops and DataFrame.apply:
// parsed by hand from the vectorcall arguments, which costs a fraction of a
// general binding's dispatch.
PyObject* ConvertFunction(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargs,
                          PyObject* kwnames) {
  return Guarded([&]() -> PyObject* {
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
  });
}

PyMethodDef kConvertMethod = {
    "convert", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&ConvertFunction)),
    METH_FASTCALL | METH_KEYWORDS, kConvertDoc};

// Converter.convert, by the same reasoning: one positional argument.
PyObject* ConverterConvertMethod(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
  return Guarded([&]() -> PyObject* {
    if (nargs != 1) {
      Raise(PyExc_TypeError,
            "convert() takes 1 argument but " + std::to_string(nargs) + " were given");
    }
    return Initialised(self).Convert(args[0]).release().ptr();
  });
}

PyMethodDef kConverterConvertMethod = {
    "convert", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&ConverterConvertMethod)),
    METH_FASTCALL, kConvertMethodDoc};

// Converter.__call__, what Series.map() calls for every value, missing
// ones included: a text of the converter's kind is converted, any other
// value (None, NaN, a number) comes back as the very object it is.
PyObject* ConverterCallMethod(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
  return Guarded([&]() -> PyObject* {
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
  });
}

// Converter.convert_many, set on the type as convert is, so that a bound
// converter.convert_many is a method of the converter itself: cloudpickle
// (Dask's pickler) ships it by its converter, which a pybind11 method's
// capsule would keep it from.
PyObject* ConverterConvertManyMethod(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                     PyObject* kwnames) {
  return Guarded([&]() -> PyObject* {
    PyObject* texts = nargs == 1 ? args[0] : nullptr;
    const Py_ssize_t keywords = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
    const bool by_name =
        nargs == 0 && keywords == 1 &&
        PyUnicode_CompareWithASCIIString(PyTuple_GET_ITEM(kwnames, 0), "texts") == 0;
    if (by_name) texts = args[0];
    if (texts == nullptr || (keywords > 0 && !by_name)) {
      Raise(PyExc_TypeError, "convert_many() takes 1 argument, texts");
    }
    return Initialised(self).ConvertMany(texts).release().ptr();
  });
}

PyMethodDef kConverterConvertManyMethod = {
    "convert_many",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&ConverterConvertManyMethod)),
    METH_FASTCALL | METH_KEYWORDS, kConvertManyDoc};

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
      // The flags are checked as convert() checks them, not by pybind11's
      // bool, which takes None and 2.5 for an answer and names no keyword
      // when it refuses one.
      .def(py::init([](py::handle literal, py::handle read, py::handle keep_front,
                       py::handle first_only, py::handle encoding, py::handle jobs) {
             return PyConverter(
                 MakeOptions(ParseFlag(literal.ptr(), "literal"), read,
                             ParseFlag(keep_front.ptr(), "keep_front"),
                             ParseFlag(first_only.ptr(), "first_only"), encoding),
                 ParseJobs(jobs));
           }),
           py::kw_only(), py::arg("literal") = false, py::arg("read") = py::none(),
           py::arg("keep_front") = false, py::arg("first_only") = false,
           py::arg("encoding") = py::none(), py::arg("jobs") = py::none())
      .def(
          "_convert_values",
          [](py::handle self, py::handle values, py::handle is_missing, bool others) {
            return Initialised(self).ConvertValues(values, is_missing, others);
          },
          py::arg("values"), py::arg("is_missing"), py::arg("others"),
          "convert_many() for a column: what is_missing(value) says is missing passes through "
          "as None does, and with others=True any value that is not a text of this kind.")
      .def_property_readonly("literal",
                             [](py::handle self) { return Initialised(self).options().literal; })
      .def_property_readonly("read",
                             [](py::handle self) { return !Initialised(self).options().literal; })
      .def_property_readonly("keep_front",
                             [](py::handle self) { return Initialised(self).options().keep_front; })
      .def_property_readonly("first_only",
                             [](py::handle self) { return Initialised(self).options().first_only; })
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
          }))
      // What object.__reduce_ex__ gives for protocol 2 and up, for every
      // protocol: below 2 it would call the pybind11 base class with the
      // object, which aborts the interpreter.
      .def("__reduce__", [](py::handle self) {
        return py::make_tuple(py::module_::import("copyreg").attr("__newobj__"),
                              py::make_tuple(py::type::handle_of(self)),
                              self.attr("__getstate__")());
      });

  {
    // Set on the type, __call__ also fills its call slot.
    auto* type = reinterpret_cast<PyTypeObject*>(m.attr("Converter").ptr());
    for (PyMethodDef* def :
         {&kConverterConvertMethod, &kConverterCallMethod, &kConverterConvertManyMethod}) {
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
