# Configures and builds the libraries alone from the source tree, static or
# shared, with the installing build's compiler, configuration and checks: the
# package tests' build of the kind of library their own build did not make.
#
# Run with cmake -P and these variables:
#   SOURCE_DIR, BUILD_DIR  the source tree, and the build tree to make (emptied first)
#   SHARED                 ON for shared libraries, OFF for static ones
#   GENERATOR, MAKE_PROGRAM, CXX_COMPILER, CONFIG
#   RUNTIME_CHECKS, ADDRESS_CHECKS  the installing build's checks

cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE "${BUILD_DIR}")
set(configure_args
    -S "${SOURCE_DIR}"
    -B "${BUILD_DIR}"
    -G "${GENERATOR}"
    "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}"
    "-DCMAKE_BUILD_TYPE=${CONFIG}"
    "-DBUILD_SHARED_LIBS=${SHARED}"
    -DQUORRIN_BUILD_PROGRAMS=OFF
    -DQUORRIN_BUILD_TESTS=OFF
    -DQUORRIN_BUILD_BENCHMARKS=OFF
    -DQUORRIN_INSTALL=ON
    "-DQUORRIN_RUNTIME_CHECKS=${RUNTIME_CHECKS}"
    "-DQUORRIN_ADDRESS_CHECKS=${ADDRESS_CHECKS}"
)
if(NOT "${MAKE_PROGRAM}" STREQUAL "")
    list(APPEND configure_args "-DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" ${configure_args} COMMAND_ERROR_IS_FATAL ANY)
set(config_args)
if(NOT "${CONFIG}" STREQUAL "")
    set(config_args --config "${CONFIG}")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" --build "${BUILD_DIR}" ${config_args}
    COMMAND_ERROR_IS_FATAL ANY)
