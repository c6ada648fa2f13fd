# What the Windows build adds: the installer, made with NSIS from the same
# build, and the checks of the Windows programs under Wine. The icon and the
# version information come from juce_add_gui_app.
#   cmake --build build-windows --target windows_installer
# SPDX-License-Identifier: GPL-3.0-or-later

add_subdirectory(${PROJECT_SOURCE_DIR}/tests/windows-vm ${PROJECT_BINARY_DIR}/tests/windows-vm)

find_program(VOXMARK_MAKENSIS makensis)
if(NOT VOXMARK_MAKENSIS)
    message(STATUS "No Windows installer: makensis not found")
    add_subdirectory(${PROJECT_SOURCE_DIR}/tests/windows ${PROJECT_BINARY_DIR}/tests/windows)
    return()
endif()

set(VOXMARK_INSTALLER_DIR "${PROJECT_BINARY_DIR}/installer")
set(VOXMARK_INSTALLER "${VOXMARK_INSTALLER_DIR}/VoxmarkUpdater-${PROJECT_VERSION}-setup.exe")
get_target_property(VOXMARK_ICON VoxmarkUpdater JUCE_ICON_FILE)

# The installer keeps the time of each file it holds: SOURCE_DATE_EPOCH's.
set(VOXMARK_INSTALLER_DATE)
if(VOXMARK_SOURCE_DATE_EPOCH)
    set(VOXMARK_INSTALLER_DATE COMMAND touch -d "@${VOXMARK_SOURCE_DATE_EPOCH}"
        "${VOXMARK_INSTALLER_DIR}/VoxmarkUpdater.exe" "${VOXMARK_INSTALLER_DIR}/voxmark-updater.exe"
        "${VOXMARK_INSTALLER_DIR}/LICENSE.txt")
endif()

add_custom_command(OUTPUT "${VOXMARK_INSTALLER}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${VOXMARK_INSTALLER_DIR}"
    # Shipped without debugging information. strip writes a time into the PE
    # header: SOURCE_DATE_EPOCH's when set.
    COMMAND ${VOXMARK_COMPILER_ENV} ${CMAKE_STRIP} --strip-all -o "${VOXMARK_INSTALLER_DIR}/VoxmarkUpdater.exe"
            "$<TARGET_FILE:VoxmarkUpdater>"
    COMMAND ${VOXMARK_COMPILER_ENV} ${CMAKE_STRIP} --strip-all -o "${VOXMARK_INSTALLER_DIR}/voxmark-updater.exe"
            "$<TARGET_FILE:VoxmarkUpdaterConsole>"
    COMMAND ${CMAKE_COMMAND} -E copy "${PROJECT_SOURCE_DIR}/LICENSE" "${VOXMARK_INSTALLER_DIR}/LICENSE.txt"
    ${VOXMARK_INSTALLER_DATE}
    COMMAND "${VOXMARK_MAKENSIS}" -V2 -NOCD
            "-DVERSION=${PROJECT_VERSION}"
            "-DEXE=${VOXMARK_INSTALLER_DIR}/VoxmarkUpdater.exe"
            "-DCONSOLE_EXE=${VOXMARK_INSTALLER_DIR}/voxmark-updater.exe"
            "-DICON=${VOXMARK_ICON}"
            "-DLICENSE=${VOXMARK_INSTALLER_DIR}/LICENSE.txt"
            "-DOUTFILE=${VOXMARK_INSTALLER}"
            "${PROJECT_SOURCE_DIR}/resources/voxmark-updater.nsi"
    DEPENDS VoxmarkUpdater VoxmarkUpdaterConsole "${PROJECT_SOURCE_DIR}/resources/voxmark-updater.nsi"
            "${VOXMARK_ICON}" "${PROJECT_SOURCE_DIR}/LICENSE"
    VERBATIM)
add_custom_target(windows_installer ALL DEPENDS "${VOXMARK_INSTALLER}")

add_subdirectory(${PROJECT_SOURCE_DIR}/tests/windows ${PROJECT_BINARY_DIR}/tests/windows)
