# Installs vossel from a build tree into a fresh prefix, then configures,
# builds and runs the project in find-package-test against that prefix only,
# once for each consumer compiler and each set of the consumer's own compiler
# flags below. The consumer gets none of the library build's flags: whatever
# the installed library needs (sanitizer run-times, say) must come with its
# exported target. Runs every combination, then stops with an error naming
# each one that failed.
#
# Run with cmake -P and these variables:
#   BUILD_DIR        the build tree to install from
#   WORK_DIR         scratch directory; emptied first
#   CONSUMER_DIR     source directory of the consuming project
#   CONFIG           build configuration to install (may be empty)
#   GENERATOR        CMake generator for the consumer
#   MAKE_PROGRAM     build tool of that generator (may be empty)
#   CXX_COMPILERS    the consumer's C++ compilers, separated by '|'
#   EXPECTED_VERSION version the installed package must report
#   CONSUMER_LINK_FLAGS the run-times of the build's checks (may be empty): a
#                    package from a checked build holds instrumented code, and
#                    its consumer links their run-times itself

cmake_minimum_required(VERSION 3.25)

foreach(var IN ITEMS BUILD_DIR WORK_DIR CONSUMER_DIR GENERATOR CXX_COMPILERS EXPECTED_VERSION)
    if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
        message(FATAL_ERROR "check_find_package: ${var} is not set")
    endif()
endforeach()

set(prefix "${WORK_DIR}/prefix")
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

set(config_args)
if(NOT "${CONFIG}" STREQUAL "")
    set(config_args --config "${CONFIG}")
endif()

# The floor library and the search library, each its own component.
foreach(component IN ITEMS vossel quorrin)
    message(STATUS "Installing ${component} from ${BUILD_DIR} into ${prefix}")
    execute_process(
        COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}"
                --component ${component} ${config_args}
        COMMAND_ERROR_IS_FATAL ANY
    )
endforeach()

# The installed tree must be usable without the sources or the build tree.
foreach(required IN ITEMS include/vossel/vossel.hpp include/quorrin/search.hpp)
    if(NOT EXISTS "${prefix}/${required}")
        message(FATAL_ERROR "install did not produce ${prefix}/${required}")
    endif()
endforeach()
file(GLOB_RECURSE config_files "${prefix}/*/vosselConfig.cmake")
if(NOT config_files)
    message(FATAL_ERROR "install did not produce vosselConfig.cmake under ${prefix}")
endif()

# The packages ask their users for what using them needs, and for none of
# the flags this build gave its own code: no warnings, no sanitizers.
file(GLOB_RECURSE target_files "${prefix}/*Targets*.cmake")
foreach(target_file IN LISTS target_files)
    file(STRINGS "${target_file}" build_flags REGEX "-W[a-z]|-fsanitize|_GLIBCXX_ASSERTIONS")
    if(build_flags)
        message(FATAL_ERROR "${target_file} hands the build's own flags to its users: ${build_flags}")
    endif()
endforeach()

# The consumer's own flags, one build each: floating-point options that let
# the compiler round single-precision steps differently (fast-math, fused
# multiply-adds with the host's instruction set), which must not change what
# a cell is, and none at all.
set(flag_sets
    "plain|"
    "O2-fast-math|-O2 -ffast-math"
    "Ofast|-Ofast"
    "O2-native-contract-fast|-O2 -march=native -ffp-contract=fast"
    "Ofast-native|-Ofast -march=native"
)

string(REPLACE "|" ";" compilers "${CXX_COMPILERS}")
set(failures)
foreach(compiler IN LISTS compilers)
    if(NOT EXISTS "${compiler}")
        message(FATAL_ERROR "check_find_package: no consumer compiler '${compiler}'")
    endif()
    get_filename_component(compiler_name "${compiler}" NAME)
    foreach(flag_set IN LISTS flag_sets)
        string(REPLACE "|" ";" flag_set "${flag_set}")
        list(GET flag_set 0 set_name)
        list(LENGTH flag_set fields)
        set(flags "")
        if(fields GREATER 1)
            list(GET flag_set 1 flags)
        endif()
        set(consumer_build "${WORK_DIR}/${compiler_name}-${set_name}")
        set(what "${compiler_name} '${flags}'")

        set(configure_args
            -S "${CONSUMER_DIR}"
            -B "${consumer_build}"
            -G "${GENERATOR}"
            "-DCMAKE_PREFIX_PATH=${prefix}"
            "-DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF"
            "-DCMAKE_CXX_COMPILER=${compiler}"
            "-DCMAKE_CXX_FLAGS=${flags}"
            "-DCMAKE_EXE_LINKER_FLAGS=${CONSUMER_LINK_FLAGS}"
            "-DVOSSEL_EXPECTED_VERSION=${EXPECTED_VERSION}"
        )
        if(NOT "${MAKE_PROGRAM}" STREQUAL "")
            list(APPEND configure_args "-DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}")
        endif()

        message(STATUS "Consumer built by ${what}")
        execute_process(COMMAND "${CMAKE_COMMAND}" ${configure_args}
            RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
        if(NOT result EQUAL 0)
            message("${output}")
            list(APPEND failures "${what}: configure failed")
            continue()
        endif()

        # The packages must have come from the fresh prefix and nowhere else.
        file(REAL_PATH "${prefix}" real_prefix)
        foreach(package IN ITEMS vossel quorrin)
            file(STRINGS "${consumer_build}/CMakeCache.txt" dir_line REGEX "^${package}_DIR:")
            string(REGEX REPLACE "^${package}_DIR:[A-Z]+=" "" package_dir "${dir_line}")
            file(REAL_PATH "${package_dir}" real_package_dir)
            string(FIND "${real_package_dir}/" "${real_prefix}/" at)
            if(NOT at EQUAL 0)
                message(FATAL_ERROR
                    "the consumer found ${package} in '${package_dir}', not under ${prefix}")
            endif()
        endforeach()

        execute_process(COMMAND "${CMAKE_COMMAND}" --build "${consumer_build}"
            RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
        if(NOT result EQUAL 0)
            message("${output}")
            list(APPEND failures "${what}: build failed")
            continue()
        endif()

        # Single-configuration generators put them at the top, others in a
        # directory per configuration.
        foreach(program IN ITEMS vossel_consumer search_consumer)
            file(GLOB consumer "${consumer_build}/${program}" "${consumer_build}/*/${program}")
            if(NOT consumer)
                message(FATAL_ERROR "no ${program} executable in ${consumer_build}")
            endif()
            list(GET consumer 0 consumer)
            execute_process(COMMAND "${consumer}"
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
            message(STATUS "  ${output}")
            if(NOT result EQUAL 0)
                list(APPEND failures "${what}: ${program} failed (${result})")
            endif()
        endforeach()
    endforeach()
endforeach()

if(failures)
    list(JOIN failures "\n  " failures)
    message(FATAL_ERROR "the installed vossel failed its consumer:\n  ${failures}")
endif()
