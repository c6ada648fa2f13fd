# Run by cpack once it has made the package (CPACK_POST_BUILD_SCRIPTS): cpack
# keeps the modes the umask gave the files and folders it made, and its own
# ar members'. dpkg-deb makes the package again from its contents, writable by
# the owner only, owned by root, in name order, dated SOURCE_DATE_EPOCH (which
# CPackProject.cmake has set when the environment had none).
# SPDX-License-Identifier: GPL-3.0-or-later

foreach(deb IN LISTS CPACK_PACKAGE_FILES)
    set(tree "${CPACK_TOPLEVEL_DIRECTORY}/repack")
    file(REMOVE_RECURSE "${tree}")
    execute_process(COMMAND dpkg-deb --raw-extract "${deb}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)
    execute_process(COMMAND chmod -R go-w "${tree}" COMMAND_ERROR_IS_FATAL ANY)
    execute_process(COMMAND dpkg-deb --root-owner-group -Zgzip -z9 --build "${tree}" "${deb}"
        OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
    file(REMOVE_RECURSE "${tree}")
endforeach()
