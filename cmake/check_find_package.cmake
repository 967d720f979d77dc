# Installs one package from a build tree into a fresh prefix, then
# configures, builds and runs a consuming project of find-package-test/
# against that prefix only, with one consumer compiler under each set of the
# consumer's own compiler flags asked for. The consumer gets none of the
# library build's flags: whatever the installed library needs must come with
# its exported targets. Runs every flag set, then stops with an error naming
# each one that failed.
#
# Where the consumer's compiler is missing it prints "package test skipped"
# and stops without error: the test's SKIP_REGULAR_EXPRESSION makes that a
# skip in CTest's report, not a pass.
#
# Run with cmake -P and these variables ('|' separates the items of a list):
#   BUILD_DIR        the build tree to install from
#   COMPONENTS       the install components to install, in order
#   REQUIRED_FILES   files, relative to the prefix, the install must produce
#   KIND             static or shared: the kind of library the build made
#   LIBRARIES        the libraries the components install, by name (lib<name>.a
#                    or lib<name>.so with its versions)
#   WORK_DIR         scratch directory; emptied first
#   CONSUMER_DIR     source directory of the consuming project
#   PACKAGES         packages the consumer must find in the prefix
#   PROGRAMS         the consumer's programs to run
#   CONFIG           build configuration to install (may be empty)
#   GENERATOR        CMake generator for the consumer
#   MAKE_PROGRAM     build tool of that generator (may be empty)
#   CXX_COMPILER     the consumer's C++ compiler; a value ending in -NOTFOUND
#                    (find_program found none) skips the test
#   CXX_COMPILER_NAME the name it was looked for by, for the messages
#   FLAG_SETS        names of the consumer's flag sets (below) to build with
#   VERSION_VARIABLE the consumer's variable for EXPECTED_VERSION
#   EXPECTED_VERSION version the installed package must report
#   SKIP_REASON      when not empty, the test is skipped and says why
#   LINK_OPTIONS     the link options of the run-times of the build's checks
#                    (may be empty): a package from a checked build holds
#                    instrumented code, and its targets must hand exactly these
#                    to the consumer, who is given no flags of the build's

cmake_minimum_required(VERSION 3.25)

foreach(var IN ITEMS BUILD_DIR COMPONENTS REQUIRED_FILES KIND LIBRARIES WORK_DIR CONSUMER_DIR PACKAGES PROGRAMS
                     GENERATOR CXX_COMPILER_NAME FLAG_SETS VERSION_VARIABLE EXPECTED_VERSION)
    if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
        message(FATAL_ERROR "check_find_package: ${var} is not set")
    endif()
    string(REPLACE "|" ";" ${var} "${${var}}")
endforeach()

if(NOT "${SKIP_REASON}" STREQUAL "")
    message("package test skipped: ${SKIP_REASON}")
    return()
endif()
if(NOT CXX_COMPILER OR NOT EXISTS "${CXX_COMPILER}")
    message("package test skipped: no consumer compiler ${CXX_COMPILER_NAME}")
    return()
endif()

set(prefix "${WORK_DIR}/prefix")
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

set(config_args)
if(NOT "${CONFIG}" STREQUAL "")
    set(config_args --config "${CONFIG}")
endif()

# Each component alone: what the package needs must be in the components it
# names, and nothing else of the build is there to hide a gap.
foreach(component IN LISTS COMPONENTS)
    message(STATUS "Installing ${component} from ${BUILD_DIR} into ${prefix}")
    execute_process(
        COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}"
                --component ${component} ${config_args}
        COMMAND_ERROR_IS_FATAL ANY
    )
endforeach()

# The installed tree must be usable without the sources or the build tree.
foreach(required IN LISTS REQUIRED_FILES)
    file(GLOB_RECURSE found "${prefix}/${required}")
    if(NOT found)
        message(FATAL_ERROR "install did not produce ${required} under ${prefix}")
    endif()
endforeach()

