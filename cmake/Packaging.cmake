# The Debian packages of the Linux installation (Install.cmake), one for each
# of its components: cpack, or cpack -G DEB, in the build folder. Configure
# with -DCMAKE_INSTALL_PREFIX=/usr for the packages, so the private library
# folder gets Debian's multiarch name (lib/<triplet>/korvex-panel).
include(${CMAKE_CURRENT_LIST_DIR}/PackageInfo.cmake)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL korvex-scan korvex-panel)
set(CPACK_DEBIAN_PACKAGE_SOURCE ${CPACK_PACKAGE_NAME})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries each links against, found by dpkg-shlibdeps; the device
# library is loaded at run time and comes in korvex-scan's package.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Each package's summary is the first line of its own description below;
# CPack would put the one summary of PackageInfo.cmake in front of both.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")

set(CPACK_DEBIAN_KORVEX-SCAN_PACKAGE_NAME korvex-scan)
set(CPACK_DEBIAN_KORVEX-SCAN_DESCRIPTION "Command line for scans with the Korvex USB data-acquisition device
korvex-scan does for unattended and scripted runs what a person does with
korvex-panel: it connects to the Korvex USB data-acquisition device once,
then runs one scan, a number of scans, or scans until it is stopped, each
optionally ending by itself once the data log reaches a maximum size. It
prints the messages of the panel's log with their time. The device library
writes the voltages to disk. As a local HTTP/JSON service it takes its
commands from other programs and serves the panel as a web page; a systemd
unit, korvex-scan.service, runs it from boot on once enabled.
.
The package ships a simulated device library, in the programs' private
library folder, so that both programs run without the hardware, and pulls
in no graphical toolkit. For the real device, divert the simulated library
with dpkg-divert and put the maker's library in its place, or name the
maker's library's folder in LD_LIBRARY_PATH.")

# The service's options' file (Install.cmake) is the administrator's: an
# upgrade keeps their changes, and a purge removes it.
file(WRITE ${CMAKE_BINARY_DIR}/debian/korvex-scan/conffiles "${KORVEX_SCAN_DEFAULTS}\n")
set(CPACK_DEBIAN_KORVEX-SCAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/debian/korvex-scan/conffiles)

set(CPACK_DEBIAN_KORVEX-PANEL_PACKAGE_NAME korvex-panel)
# The simulated library, and the documentation, of the same build.
set(CPACK_DEBIAN_KORVEX-PANEL_PACKAGE_DEPENDS "korvex-scan (= ${CPACK_PACKAGE_VERSION})")
# The fonts its fixed-size captions are laid out for.
set(CPACK_DEBIAN_KORVEX-PANEL_PACKAGE_RECOMMENDS "fonts-liberation2 | fonts-dejavu-extra")
set(CPACK_DEBIAN_KORVEX-PANEL_DESCRIPTION "${PROJECT_DESCRIPTION}
A small Qt window to connect to the Korvex USB data-acquisition device,
start a voltage scan (optionally ending by itself once the data log reaches
a maximum size) and end it. The device library writes the voltages to disk.
.
It runs on the simulated device library of the korvex-scan package, which
it depends on, until the maker's library is put in its place.")

include(CPack)
