# QUORRIN_STATIC_PROGRAMS: link the shipped program quorrin (and the output
# floor it is timed against) statically, so that it loads nothing at run
# time, which also spares it the few milliseconds of dynamic loading that
# would otherwise be a fifth of its run.
#
# On by default where a static C++ program links here (the C library's and
# the C++ library's static archives are installed), the libraries are built
# static (a static program cannot link a shared library) and the build has no
# run-time checks: the sanitizers' run-times are meant to be loaded
# dynamically (a static program with clang's undefined-behaviour checks links
# and then crashes at start-up).

include(CheckCXXSourceCompiles)
include(CMakePushCheckState)

cmake_push_check_state(RESET)
set(CMAKE_REQUIRED_LINK_OPTIONS -static)
check_cxx_source_compiles([[
#include <cstdio>
#include <string>
int main(int argc, char**) {
    const std::string text(static_cast<std::size_t>(argc), 'x');
    return std::puts(text.c_str()) < 0 ? 1 : 0;
}
]] QUORRIN_STATIC_LINK_WORKS)
cmake_pop_check_state()

set(static_default OFF)
if(QUORRIN_STATIC_LINK_WORKS AND NOT BUILD_SHARED_LIBS AND NOT QUORRIN_RUNTIME_CHECKS
   AND NOT QUORRIN_ADDRESS_CHECKS)
    set(static_default ON)
endif()
option(QUORRIN_STATIC_PROGRAMS
    "Link quorrin statically (on where a static program links, the libraries are static and the build has no run-time checks)"
    ${static_default})
unset(static_default)

if(QUORRIN_STATIC_PROGRAMS)
    if(NOT QUORRIN_STATIC_LINK_WORKS)
        message(FATAL_ERROR "QUORRIN_STATIC_PROGRAMS is on, but a static C++ program does not "
            "link here (are the static C and C++ libraries installed?)")
    endif()
    if(BUILD_SHARED_LIBS)
        message(FATAL_ERROR "QUORRIN_STATIC_PROGRAMS cannot go with BUILD_SHARED_LIBS: a static "
            "program links static libraries only (configure a fresh build directory, or turn "
            "QUORRIN_STATIC_PROGRAMS off)")
    endif()
    if(QUORRIN_RUNTIME_CHECKS OR QUORRIN_ADDRESS_CHECKS)
        message(FATAL_ERROR "QUORRIN_STATIC_PROGRAMS cannot go with QUORRIN_RUNTIME_CHECKS or "
            "QUORRIN_ADDRESS_CHECKS, whose run-times are loaded dynamically")
    endif()
endif()

# Links program `target` statically when QUORRIN_STATIC_PROGRAMS is on.
function(quorrin_static_program target)
    if(QUORRIN_STATIC_PROGRAMS)
        target_link_options(${target} PRIVATE -static)
    endif()
endfunction()
