# The package tests: one installed package built into a project of its own
# (find-package-test/<package>/) by each consumer compiler, as any other
# project would build it (cmake/check_find_package.cmake), from static and
# from shared libraries: those of this build, and the other kind built from
# the sources by the test package_libraries.<kind> (libraries alone, this
# build's compiler, configuration and checks). A compiler missing on this
# machine skips its test, visibly.

find_program(QUORRIN_CONSUMER_GXX NAMES g++)
find_program(QUORRIN_CONSUMER_CLANGXX NAMES clang++)
list(JOIN QUORRIN_CHECK_LINK_OPTIONS "|" QUORRIN_PACKAGE_LINK_OPTIONS)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    set(QUORRIN_BUILD_COMPILER_NAME g++)
else()
    set(QUORRIN_BUILD_COMPILER_NAME clang++)
endif()

if(BUILD_SHARED_LIBS)
    set(QUORRIN_BUILT_KIND shared)
    set(QUORRIN_OTHER_KIND static)
else()
    set(QUORRIN_BUILT_KIND static)
    set(QUORRIN_OTHER_KIND shared)
endif()
set(QUORRIN_OTHER_KIND_BUILD ${PROJECT_BINARY_DIR}/find_package/${QUORRIN_OTHER_KIND}-libraries)
if(QUORRIN_INSTALL)
    string(COMPARE EQUAL ${QUORRIN_OTHER_KIND} shared other_shared)
    add_test(NAME package_libraries.${QUORRIN_OTHER_KIND}
        COMMAND ${CMAKE_COMMAND}
            -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
            -DBUILD_DIR=${QUORRIN_OTHER_KIND_BUILD}
            -DSHARED=${other_shared}
            -DGENERATOR=${CMAKE_GENERATOR}
            -DMAKE_PROGRAM=${CMAKE_MAKE_PROGRAM}
            -DCXX_COMPILER=${CMAKE_CXX_COMPILER}
            -DCONFIG=$<CONFIG>
            -DRUNTIME_CHECKS=${QUORRIN_RUNTIME_CHECKS}
            -DADDRESS_CHECKS=${QUORRIN_ADDRESS_CHECKS}
            -P ${PROJECT_SOURCE_DIR}/cmake/build_libraries_only.cmake
    )
    set_tests_properties(package_libraries.${QUORRIN_OTHER_KIND} PROPERTIES
        LABELS package
        TIMEOUT 900
        RUN_SERIAL TRUE
        FIXTURES_SETUP package_${QUORRIN_OTHER_KIND}
    )
endif()

