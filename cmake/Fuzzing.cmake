# libFuzzer builds (clang only): VOXMARK_FUZZ=ON instruments every target for
# coverage and checks it with ASan + UBSan; fuzz/ adds the fuzz targets.
#   cmake -S . -B build-fuzz -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DVOXMARK_FUZZ=ON
# SPDX-License-Identifier: GPL-3.0-or-later

option(VOXMARK_FUZZ "Build the libFuzzer targets (clang only)" OFF)
set(VOXMARK_FUZZ_CI_RUNS 20000 CACHE STRING "Executions per target in the short ctest runs")

if(VOXMARK_FUZZ AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(WARNING "VOXMARK_FUZZ needs clang (CMAKE_CXX_COMPILER=clang++-14); no fuzz targets added")
    set(VOXMARK_FUZZ OFF CACHE BOOL "" FORCE)
endif()

if(VOXMARK_FUZZ)
    set(VOXMARK_FUZZ_SANITIZERS address,undefined)
    set(VOXMARK_FUZZ_FLAGS -fno-omit-frame-pointer -fno-sanitize-recover=all)
    add_compile_options(-fsanitize=fuzzer-no-link,${VOXMARK_FUZZ_SANITIZERS} ${VOXMARK_FUZZ_FLAGS})
    add_link_options(-fsanitize=${VOXMARK_FUZZ_SANITIZERS})
endif()
