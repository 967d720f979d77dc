# What vossel and the search library share as libraries: static or shared as
# BUILD_SHARED_LIBS says, and either way
# - position-independent code, so that a user's shared library can link the
#   static library too;
# - every symbol hidden but the public API, which the headers mark
#   (vossel/export.hpp, quorrin/export.hpp); `shared_definition` turns the
#   marks on, for the library and its users, when the library is shared;
# - the project's version, and its major version as the shared library's
#   version of its interface (SameMajorVersion, as the packages say);
# - built with run-time checks, the link options of their run-times
#   (QUORRIN_CHECK_LINK_OPTIONS) in its interface: instrumented code calls
#   into them, so whatever links the library, in this build or from an
#   installed package, links them too. The checks' compile options stay the
#   build's own (cmake/build_checks.cmake).

function(quorrin_library target shared_definition)
    set_target_properties(${target} PROPERTIES
        POSITION_INDEPENDENT_CODE ON
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON
        VERSION ${PROJECT_VERSION}
        SOVERSION ${PROJECT_VERSION_MAJOR}
    )
    # An object library is compiled for the library that it becomes.
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "SHARED_LIBRARY" OR (type STREQUAL "OBJECT_LIBRARY" AND BUILD_SHARED_LIBS))
        target_compile_definitions(${target} PUBLIC ${shared_definition})
    endif()
    target_link_options(${target} INTERFACE ${QUORRIN_CHECK_LINK_OPTIONS})
    if(type STREQUAL "SHARED_LIBRARY")
        # Installed beside each other, a library finds the one it links.
        set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN")
    endif()
endfunction()

# quorrin_install_package(<target> <package> HEADER_DIRS <directory>...)
# installs `target` as the package that find_package(<package>) finds, all of
# it in the install component <package>, so that `cmake --install <build>
# --component <package>` installs it alone:
# - the static archive, or the shared library with its name link (and a DLL's
#   run-time part where there is one);
# - every header under each of HEADER_DIRS (source or build directories named
#   include/<directory>), which lands in include/<directory>;
# - the exported target, in the namespace <package>::, and the files
#   find_package reads: <package>Config.cmake from
#   cmake/<package>Config.cmake.in, and a version file that accepts any
#   version of the same major version.
# Called only where the build installs (QUORRIN_INSTALL).
function(quorrin_install_package target package)
    cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "HEADER_DIRS")
    include(CMakePackageConfigHelpers)
    set(cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/${package})
    set(config ${CMAKE_CURRENT_BINARY_DIR}/${package}Config.cmake)
    set(config_version ${CMAKE_CURRENT_BINARY_DIR}/${package}ConfigVersion.cmake)

    install(TARGETS ${target}
        EXPORT ${package}Targets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ${package}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ${package}
            NAMELINK_COMPONENT ${package}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${package}
    )
    install(DIRECTORY ${arg_HEADER_DIRS}
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        COMPONENT ${package}
        FILES_MATCHING PATTERN "*.hpp"
    )
    install(EXPORT ${package}Targets
        NAMESPACE ${package}::
        DESTINATION ${cmake_dir}
        COMPONENT ${package}
    )
    configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/${package}Config.cmake.in ${config}
        INSTALL_DESTINATION ${cmake_dir})
    write_basic_package_version_file(${config_version}
        VERSION ${PROJECT_VERSION}
        COMPATIBILITY SameMajorVersion
    )
    install(FILES ${config} ${config_version} DESTINATION ${cmake_dir} COMPONENT ${package})
endfunction()