# Each library as the build made it, and not the other kind.
string(REGEX MATCH "^[0-9]+" major_version "${EXPECTED_VERSION}")
foreach(library IN LISTS LIBRARIES)
    if(KIND STREQUAL "shared")
        set(wanted lib${library}.so lib${library}.so.${major_version}
            lib${library}.so.${EXPECTED_VERSION})
        set(unwanted lib${library}.a)
    else()
        set(wanted lib${library}.a)
        set(unwanted lib${library}.so)
    endif()
    foreach(name IN LISTS wanted)
        file(GLOB_RECURSE found "${prefix}/${name}")
        if(NOT found)
            message(FATAL_ERROR "install of a ${KIND} build did not produce ${name} under ${prefix}")
        endif()
    endforeach()
    file(GLOB_RECURSE found "${prefix}/${unwanted}")
    if(found)
        message(FATAL_ERROR "install of a ${KIND} build produced ${found}")
    endif()
endforeach()

# The packages ask their users for what using them needs, and for none of
# the flags this build gave its own code: no warnings, no sanitizers, no
# checked containers when compiling; when linking, the checks' run-times and
# nothing else.
string(REPLACE "|" ";" LINK_OPTIONS "${LINK_OPTIONS}")
set(link_option_lines 0)
file(GLOB_RECURSE target_files "${prefix}/*Targets*.cmake")
foreach(target_file IN LISTS target_files)
    file(STRINGS "${target_file}" build_flags REGEX "-W[a-z]|-fsanitize|_GLIBCXX_ASSERTIONS")
    foreach(line IN LISTS build_flags)
        math(EXPR link_option_lines "${link_option_lines} + 1")
        if(NOT line MATCHES "^ *INTERFACE_LINK_OPTIONS \"(.*)\"$")
            message(FATAL_ERROR "${target_file} hands the build's own flags to its users: ${line}")
        endif()
        if(NOT CMAKE_MATCH_1 STREQUAL "${LINK_OPTIONS}")
            message(FATAL_ERROR "${target_file} links its users with '${CMAKE_MATCH_1}', where "
                "the build's checks need '${LINK_OPTIONS}'")
        endif()
    endforeach()
endforeach()
if(LINK_OPTIONS AND link_option_lines EQUAL 0)
    message(FATAL_ERROR "the package's targets leave out the link options of the build's "
        "checks (${LINK_OPTIONS}), which its instrumented code needs")
endif()

# The consumer's own flags: floating-point options that let the compiler
# round single-precision steps differently (fast-math, fused multiply-adds
# with the host's instruction set), which must not change what a cell is,
# and none at all.
set(known_flag_sets
    "plain|"
    "O2-fast-math|-O2 -ffast-math"
    "Ofast|-Ofast"
    "O2-native-contract-fast|-O2 -march=native -ffp-contract=fast"
    "Ofast-native|-Ofast -march=native"
)

file(REAL_PATH "${prefix}" real_prefix)
get_filename_component(compiler_name "${CXX_COMPILER}" NAME)
set(failures)
foreach(set_name IN LISTS FLAG_SETS)
    set(flags)
    foreach(flag_set IN LISTS known_flag_sets)
        string(REPLACE "|" ";" flag_set "${flag_set}")
        list(GET flag_set 0 known_name)
        if(known_name STREQUAL set_name)
            list(LENGTH flag_set fields)
            set(flags "")
            if(fields GREATER 1)
                list(GET flag_set 1 flags)
            endif()
        endif()
    endforeach()
    if(NOT DEFINED flags)
        message(FATAL_ERROR "check_find_package: no flag set named ${set_name}")
    endif()
    set(consumer_build "${WORK_DIR}/${compiler_name}-${set_name}")
    set(what "${compiler_name} '${flags}'")

    set(configure_args
        -S "${CONSUMER_DIR}"
        -B "${consumer_build}"
        -G "${GENERATOR}"
        "-DCMAKE_PREFIX_PATH=${prefix}"
        "-DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF"
        "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}"
        "-DCMAKE_CXX_FLAGS=${flags}"
        "-D${VERSION_VARIABLE}=${EXPECTED_VERSION}"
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
    foreach(package IN LISTS PACKAGES)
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
    foreach(program IN LISTS PROGRAMS)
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

if(failures)
    list(JOIN failures "\n  " failures)
    message(FATAL_ERROR "the installed package failed its consumer:\n  ${failures}")
endif()
