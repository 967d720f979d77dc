# QUORRIN_BUILD_PYTHON: the Python module `quorrin` (python/), built with
# pybind11 for one Python, Python3_EXECUTABLE: by default /usr/bin/python3
# where it exists, the system's Python with its own numpy (Debian's
# python3-numpy), rather than the first python3 on PATH, which may be another
# one without numpy.
#
# On by default at the top level where that Python's headers, numpy and
# pybind11 are found, the build is not a cross build (the module would be for
# another processor than the Python found here), and it has no address
# checks: the address sanitizer's run-time must be the first library of a
# process, which a module loaded into an unchecked Python cannot be. Off
# otherwise, with a status message that says why.

set(python_default OFF)
set(python_missing "")
if(NOT PROJECT_IS_TOP_LEVEL)
    set(python_missing "the project is embedded in another")
elseif(CMAKE_CROSSCOMPILING)
    set(python_missing "a cross build: this machine's Python could not load the module")
elseif(QUORRIN_ADDRESS_CHECKS)
    set(python_missing "QUORRIN_ADDRESS_CHECKS is on; the address sanitizer's run-time cannot be loaded into an unchecked Python")
else()
    if(NOT DEFINED Python3_EXECUTABLE AND EXISTS /usr/bin/python3)
        set(Python3_EXECUTABLE /usr/bin/python3 CACHE FILEPATH
            "The Python the module is built for, tested with and installed into")
    endif()
    find_package(Python3 COMPONENTS Interpreter Development.Module NumPy)
    if(Python3_FOUND)
        find_package(pybind11 CONFIG QUIET)
    endif()
    if(NOT Python3_FOUND)
        set(python_missing "no Python 3 with its headers and numpy (python3-dev, python3-numpy)")
    elseif(NOT pybind11_FOUND)
        set(python_missing "no pybind11 (pybind11-dev)")
    else()
        set(python_default ON)
    endif()
endif()

option(QUORRIN_BUILD_PYTHON
    "Build the Python module quorrin (needs pybind11, Python's headers and numpy)" ${python_default})
if(QUORRIN_BUILD_PYTHON AND NOT python_default)
    message(FATAL_ERROR "QUORRIN_BUILD_PYTHON is on, but ${python_missing}")
endif()
if(NOT QUORRIN_BUILD_PYTHON AND PROJECT_IS_TOP_LEVEL)
    if(python_missing STREQUAL "")
        set(python_missing "QUORRIN_BUILD_PYTHON is off")
    endif()
    message(STATUS "The Python module is not built: ${python_missing}")
endif()
unset(python_default)
unset(python_missing)
