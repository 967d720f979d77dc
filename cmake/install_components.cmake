# Installs the components COMPONENTS of the build tree BUILD_DIR, one after
# another and each alone, into PREFIX, emptied first: the package tests'
# install (cmake/package_tests.cmake). What a package needs must be in the
# components it names, and nothing else of the build is there to hide a gap.
#
#   cmake -DBUILD_DIR=<build> -DPREFIX=<prefix> "-DCOMPONENTS=<component>;..."
#         [-DCONFIG=<configuration>] -P install_components.cmake

cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE "${PREFIX}")
set(config_args)
if(NOT "${CONFIG}" STREQUAL "")
    set(config_args --config "${CONFIG}")
endif()
foreach(component IN LISTS COMPONENTS)
    execute_process(
        COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                --component ${component} ${config_args}
        COMMAND_ERROR_IS_FATAL ANY
    )
endforeach()
