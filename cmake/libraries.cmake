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

# install(TARGETS) for `target` into the export set `export` and the install
# component `component`: the static archive, or the shared library with its
# name link (and a DLL's run-time part where there is one).
function(quorrin_install_library target export component)
    install(TARGETS ${target}
        EXPORT ${export}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ${component}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ${component}
            NAMELINK_COMPONENT ${component}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${component}
    )
endfunction()
