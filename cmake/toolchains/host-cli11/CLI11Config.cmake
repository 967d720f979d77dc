# CLI11 for a cross build. CLI11 is header-only, so the host's copy
# (/usr/include/CLI, Debian's libcli11-dev) serves any target; it is seen
# through a directory that holds it alone, so that no other host header
# reaches the target's compiler.
set(quorrin_host_cli11 "${CMAKE_BINARY_DIR}/host-headers")
if(NOT EXISTS "${quorrin_host_cli11}/CLI")
    file(MAKE_DIRECTORY "${quorrin_host_cli11}")
    file(CREATE_LINK /usr/include/CLI "${quorrin_host_cli11}/CLI" SYMBOLIC)
endif()
if(NOT TARGET CLI11::CLI11)
    add_library(CLI11::CLI11 INTERFACE IMPORTED)
    set_target_properties(CLI11::CLI11 PROPERTIES
        INTERFACE_INCLUDE_DIRECTORIES "${quorrin_host_cli11}")
endif()
set(CLI11_FOUND TRUE)
