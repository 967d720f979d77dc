# The warnings and run-time checks of this project's own targets.
#
# They are a property of how this project builds its code, never of how a
# user builds theirs: every flag below is PRIVATE to the target that gets it,
# so none reaches a project that embeds this one or links an installed
# package. A library built with the checks holds instrumented code that calls
# into the checks' run-times: its interface carries their link options
# (QUORRIN_CHECK_LINK_OPTIONS; cmake/libraries.cmake), so that its users link
# them without knowing how it was built.
#
# Reads QUORRIN_WARNINGS_AS_ERRORS, QUORRIN_RUNTIME_CHECKS and
# QUORRIN_ADDRESS_CHECKS; sets QUORRIN_CHECK_LINK_OPTIONS, the link options of
# a program built with the checks, for the caller.

set(QUORRIN_WARNING_OPTIONS -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow)
if(QUORRIN_WARNINGS_AS_ERRORS)
    list(APPEND QUORRIN_WARNING_OPTIONS -Werror)
endif()

set(QUORRIN_CHECK_COMPILE_OPTIONS)
set(QUORRIN_CHECK_DEFINITIONS)
set(QUORRIN_CHECK_LINK_OPTIONS)

if(QUORRIN_RUNTIME_CHECKS)
    # Unsigned wrap-around is checked by clang alone. Arithmetic meant to wrap
    # says so where it happens (vossel/detail/wrapping.hpp); the files left out
    # of that one check, the standard library's headers above all, are listed
    # in cmake/runtime_checks_ignorelist.txt.
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "QUORRIN_RUNTIME_CHECKS needs clang, whose checks include unsigned "
            "wrap-around: configure with -DCMAKE_CXX_COMPILER=clang++")
    endif()
    list(APPEND QUORRIN_CHECK_COMPILE_OPTIONS
        -fsanitize=undefined,unsigned-integer-overflow -fno-sanitize-recover=all
        "-fsanitize-ignorelist=${CMAKE_CURRENT_LIST_DIR}/runtime_checks_ignorelist.txt")
    list(APPEND QUORRIN_CHECK_DEFINITIONS _GLIBCXX_ASSERTIONS)
    list(APPEND QUORRIN_CHECK_LINK_OPTIONS -fsanitize=undefined)
endif()

if(QUORRIN_ADDRESS_CHECKS)
    list(APPEND QUORRIN_CHECK_COMPILE_OPTIONS
        -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    list(APPEND QUORRIN_CHECK_LINK_OPTIONS -fsanitize=address,undefined)
endif()

# Gives `target` this project's warnings and checks, privately.
function(quorrin_target_checks target)
    target_compile_options(${target} PRIVATE
        ${QUORRIN_WARNING_OPTIONS} ${QUORRIN_CHECK_COMPILE_OPTIONS})
    target_compile_definitions(${target} PRIVATE ${QUORRIN_CHECK_DEFINITIONS})
    # Static libraries and object files are not linked: the checks' run-times
    # come in where they are, in the programs, tests and shared libraries.
    target_link_options(${target} PRIVATE ${QUORRIN_CHECK_LINK_OPTIONS})
endfunction()

# Gives every target built in `directory` and the directories below it the
# warnings and checks; interface libraries build nothing and are passed over.
# Called once the project's directories are all added, so that no target of
# ours is forgotten and none of an embedding project is touched.
function(quorrin_checks_in_directory directory)
    get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        if(NOT type STREQUAL "INTERFACE_LIBRARY" AND NOT type STREQUAL "UTILITY")
            quorrin_target_checks(${target})
        endif()
    endforeach()
    get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
    foreach(subdirectory IN LISTS subdirectories)
        # Only this project's own directories: not GoogleTest's sources
        # (QUORRIN_GOOGLETEST_SOURCE), built in where none is installed.
        cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${subdirectory}" NORMALIZE ours)
        if(ours)
            quorrin_checks_in_directory(${subdirectory})
        endif()
    endforeach()
endfunction()
