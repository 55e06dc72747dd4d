# Installation (cmake --install) on Linux, in the GNU folder layout. Each
# program is an install component of its own name, which Packaging.cmake
# makes into a Debian package of that name:
#
#   korvex-scan    the command line, the simulated device library in the
#                  programs' private folder, README.md and what it links to;
#                  no Qt
#   korvex-panel   the window, its menu entry, icon and AppStream metadata;
#                  its package depends on korvex-scan's for the library
#
# each with its manual page, licence and changelog. README.md's "Installing"
# lists the files. Without --component, cmake --install puts both in place.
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

set(korvex_packaging ${PROJECT_SOURCE_DIR}/packaging)
# Debian's policy wants the changelog and the manual pages compressed; gzip
# -n puts no timestamp in them, so the packages are reproducible.
function(korvex_gzip name)
  execute_process(COMMAND gzip -9nc ${korvex_packaging}/${name}
    OUTPUT_FILE ${CMAKE_CURRENT_BINARY_DIR}/${name}.gz
    COMMAND_ERROR_IS_FATAL ANY)
endfunction()
korvex_gzip(changelog)
foreach(program IN LISTS KORVEX_PROGRAMS)
  korvex_gzip(${program}.1)
  install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${program})
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${program}.1.gz
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${program})
  # Each package's own documentation folder: LICENSE under Debian's name for
  # it, and the changelog.
  set(docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${program})
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${docdir} RENAME copyright COMPONENT ${program})
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz DESTINATION ${docdir} COMPONENT ${program})
endforeach()

# Loaded with dlopen, never linked against: no development files, and the
# permissions of a shared library rather than of a program. In korvex-scan's
# package, which the panel's depends on: both programs use it by default, and
# a headless machine then gets it without Qt.
install(TARGETS QZ_USB2k
  LIBRARY DESTINATION ${KORVEX_PRIVATE_LIBDIR} COMPONENT korvex-scan
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

install(FILES ${korvex_packaging}/${KORVEX_APP_ID}.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT korvex-panel)
install(FILES ${korvex_packaging}/${KORVEX_APP_ID}.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT korvex-panel)
install(FILES ${korvex_packaging}/${KORVEX_APP_ID}.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT korvex-panel)

# The documentation that both manual pages point to, where the panel's
# package finds it through its dependency: README.md with the pages and
# pictures it links to, in the same places relative to it.
set(korvex_docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/korvex-scan)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${korvex_docdir} COMPONENT korvex-scan)
install(FILES ${PROJECT_SOURCE_DIR}/simulator/README.md DESTINATION ${korvex_docdir}/simulator COMPONENT korvex-scan)
# The examples' Python files without the bytecode that running them leaves,
# and the Prometheus set-up that docs/lab.md names.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${korvex_docdir}/docs COMPONENT korvex-scan
  FILES_MATCHING PATTERN "*.md" PATTERN "*.png" PATTERN "*.py" PATTERN "*.yml" PATTERN "__pycache__" EXCLUDE)

# korvex-scan --serve as a system service, in korvex-scan's package and not
# enabled by it (README.md's "korvex-scan --serve at boot"): the unit, under
# the prefix where systemd reads units (/usr/lib/systemd/system with the
# prefix /usr, /usr/local/lib/... with /usr/local), and its options' file,
# in /etc/default with the prefix /usr; under any other prefix in etc/
# beneath it, so that such an installation still moves as a whole. The unit
# names both by their path under the prefix configured.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(korvex_defaults_dir /etc/default)
else()
  set(korvex_defaults_dir ${CMAKE_INSTALL_SYSCONFDIR}/default)
endif()
set(KORVEX_SCAN_PROGRAM ${CMAKE_INSTALL_FULL_BINDIR}/korvex-scan)
set(KORVEX_SCAN_DOCDIR ${CMAKE_INSTALL_FULL_DATAROOTDIR}/doc/korvex-scan)
cmake_path(ABSOLUTE_PATH korvex_defaults_dir BASE_DIRECTORY ${CMAKE_INSTALL_PREFIX} OUTPUT_VARIABLE KORVEX_SCAN_DEFAULTS)
set(KORVEX_SCAN_DEFAULTS ${KORVEX_SCAN_DEFAULTS}/korvex-scan)
configure_file(${korvex_packaging}/korvex-scan.service.in ${CMAKE_CURRENT_BINARY_DIR}/korvex-scan.service @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/korvex-scan.service
  DESTINATION lib/systemd/system COMPONENT korvex-scan)
install(FILES ${korvex_packaging}/korvex-scan.default
  DESTINATION ${korvex_defaults_dir} RENAME korvex-scan COMPONENT korvex-scan)
install(FILES ${korvex_packaging}/korvex-scan.lintian-overrides
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME korvex-scan COMPONENT korvex-scan)
