# Installation and the downloads on Windows, one of each per bitness, made
# by CPack in a Windows build folder (build-win/i686 or build-win/x86_64):
#
#   cpack -G ZIP    korvex-panel-<version>-win32.zip (-win64.zip): the portable
#                   folder, to unpack anywhere
#   cpack -G NSIS   korvex-panel-<version>-win32.exe (-win64.exe): the
#                   installer, built by makensis (Debian's nsis) from
#                   packaging/windows/NSIS.template.in
#
# Plain cpack makes both. They hold the same files side by side, which
# cmake --install lays out in one folder too: the programs, the simulated
# QZ_USB2k.dll, README.txt, SERVICE.txt (docs/service.md, the service's
# documentation that README.txt points to) and LICENSE.txt, all three with
# CR LF line ends.
include(${CMAKE_CURRENT_LIST_DIR}/PackageInfo.cmake)

# The programs, beside the DLL at the top of the folder: one line each.
set(KORVEX_WINDOWS_PROGRAMS
  korvex-panel
  korvex-scan)

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(KORVEX_BITS 64)
  # The 64-bit panel into the 64-bit Program Files; the 32-bit installer's
  # $PROGRAMFILES is "Program Files (x86)" on 64-bit Windows.
  set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
else()
  set(KORVEX_BITS 32)
  set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES")
endif()
set(KORVEX_SYSTEM_NAME win${KORVEX_BITS})

install(TARGETS ${KORVEX_WINDOWS_PROGRAMS} QZ_USB2k RUNTIME DESTINATION .)
set(windows_docs ${CMAKE_BINARY_DIR}/packaging/windows)
configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/README.txt.in ${windows_docs}/README.txt
  @ONLY NEWLINE_STYLE CRLF)
configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${windows_docs}/LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
# Copied as it is, but for its line ends: its text holds @ signs of its own.
file(READ ${PROJECT_SOURCE_DIR}/docs/service.md korvex_service_doc)
string(REPLACE "\n" "\r\n" korvex_service_doc "${korvex_service_doc}")
file(WRITE ${windows_docs}/SERVICE.txt "${korvex_service_doc}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/service.md)
install(FILES ${windows_docs}/README.txt ${windows_docs}/SERVICE.txt ${windows_docs}/LICENSE.txt DESTINATION .)

# Name, version and vendor as for the Debian packages (PackageInfo.cmake);
# the file names end in -win32 or -win64, and the files sit at the top of
# the zip's folder and of the installation folder.
set(CPACK_GENERATOR ZIP NSIS)
set(CPACK_SYSTEM_NAME ${KORVEX_SYSTEM_NAME})
set(CPACK_PACKAGING_INSTALL_PREFIX "/")
# Read by cpack for each package after CPackConfig.cmake: it keeps a Windows
# build to its two package kinds and makes the packages reproducible.
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/packaging/windows/CPackWindows.cmake)
set(CPACK_KORVEX_PROGRAM ${KORVEX_BIN_DIR}/korvex-panel.exe)

# The installer: packaging/windows/NSIS.template.in in place of CPack's own.
set(CPACK_MODULE_PATH ${PROJECT_SOURCE_DIR}/packaging/windows)
set(CPACK_PACKAGE_INSTALL_DIRECTORY korvex-panel)
# The two bitnesses install side by side, each under names of its own.
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY korvex-panel-${KORVEX_SYSTEM_NAME})
set(CPACK_NSIS_PACKAGE_NAME "korvex-panel ${PROJECT_VERSION} (${KORVEX_BITS}-bit)")
set(CPACK_NSIS_DISPLAY_NAME "${CPACK_NSIS_PACKAGE_NAME}")
set(CPACK_NSIS_UNINSTALL_NAME Uninstall)
set(CPACK_NSIS_MUI_ICON ${KORVEX_WIN32_ICON})
set(CPACK_NSIS_MUI_UNIICON ${KORVEX_WIN32_ICON})
set(CPACK_KORVEX_BITS ${KORVEX_BITS})
set(CPACK_KORVEX_SHORTCUT "korvex-panel (${KORVEX_BITS}-bit)")
set(CPACK_KORVEX_VERSION_QUAD ${PROJECT_VERSION}.0)
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE CPACK_KORVEX_COPYRIGHT REGEX "^Copyright " LIMIT_COUNT 1)

include(CPack)
