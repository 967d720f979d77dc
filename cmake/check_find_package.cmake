# Installs vossel from a build tree into a fresh prefix, then configures,
# builds and runs the project in find-package-test against that prefix only.
# Stops with an error at the first step that fails.
#
# Run with cmake -P and these variables:
#   BUILD_DIR        the build tree to install from
#   WORK_DIR         scratch directory; emptied first
#   CONSUMER_DIR     source directory of the consuming project
#   CONFIG           build configuration, used for install and the consumer
#   GENERATOR        CMake generator for the consumer
#   MAKE_PROGRAM     build tool of that generator (may be empty)
#   CXX_COMPILER     C++ compiler of the library's build
#   CXX_FLAGS        compile flags the library was built with
#   LINKER_FLAGS     link flags the library's executables were linked with
#   EXPECTED_VERSION version the installed package must report

foreach(var IN ITEMS BUILD_DIR WORK_DIR CONSUMER_DIR GENERATOR CXX_COMPILER EXPECTED_VERSION)
    if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
        message(FATAL_ERROR "check_find_package: ${var} is not set")
    endif()
endforeach()

set(prefix "${WORK_DIR}/prefix")
set(consumer_build "${WORK_DIR}/build")
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

set(config_args)
if(NOT "${CONFIG}" STREQUAL "")
    set(config_args --config "${CONFIG}")
endif()

message(STATUS "Installing vossel from ${BUILD_DIR} into ${prefix}")
execute_process(
    COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}"
            --component vossel ${config_args}
    COMMAND_ERROR_IS_FATAL ANY
)

# The installed tree must be usable without the sources or the build tree.
foreach(required IN ITEMS include/vossel/vossel.hpp)
    if(NOT EXISTS "${prefix}/${required}")
        message(FATAL_ERROR "install did not produce ${prefix}/${required}")
    endif()
endforeach()
file(GLOB_RECURSE config_files "${prefix}/*/vosselConfig.cmake")
if(NOT config_files)
    message(FATAL_ERROR "install did not produce vosselConfig.cmake under ${prefix}")
endif()

set(configure_args
    -S "${CONSUMER_DIR}"
    -B "${consumer_build}"
    -G "${GENERATOR}"
    "-DCMAKE_PREFIX_PATH=${prefix}"
    "-DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF"
    "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}"
    "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
    "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}"
    "-DVOSSEL_EXPECTED_VERSION=${EXPECTED_VERSION}"
)
if(NOT "${CONFIG}" STREQUAL "")
    list(APPEND configure_args "-DCMAKE_BUILD_TYPE=${CONFIG}")
endif()
if(NOT "${MAKE_PROGRAM}" STREQUAL "")
    list(APPEND configure_args "-DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}")
endif()

message(STATUS "Configuring ${CONSUMER_DIR} against ${prefix}")
execute_process(COMMAND "${CMAKE_COMMAND}" ${configure_args} COMMAND_ERROR_IS_FATAL ANY)

# The package must have come from the fresh prefix and nowhere else.
file(STRINGS "${consumer_build}/CMakeCache.txt" vossel_dir_line REGEX "^vossel_DIR:")
string(REGEX REPLACE "^vossel_DIR:[A-Z]+=" "" vossel_dir "${vossel_dir_line}")
file(REAL_PATH "${prefix}" real_prefix)
file(REAL_PATH "${vossel_dir}" real_vossel_dir)
string(FIND "${real_vossel_dir}/" "${real_prefix}/" at)
if(NOT at EQUAL 0)
    message(FATAL_ERROR "the consumer found vossel in '${vossel_dir}', not under ${prefix}")
endif()

message(STATUS "Building the consumer")
execute_process(
    COMMAND "${CMAKE_COMMAND}" --build "${consumer_build}" ${config_args}
    COMMAND_ERROR_IS_FATAL ANY
)

set(consumer "")
foreach(candidate IN ITEMS
        "${consumer_build}/vossel_consumer"
        "${consumer_build}/${CONFIG}/vossel_consumer")
    if(EXISTS "${candidate}" AND NOT IS_DIRECTORY "${candidate}")
        set(consumer "${candidate}")
        break()
    endif()
endforeach()
if(consumer STREQUAL "")
    message(FATAL_ERROR "no vossel_consumer executable in ${consumer_build}")
endif()

message(STATUS "Running ${consumer}")
execute_process(COMMAND "${consumer}" COMMAND_ERROR_IS_FATAL ANY)
