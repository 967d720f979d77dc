# The package tests: one installed package built into a project of its own
# (find-package-test/<package>/) by each consumer compiler, as any other
# project would build it (cmake/check_find_package.cmake). A compiler missing
# on this machine skips its test, visibly.

find_program(QUORRIN_CONSUMER_GXX NAMES g++)
find_program(QUORRIN_CONSUMER_CLANGXX NAMES clang++)
list(JOIN QUORRIN_CHECK_LINK_OPTIONS " " QUORRIN_CONSUMER_LINK_FLAGS)

# quorrin_add_package_test(NAME <name> CONSUMER <dir under find-package-test>
#     COMPONENTS <component>... REQUIRED_FILES <file>... PACKAGES <package>...
#     PROGRAMS <program>... FLAG_SETS <set>... VERSION_VARIABLE <variable>)
# adds the tests find_package.<name>.<compiler>, labelled package.
function(quorrin_add_package_test)
    cmake_parse_arguments(PARSE_ARGV 0 arg "" "NAME;CONSUMER;VERSION_VARIABLE"
        "COMPONENTS;REQUIRED_FILES;PACKAGES;PROGRAMS;FLAG_SETS")
    foreach(list IN ITEMS COMPONENTS REQUIRED_FILES PACKAGES PROGRAMS FLAG_SETS)
        list(JOIN arg_${list} "|" arg_${list})
    endforeach()
    foreach(compiler IN ITEMS g++ clang++)
        if(compiler STREQUAL "g++")
            set(compiler_path "${QUORRIN_CONSUMER_GXX}")
        else()
            set(compiler_path "${QUORRIN_CONSUMER_CLANGXX}")
        endif()
        set(test find_package.${arg_NAME}.${compiler})
        add_test(NAME ${test}
            COMMAND ${CMAKE_COMMAND}
                -DBUILD_DIR=${PROJECT_BINARY_DIR}
                "-DCOMPONENTS=${arg_COMPONENTS}"
                "-DREQUIRED_FILES=${arg_REQUIRED_FILES}"
                -DWORK_DIR=${PROJECT_BINARY_DIR}/find_package/${arg_NAME}/${compiler}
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
                "-DCONSUMER_LINK_FLAGS=${QUORRIN_CONSUMER_LINK_FLAGS}"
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
    endforeach()
endfunction()
