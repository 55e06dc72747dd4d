# What every package of the project says about itself, the Debian packages
# on Linux (Packaging.cmake) and the zip and installer on Windows
# (WindowsPackaging.cmake) alike; each of them includes this file before
# its include(CPack).
set(CPACK_PACKAGE_NAME korvex-panel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The korvex-panel developers")
set(CPACK_PACKAGE_CONTACT "The korvex-panel developers <korvex-panel@users.noreply.invalid>")
# The Debian packages have a summary each, in Packaging.cmake.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# The programs and libraries go in without their debugging symbols.
set(CPACK_STRIP_FILES ON)
