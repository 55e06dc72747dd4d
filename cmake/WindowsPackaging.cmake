# The Windows downloads, one of each per bitness, made by CPack in a Windows
# build folder (build-win/i686 or build-win/x86_64):
#
#   cpack -G ZIP    korvex-panel-<version>-win32.zip (-win64.zip): the portable
#                   folder, to unpack anywhere
#   cpack -G NSIS   korvex-panel-<version>-win32.exe (-win64.exe): the
#                   installer, built by makensis (Debian's nsis) from
#                   packaging/windows/NSIS.template.in
#
# Both hold the same four files side by side: korvex-panel.exe, the simulated
# QZ_USB2k.dll, README.txt and LICENSE.txt (CR LF line ends). They are
# installed as the component "windows", and CPack packs that component only,
# so the Linux folder layout of Install.cmake stays out of the packages;
# cmake --install --component windows lays out the same folder.
#
# Included before Packaging.cmake, whose include(CPack) writes the settings
# below into CPackConfig.cmake along with its own.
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

install(TARGETS korvex-panel QZ_USB2k RUNTIME DESTINATION . COMPONENT windows)
set(windows_docs ${CMAKE_BINARY_DIR}/packaging/windows)
configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/README.txt.in ${windows_docs}/README.txt
  @ONLY NEWLINE_STYLE CRLF)
configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${windows_docs}/LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
install(FILES ${windows_docs}/README.txt ${windows_docs}/LICENSE.txt DESTINATION . COMPONENT windows)

# The packages' name, version and vendor come from Packaging.cmake, as for
# the Debian package; the file names end in -win32 or -win64.
set(CPACK_SYSTEM_NAME ${KORVEX_SYSTEM_NAME})
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};windows;/")
set(CPACK_STRIP_FILES ON)
# Read by cpack for each package after CPackConfig.cmake: it keeps a Windows
# build to its two package kinds and drops the Debian settings that
# Packaging.cmake gives every build.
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