# quorrin_add_package_test(NAME <name> CONSUMER <dir under find-package-test>
#     COMPONENTS <component>... REQUIRED_FILES <file>... LIBRARIES <library>...
#     PACKAGES <package>...
#     PROGRAMS <program>... FLAG_SETS <set>... VERSION_VARIABLE <variable>)
# adds the tests find_package.<name>.<kind>.<compiler>, labelled package,
# when the build installs at all (QUORRIN_INSTALL).
function(quorrin_add_package_test)
    if(NOT QUORRIN_INSTALL)
        return()
    endif()
    cmake_parse_arguments(PARSE_ARGV 0 arg "" "NAME;CONSUMER;VERSION_VARIABLE"
        "COMPONENTS;REQUIRED_FILES;LIBRARIES;PACKAGES;PROGRAMS;FLAG_SETS")
    # What a consumer's own flags do to the headers' code is the same whatever
    # checks the libraries were built with, and the unchecked build proves
    # it: a checked build's consumers are built with the first set alone
    # (no flags), which is what proves that its packages bring the checks'
    # run-times with them.
    if(QUORRIN_RUNTIME_CHECKS OR QUORRIN_ADDRESS_CHECKS)
        list(GET arg_FLAG_SETS 0 arg_FLAG_SETS)
    endif()
    foreach(list IN ITEMS COMPONENTS REQUIRED_FILES LIBRARIES PACKAGES PROGRAMS FLAG_SETS)
        list(JOIN arg_${list} "|" arg_${list})
    endforeach()
    foreach(kind IN ITEMS static shared)
        if(kind STREQUAL QUORRIN_BUILT_KIND)
            set(build_dir ${PROJECT_BINARY_DIR})
        else()
            set(build_dir ${QUORRIN_OTHER_KIND_BUILD})
        endif()
        foreach(compiler IN ITEMS g++ clang++)
            if(compiler STREQUAL "g++")
                set(compiler_path "${QUORRIN_CONSUMER_GXX}")
            else()
                set(compiler_path "${QUORRIN_CONSUMER_CLANGXX}")
            endif()
            set(test find_package.${arg_NAME}.${kind}.${compiler})
            # A shared library built with the address sanitizer loads the
            # sanitizer run-time of the compiler that built it, which another
            # compiler's consumer cannot share with its own.
            set(skip_reason "")
            if(QUORRIN_ADDRESS_CHECKS AND kind STREQUAL "shared"
               AND NOT compiler STREQUAL QUORRIN_BUILD_COMPILER_NAME)
                set(skip_reason "an address-checked shared library needs a consumer of its own compiler")
            endif()
            add_test(NAME ${test}
                COMMAND ${CMAKE_COMMAND}
                    -DBUILD_DIR=${build_dir}
                    "-DCOMPONENTS=${arg_COMPONENTS}"
                    "-DREQUIRED_FILES=${arg_REQUIRED_FILES}"
                    -DKIND=${kind}
                    "-DLIBRARIES=${arg_LIBRARIES}"
                    -DWORK_DIR=${PROJECT_BINARY_DIR}/find_package/${arg_NAME}/${kind}/${compiler}
                    -DCONSUMER_DIR=${PROJECT_SOURCE_DIR}/find-package-test/${arg_CONSUMER}
                    "-DPACKAGES=${arg_PACKAGES}"
                    "-DPROGRAMS=${arg_PROGRAMS}"
                    -DCONFIG=$<CONFIG>
                    -DGENERATOR=${CMAKE_GENERATOR}
                    -DMAKE_PROGRAM=${CMAKE_MAKE_PROGRAM}
                    -DCXX_COMPILER=${compiler_path}
                    -DCXX_COMPILER_NAME=${compiler}
                    "-DFLAG_SETS=${arg_FLAG_SETS}"
                    -DVERSION_VARIABLE=${arg_VERSION_VARIABLE}
                    -DEXPECTED_VERSION=${PROJECT_VERSION}
                    "-DLINK_OPTIONS=${QUORRIN_PACKAGE_LINK_OPTIONS}"
                    "-DSKIP_REASON=${skip_reason}"
                    -P ${PROJECT_SOURCE_DIR}/cmake/check_find_package.cmake
            )
            # It compiles and links while it runs; keep that load away from
            # timing-sensitive tests.
            set_tests_properties(${test} PROPERTIES
                LABELS package
                TIMEOUT 300
                RUN_SERIAL TRUE
                SKIP_REGULAR_EXPRESSION "package test skipped"
            )
            if(NOT kind STREQUAL QUORRIN_BUILT_KIND)
                set_tests_properties(${test} PROPERTIES FIXTURES_REQUIRED package_${kind})
            endif()
        endforeach()
    endforeach()
endfunction()

# The source tree embedded in another project by add_subdirectory: the
# library alone is configured, built and linked (cmake/check_embedding.cmake).
# What it proves is the project's structure, the same in every build: the
# unchecked build runs it, and the checked ones, where building the libraries
# again takes minutes, leave it to that one.
if(QUORRIN_RUNTIME_CHECKS OR QUORRIN_ADDRESS_CHECKS)
    return()
endif()
add_test(NAME embedded_library
    COMMAND ${CMAKE_COMMAND}
        -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
        -DWORK_DIR=${PROJECT_BINARY_DIR}/embedding
        -DGENERATOR=${CMAKE_GENERATOR}
        -DMAKE_PROGRAM=${CMAKE_MAKE_PROGRAM}
        -DCXX_COMPILER=${CMAKE_CXX_COMPILER}
        -DCONFIG=$<CONFIG>
        -DRUNTIME_CHECKS=${QUORRIN_RUNTIME_CHECKS}
        -DADDRESS_CHECKS=${QUORRIN_ADDRESS_CHECKS}
        -P ${PROJECT_SOURCE_DIR}/cmake/check_embedding.cmake
)
set_tests_properties(embedded_library PROPERTIES LABELS package TIMEOUT 900 RUN_SERIAL TRUE)
