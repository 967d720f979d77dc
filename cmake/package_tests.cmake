# The package tests (label `package`). Each installed package is built into a
# project of its own (find-package-test/<package>/) as any other project would
# build it, by `ctest --build-and-test`: one test for each kind of library
# (static, shared), consumer compiler (g++, clang++) and set of the consumer's
# own flags. The libraries are those of this build, and the other kind, built
# from the sources by the test package_libraries.<kind> (libraries alone, this
# build's compiler, configuration and checks). The install into a fresh prefix
# is the fixture a package's consumers of one kind share. A consumer compiler
# missing on this machine disables its tests, which CTest reports as not run.

find_program(QUORRIN_CONSUMER_GXX NAMES g++)
find_program(QUORRIN_CONSUMER_CLANGXX NAMES clang++)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    set(quorrin_build_compiler g++)
else()
    set(quorrin_build_compiler clang++)
endif()

# The consumers' own flag sets: floating-point options that let the compiler
# round single-precision steps differently (fast-math, fused multiply-adds with
# the host's instruction set), which must not change what a cell is, and none.
set(quorrin_consumer_flags_plain "")
set(quorrin_consumer_flags_O2-fast-math "-O2 -ffast-math")
set(quorrin_consumer_flags_Ofast "-Ofast")
set(quorrin_consumer_flags_O2-native-contract-fast "-O2 -march=native -ffp-contract=fast")
set(quorrin_consumer_flags_Ofast-native "-Ofast -march=native")

# How every project of the package tests is configured and built: this build's
# generator, a fresh cache each time.
set(quorrin_build_and_test ${CMAKE_CTEST_COMMAND} --build-and-test)
set(quorrin_build_tool --build-generator ${CMAKE_GENERATOR})
if(CMAKE_MAKE_PROGRAM)
    list(APPEND quorrin_build_tool --build-makeprogram ${CMAKE_MAKE_PROGRAM})
endif()

if(BUILD_SHARED_LIBS)
    set(quorrin_built_kind shared)
    set(quorrin_other_kind static)
else()
    set(quorrin_built_kind static)
    set(quorrin_other_kind shared)
endif()
set(quorrin_other_kind_build ${PROJECT_BINARY_DIR}/find_package/${quorrin_other_kind}-libraries)
if(QUORRIN_INSTALL)
    string(COMPARE EQUAL ${quorrin_other_kind} shared other_shared)
    add_test(NAME package_libraries.${quorrin_other_kind}
        COMMAND ${quorrin_build_and_test} ${PROJECT_SOURCE_DIR} ${quorrin_other_kind_build}
            ${quorrin_build_tool} --build-noclean
            --build-options --fresh
                -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER}
                -DCMAKE_BUILD_TYPE=$<CONFIG>
                -DBUILD_SHARED_LIBS=${other_shared}
                -DQUORRIN_BUILD_PROGRAMS=OFF
                -DQUORRIN_BUILD_TESTS=OFF
                -DQUORRIN_BUILD_BENCHMARKS=OFF
                -DQUORRIN_BUILD_PYTHON=OFF
                -DQUORRIN_INSTALL=ON
                -DQUORRIN_RUNTIME_CHECKS=${QUORRIN_RUNTIME_CHECKS}
                -DQUORRIN_ADDRESS_CHECKS=${QUORRIN_ADDRESS_CHECKS}
    )
    set_tests_properties(package_libraries.${quorrin_other_kind} PROPERTIES
        LABELS package
        TIMEOUT 900
        RUN_SERIAL TRUE
        FIXTURES_SETUP package_libraries_${quorrin_other_kind}
    )
endif()

