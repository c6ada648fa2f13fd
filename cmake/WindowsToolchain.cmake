# Cross build for 64-bit Windows with Debian's MinGW-w64 (posix threads):
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/WindowsToolchain.cmake
# scripts/windows builds the image libraries into the sysroot first.
# SPDX-License-Identifier: GPL-3.0-or-later

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VOXMARK_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VOXMARK_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VOXMARK_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${VOXMARK_MINGW}-windres)

# Static libraries of ours (libpng, libjpeg); try_compile sees the same path.
if(NOT VOXMARK_WINDOWS_SYSROOT)
    if(DEFINED ENV{VOXMARK_WINDOWS_SYSROOT})
        set(VOXMARK_WINDOWS_SYSROOT "$ENV{VOXMARK_WINDOWS_SYSROOT}")
    else()
        get_filename_component(VOXMARK_WINDOWS_SYSROOT "${CMAKE_CURRENT_LIST_DIR}/../.cache/windows/sysroot" ABSOLUTE)
    endif()
endif()
set(ENV{VOXMARK_WINDOWS_SYSROOT} "${VOXMARK_WINDOWS_SYSROOT}")

set(CMAKE_FIND_ROOT_PATH /usr/${VOXMARK_MINGW} "${VOXMARK_WINDOWS_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The .exe imports only Windows' own DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++ -static")
set(ZLIB_USE_STATIC_LIBS ON)

# Debian's JUCE package (modules, CMake helpers and the host's juceaide),
# which a Windows target does not search for by itself.
if(NOT JUCE_DIR)
    file(GLOB VOXMARK_JUCE_DIRS /usr/lib/*/cmake/JUCE-*)
    if(VOXMARK_JUCE_DIRS)
        list(GET VOXMARK_JUCE_DIRS 0 VOXMARK_JUCE_DIR)
        set(JUCE_DIR "${VOXMARK_JUCE_DIR}" CACHE PATH "JUCE's CMake package")
    endif()
endif()

# Test programs run under Wine (tests/windows/wine-run sets up the prefix and
# display), and GoogleTest lists their tests when ctest runs, not at build time.
get_filename_component(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/../tests/windows/wine-run" ABSOLUTE)
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
