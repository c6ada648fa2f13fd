# Checked builds: VOXMARK_SANITIZE=address (ASan + UBSan) or thread (TSan).
# Applies to every target of the project, JUCE's modules included.
# SPDX-License-Identifier: GPL-3.0-or-later

set(VOXMARK_SANITIZE "" CACHE STRING "Sanitizer build: address (ASan+UBSan) or thread")
set_property(CACHE VOXMARK_SANITIZE PROPERTY STRINGS "" address thread)

if(VOXMARK_SANITIZE STREQUAL "address")
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
elseif(VOXMARK_SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
elseif(VOXMARK_SANITIZE)
    message(FATAL_ERROR "VOXMARK_SANITIZE must be address or thread, not ${VOXMARK_SANITIZE}")
endif()

if(VOXMARK_SANITIZE)
    # Checked builds compile much faster at -O1 with line tables only, and
    # their reports still name files and lines.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        add_compile_options(-O1 -gline-tables-only)
    else()
        add_compile_options(-O1 -g1)
    endif()
endif()
