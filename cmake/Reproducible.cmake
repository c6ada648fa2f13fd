# Reproducible builds: one commit gives the same bytes whoever builds it,
# wherever and whenever (scripts/reproducible checks it).
# - SOURCE_DATE_EPOCH from the environment, else the commit's time, is the
#   compilers' __DATE__ and __TIME__ (JUCE's Time::getCompilationDate) and the
#   time of every file in the packages. It is read when CMake configures.
# - Neither the source folder nor the build folder gets into the objects
#   (debugging information, __FILE__): both map to fixed names. When the build
#   folder is inside the source folder the later option, more specific, wins.
# - CCACHE_BASEDIR (scripts/deps.sh) lets those objects be shared between folders.
# Sets VOXMARK_SOURCE_DATE_EPOCH and VOXMARK_COMPILER_ENV, the launcher prefix
# that gives the compilers the date.
# SPDX-License-Identifier: GPL-3.0-or-later

if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(VOXMARK_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
else()
    find_package(Git QUIET)
    if(GIT_FOUND)
        execute_process(COMMAND "${GIT_EXECUTABLE}" log -1 --format=%ct
            WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
            OUTPUT_VARIABLE VOXMARK_SOURCE_DATE_EPOCH
            OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    endif()
endif()
if(VOXMARK_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
    set(VOXMARK_COMPILER_ENV "${CMAKE_COMMAND}" -E env "SOURCE_DATE_EPOCH=${VOXMARK_SOURCE_DATE_EPOCH}")
else()
    message(STATUS "Not reproducible: no SOURCE_DATE_EPOCH and no commit time")
    set(VOXMARK_SOURCE_DATE_EPOCH "")
    set(VOXMARK_COMPILER_ENV "")
endif()

add_compile_options(
    "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.>"
    "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${PROJECT_BINARY_DIR}=build>")
# MinGW's linker writes the link time into the PE header unless told not to.
if(MINGW)
    add_link_options(-Wl,--no-insert-timestamp)
endif()
