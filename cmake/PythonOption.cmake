# Defines ADDRCONV_PYTHON, on by default when pybind11 and the Python headers
# are there. The interpreter is the system's (/usr/bin/python3 on Debian)
# unless Python_EXECUTABLE says otherwise: the extension must load into the
# python3 that the system's pandas, Dask and pytest belong to, not whichever
# python3 is first on PATH.
if(NOT DEFINED Python_EXECUTABLE AND EXISTS /usr/bin/python3)
  set(Python_EXECUTABLE /usr/bin/python3 CACHE FILEPATH "The Python that the extension is built for")
endif()
find_package(Python 3.9 QUIET COMPONENTS Interpreter Development.Module)
find_package(pybind11 2.6 CONFIG QUIET)
if(Python_FOUND AND pybind11_FOUND)
  set(addrconv_python_default ON)
else()
  set(addrconv_python_default OFF)
endif()
option(ADDRCONV_PYTHON "Build the Python package (needs pybind11 and the Python headers)"
       ${addrconv_python_default})
