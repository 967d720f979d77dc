# What the package tests (cmake/package_tests.cmake) hold an installed package
# to, beyond its consumer building and running: check_installed_package(
# <package> <imported target>...) checks that the package was found in the
# prefix the test installed it into (CMAKE_PREFIX_PATH) and that each target
# - is the kind of library the test installed (PACKAGE_TEST_KIND, static or
#   shared), its file in the prefix, a shared library with its soname and
#   name links beside it, and no library of the other kind there;
# - asks its users for none of the flags the build gave its own code: no
#   compile options, no definitions but those that turn a shared library's
#   export marks on, and as link options exactly the run-times of the build's
#   checks (PACKAGE_TEST_LINK_OPTIONS, empty for an unchecked build), which
#   a checked build's instrumented code needs.

function(check_installed_package package)
    list(GET CMAKE_PREFIX_PATH 0 prefix)
    file(REAL_PATH "${prefix}" prefix)
    file(REAL_PATH "${${package}_DIR}" package_dir)
    cmake_path(IS_PREFIX prefix "${package_dir}" in_prefix)
    if(NOT in_prefix)
        message(FATAL_ERROR "found ${package} in ${${package}_DIR}, not under ${prefix}")
    endif()

    foreach(target IN LISTS ARGN)
        get_target_property(type ${target} TYPE)
        string(TOUPPER "${PACKAGE_TEST_KIND}_LIBRARY" wanted_type)
        if(NOT type STREQUAL wanted_type)
            message(FATAL_ERROR "${target} is a ${type}, where a ${PACKAGE_TEST_KIND} library was installed")
        endif()
        get_target_property(configurations ${target} IMPORTED_CONFIGURATIONS)
        list(GET configurations 0 configuration)
        get_target_property(location ${target} IMPORTED_LOCATION_${configuration})
        cmake_path(IS_PREFIX prefix "${location}" in_prefix)
        if(NOT in_prefix)
            message(FATAL_ERROR "${target} is ${location}, not under ${prefix}")
        endif()
        cmake_path(GET location PARENT_PATH directory)
        cmake_path(GET location FILENAME name)
        if(PACKAGE_TEST_KIND STREQUAL "shared")
            string(REGEX MATCH "^(lib.+\\.so)\\.([0-9]+)\\.[0-9]+\\.[0-9]+$" versioned "${name}")
            if(NOT versioned)
                message(FATAL_ERROR "${target}'s shared library ${name} does not carry its version")
            endif()
            set(links ${CMAKE_MATCH_1} ${CMAKE_MATCH_1}.${CMAKE_MATCH_2})
            string(REGEX REPLACE "\\.so$" ".a" other_kind ${CMAKE_MATCH_1})
        else()
            set(links)
            string(REGEX REPLACE "\\.a$" ".so" other_kind ${name})
        endif()
        foreach(link IN LISTS links)
            if(NOT EXISTS "${directory}/${link}")
                message(FATAL_ERROR "${target}: no ${link} beside ${location}")
            endif()
        endforeach()
        if(EXISTS "${directory}/${other_kind}")
            message(FATAL_ERROR "${target}: a ${PACKAGE_TEST_KIND} install left ${other_kind} beside ${location}")
        endif()

        get_target_property(options ${target} INTERFACE_COMPILE_OPTIONS)
        if(options)
            message(FATAL_ERROR "${target} hands its users compile options: ${options}")
        endif()
        get_target_property(definitions ${target} INTERFACE_COMPILE_DEFINITIONS)
        if(NOT definitions)
            set(definitions "")
        endif()
        foreach(definition IN LISTS definitions)
            if(NOT (PACKAGE_TEST_KIND STREQUAL "shared" AND definition MATCHES "^[A-Z_]+_SHARED$"))
                message(FATAL_ERROR "${target} hands its users the definition ${definition}")
            endif()
        endforeach()
        get_target_property(link_options ${target} INTERFACE_LINK_OPTIONS)
        if(NOT link_options)
            set(link_options "")
        endif()
        if(NOT link_options STREQUAL "${PACKAGE_TEST_LINK_OPTIONS}")
            message(FATAL_ERROR "${target} links its users with '${link_options}', where the "
                "build's checks need '${PACKAGE_TEST_LINK_OPTIONS}'")
        endif()
    endforeach()
endfunction()
