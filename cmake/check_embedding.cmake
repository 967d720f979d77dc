# Builds embedding-test/, a tiny project that takes the source tree in with
# add_subdirectory, and runs its consumer. The embedding project makes none of
# the programs' and tests' dependencies available (find_package of CLI11,
# libpng, GoogleTest or Google Benchmark fails there), so the configuration
# passes only if the embedded project looks for none of them; and the build
# must make no program of the embedded project, and its install install
# nothing. The consumer is given no flags: what the library needs (the
# checks' run-times, when they are passed on) comes with its target.
#
# Run with cmake -P and these variables:
#   SOURCE_DIR      the source tree to embed
#   WORK_DIR        scratch directory; emptied first
#   GENERATOR, MAKE_PROGRAM, CXX_COMPILER, CONFIG
#   RUNTIME_CHECKS, ADDRESS_CHECKS  the build's checks, passed to the embedded project

cmake_minimum_required(VERSION 3.25)

set(build "${WORK_DIR}/build")
file(REMOVE_RECURSE "${WORK_DIR}")
set(configure_args
    -S "${SOURCE_DIR}/embedding-test"
    -B "${build}"
    -G "${GENERATOR}"
    "-DQUORRIN_SOURCE_DIR=${SOURCE_DIR}"
    "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}"
    "-DCMAKE_BUILD_TYPE=${CONFIG}"
    "-DQUORRIN_RUNTIME_CHECKS=${RUNTIME_CHECKS}"
    "-DQUORRIN_ADDRESS_CHECKS=${ADDRESS_CHECKS}"
    -DCMAKE_DISABLE_FIND_PACKAGE_CLI11=ON
    -DCMAKE_DISABLE_FIND_PACKAGE_PNG=ON
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
    -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON
)
if(NOT "${MAKE_PROGRAM}" STREQUAL "")
    list(APPEND configure_args "-DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" ${configure_args} COMMAND_ERROR_IS_FATAL ANY)

set(config_args)
if(NOT "${CONFIG}" STREQUAL "")
    set(config_args --config "${CONFIG}")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" --build "${build}" ${config_args}
    COMMAND_ERROR_IS_FATAL ANY)

foreach(program IN ITEMS quorrin quorrin-search search_tests vossel_tests search_benchmarks)
    file(GLOB_RECURSE made "${build}/${program}")
    if(made)
        message(FATAL_ERROR "the embedded project built ${made}")
    endif()
endforeach()

file(GLOB consumer "${build}/search_consumer" "${build}/*/search_consumer")
if(NOT consumer)
    message(FATAL_ERROR "no search_consumer in ${build}")
endif()
list(GET consumer 0 consumer)
execute_process(COMMAND "${consumer}" COMMAND_ERROR_IS_FATAL ANY)

# The embedding project installs nothing itself, and the embedded one, whose
# install rules are off, nothing either.
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${build}" --prefix "${WORK_DIR}/prefix"
        ${config_args}
    COMMAND_ERROR_IS_FATAL ANY)
file(GLOB_RECURSE installed "${WORK_DIR}/prefix/*")
if(installed)
    message(FATAL_ERROR "the embedded project installed ${installed}")
endif()
