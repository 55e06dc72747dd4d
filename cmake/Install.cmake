# Installation (cmake --install) on Linux, in the GNU folder layout:
#
#   bin/korvex-panel                                 the panel
#   bin/korvex-scan                                  the command line
#   <libdir>/korvex-panel/libQZ_USB2k.so             the simulated device library
#   share/applications/org.korvexpanel.Panel.desktop the menu entry
#   share/icons/hicolor/scalable/apps/org.korvexpanel.Panel.svg
#   share/metainfo/org.korvexpanel.Panel.metainfo.xml
#
# The device library is this project's programs' alone, so it stays out of
# the system library folders, in a private folder, which the programs' RUNPATH
# names relative to them ($ORIGIN, which the loader makes absolute: nothing
# is taken from the working directory). So an installation works wherever its
# prefix is, staged ones included. Where this folder comes in the library
# search: docs/library-search.md.
include(GNUInstallDirs)

# The programs that go into bin/, one line each; every one of them finds the
# device library through the RUNPATH below.
set(KORVEX_PROGRAMS
  korvex-panel
  korvex-scan)

set(KORVEX_APP_ID org.korvexpanel.Panel)
set(KORVEX_PRIVATE_LIBDIR ${CMAKE_INSTALL_LIBDIR}/korvex-panel)

file(RELATIVE_PATH korvex_bin_to_private
  ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR}/korvex-panel)
# The binding opens the library there by its path (device/PosixLoader.cpp);
# public, so that its tests lay out the same folders.
target_compile_definitions(korvex_device PUBLIC KORVEX_PRIVATE_LIBDIR_FROM_BIN="${korvex_bin_to_private}")
# Built with it too: a build RUNPATH would be padded with empty entries for
# the install-time rewrite, and the loader takes an empty entry as the
# working directory, for Qt's libraries as much as for the device library.
set_target_properties(${KORVEX_PROGRAMS} PROPERTIES
  INSTALL_RPATH "\$ORIGIN/${korvex_bin_to_private}"
  BUILD_WITH_INSTALL_RPATH ON)

install(TARGETS ${KORVEX_PROGRAMS}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Loaded with dlopen, never linked against: no development files, and the
# permissions of a shared library rather than of a program.
install(TARGETS QZ_USB2k
  LIBRARY DESTINATION ${KORVEX_PRIVATE_LIBDIR}
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

set(korvex_packaging ${PROJECT_SOURCE_DIR}/packaging)
install(FILES ${korvex_packaging}/${KORVEX_APP_ID}.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${korvex_packaging}/${KORVEX_APP_ID}.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${korvex_packaging}/${KORVEX_APP_ID}.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The licence, under Debian's name for it, once the project has one.
if(EXISTS ${PROJECT_SOURCE_DIR}/LICENSE)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE
    DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)
endif()

# Debian's policy wants a compressed changelog and a manual page; both are
# compressed here with no timestamp in them, so the package is reproducible.
foreach(doc changelog korvex-panel.1 korvex-scan.1)
  execute_process(COMMAND gzip -9nc ${korvex_packaging}/${doc}
    OUTPUT_FILE ${CMAKE_CURRENT_BINARY_DIR}/${doc}.gz
    COMMAND_ERROR_IS_FATAL ANY)
endforeach()
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/korvex-panel.1.gz ${CMAKE_CURRENT_BINARY_DIR}/korvex-scan.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
