# Cross build for aarch64 Linux with Debian's cross compiler
# (g++-aarch64-linux-gnu), run under emulation with qemu-user: CMake and
# CTest start every program of this build, tests included, through
# CMAKE_CROSSCOMPILING_EMULATOR.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# The target's libraries and headers are under /usr/aarch64-linux-gnu;
# programs (the build's tools) are the host's.
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# -L: where qemu finds the target's dynamic loader and shared libraries.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /usr/aarch64-linux-gnu)

# Header-only CLI11 from the host (cmake/toolchains/host-cli11), and
# GoogleTest built from Debian's sources (googletest): neither is packaged
# for the target.
set(CLI11_DIR "${CMAKE_CURRENT_LIST_DIR}/host-cli11" CACHE PATH "CLI11 for the target")
set(QUORRIN_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources, built for the target")
