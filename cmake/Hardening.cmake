# The hardening Debian's own packages are built with (dpkg-buildflags): checked
# buffer functions, stack protector, a read-only relocation table bound at
# start-up. Not in sanitizer builds, which check more and differently.
# SPDX-License-Identifier: GPL-3.0-or-later

if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND NOT VOXMARK_SANITIZE)
    add_compile_options(-D_FORTIFY_SOURCE=2 -fstack-protector-strong)
    add_link_options(-Wl,-z,relro -Wl,-z,now)
endif()