# quorrin_add_package_test(<package> COMPONENTS <component>...
#     PROGRAM <consumer program> VERSION_VARIABLE <variable> FLAG_SETS <set>...)
# adds, when the build installs at all (QUORRIN_INSTALL), for each kind of
# library:
# - package_install.<package>.<kind>: the components, each alone, into a fresh
#   prefix (cmake/install_components.cmake): what the package needs must be in
#   the components it names, with nothing else of the build there;
# - find_package.<package>.<kind>.<compiler>.<flag set>: the project
#   find-package-test/<package>/ configured against that prefix alone, given
#   the installed version (VERSION_VARIABLE), the kind and the link options
#   the package must hand it (find-package-test/installed_package.cmake),
#   built, and its PROGRAM run.
# The consumers get none of the library build's flags: whatever the installed
# library needs must come with its exported targets.
function(quorrin_add_package_test package)
    if(NOT QUORRIN_INSTALL)
        return()
    endif()
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "PROGRAM;VERSION_VARIABLE" "COMPONENTS;FLAG_SETS")
    # What a consumer's own flags do to the headers' code is the same whatever
    # checks the libraries were built with, and the unchecked build proves
    # it: a checked build's consumers are built with no flags alone, which is
    # what proves that its packages bring the checks' run-times with them.
    if(QUORRIN_RUNTIME_CHECKS OR QUORRIN_ADDRESS_CHECKS)
        set(arg_FLAG_SETS plain)
    endif()
    foreach(kind IN ITEMS static shared)
        set(work ${PROJECT_BINARY_DIR}/find_package/${package}/${kind})
        set(install package_install.${package}.${kind})
        if(kind STREQUAL quorrin_built_kind)
            set(build_dir ${PROJECT_BINARY_DIR})
        else()
            set(build_dir ${quorrin_other_kind_build})
        endif()
        add_test(NAME ${install}
            COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${build_dir} -DPREFIX=${work}/prefix
                -DCONFIG=$<CONFIG> "-DCOMPONENTS=${arg_COMPONENTS}"
                -P ${PROJECT_SOURCE_DIR}/cmake/install_components.cmake
        )
        set_tests_properties(${install} PROPERTIES
            LABELS package
            FIXTURES_SETUP package_${package}_${kind}
        )
        if(NOT kind STREQUAL quorrin_built_kind)
            set_tests_properties(${install} PROPERTIES
                FIXTURES_REQUIRED package_libraries_${kind})
        endif()

        foreach(compiler IN ITEMS g++ clang++)
            if(compiler STREQUAL "g++")
                set(compiler_path "${QUORRIN_CONSUMER_GXX}")
            else()
                set(compiler_path "${QUORRIN_CONSUMER_CLANGXX}")
            endif()
            foreach(flag_set IN LISTS arg_FLAG_SETS)
                set(test find_package.${package}.${kind}.${compiler}.${flag_set})
                add_test(NAME ${test}
                    COMMAND ${quorrin_build_and_test}
                        ${PROJECT_SOURCE_DIR}/find-package-test/${package}
                        ${work}/${compiler}-${flag_set}
                        ${quorrin_build_tool}
                        --build-options --fresh
                            -DCMAKE_CXX_COMPILER=${compiler_path}
                            "-DCMAKE_CXX_FLAGS=${quorrin_consumer_flags_${flag_set}}"
                            -DCMAKE_PREFIX_PATH=${work}/prefix
                            -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
                            -D${arg_VERSION_VARIABLE}=${PROJECT_VERSION}
                            -DPACKAGE_TEST_KIND=${kind}
                            "-DPACKAGE_TEST_LINK_OPTIONS=${QUORRIN_CHECK_LINK_OPTIONS}"
                        --test-command ${arg_PROGRAM}
                )
                # It compiles and links while it runs; keep that load away from
                # timing-sensitive tests.
                set_tests_properties(${test} PROPERTIES
                    LABELS package
                    TIMEOUT 300
                    RUN_SERIAL TRUE
                    FIXTURES_REQUIRED package_${package}_${kind}
                )
                # A shared library built with the address sanitizer loads the
                # sanitizer run-time of the compiler that built it, which
                # another compiler's consumer cannot share with its own.
                if(NOT compiler_path)
                    message(STATUS "${test} disabled: no ${compiler} on this machine")
                    set_tests_properties(${test} PROPERTIES DISABLED TRUE)
                elseif(QUORRIN_ADDRESS_CHECKS AND kind STREQUAL "shared"
                       AND NOT compiler STREQUAL quorrin_build_compiler)
                    set_tests_properties(${test} PROPERTIES DISABLED TRUE)
                endif()
            endforeach()
        endforeach()
    endforeach()
endfunction()

# The source tree embedded in another project by add_subdirectory
# (embedding-test/): the libraries alone are configured, built and linked, in
# a project where the programs' and tests' dependencies cannot be found, and
# the embedding project's own tests run its consumer and check that its
# install installs nothing. What it proves is the project's structure, the
# same in every build: the unchecked build runs it, and the checked ones,
# where building the libraries again takes minutes, leave it to that one.
if(QUORRIN_RUNTIME_CHECKS OR QUORRIN_ADDRESS_CHECKS)
    return()
endif()
add_test(NAME embedded_library
    COMMAND ${quorrin_build_and_test} ${PROJECT_SOURCE_DIR}/embedding-test
        ${PROJECT_BINARY_DIR}/embedding
        ${quorrin_build_tool}
        --build-options --fresh
            -DQUORRIN_SOURCE_DIR=${PROJECT_SOURCE_DIR}
            -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER}
            -DCMAKE_BUILD_TYPE=$<CONFIG>
            -DCMAKE_DISABLE_FIND_PACKAGE_CLI11=ON
            -DCMAKE_DISABLE_FIND_PACKAGE_PNG=ON
            -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
            -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON
        --test-command ${CMAKE_CTEST_COMMAND} --output-on-failure
)
set_tests_properties(embedded_library PROPERTIES LABELS package TIMEOUT 900 RUN_SERIAL TRUE)
