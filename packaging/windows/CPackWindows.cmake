# Read by cpack in a Windows build folder for each package, after
# CPackConfig.cmake (CPACK_PROJECT_CONFIG_FILE, set in
# cmake/WindowsPackaging.cmake).

# A Windows build makes the portable zip and the installer, nothing else.
if(NOT CPACK_GENERATOR MATCHES "^(ZIP|NSIS)$")
  message(FATAL_ERROR "A Windows build makes the packages ZIP and NSIS (cpack -G ZIP, cpack -G NSIS), not ${CPACK_GENERATOR}")
endif()
# strip stamps each PE file it writes with the time of the run, unless
# SOURCE_DATE_EPOCH names a time: the program's build time keeps the files of
# the zip and of the installer the same, byte for byte, however often cpack
# runs.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  file(TIMESTAMP "${CPACK_KORVEX_PROGRAM}" build_time "%s" UTC)
  set(ENV{SOURCE_DATE_EPOCH} "${build_time}")
endif()
