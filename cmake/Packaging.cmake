# The Debian package of the Linux installation (Install.cmake): cpack, or
# cpack -G DEB, in the build folder. Configure with
# -DCMAKE_INSTALL_PREFIX=/usr for the package, so the private library
# folder gets Debian's multiarch name (lib/<triplet>/korvex-panel).
include(${CMAKE_CURRENT_LIST_DIR}/PackageInfo.cmake)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries it links against, found by dpkg-shlibdeps; the device
# library is loaded at run time and comes in the package itself.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The fonts its fixed-size captions are laid out for.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-liberation2 | fonts-dejavu-extra")
# The summary above is the synopsis; this is the extended description.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "A small Qt window to connect to the Korvex USB data-acquisition device,
start a voltage scan (optionally ending by itself once the data log reaches
a maximum size) and end it. The device library writes the voltages to disk.
.
The package ships a simulated device library, in the panel's private
library folder, so the panel runs without the hardware. For the real
device, divert the simulated library with dpkg-divert and put the maker's
library in its place, or name the maker's library's folder in
LD_LIBRARY_PATH.")

include(CPack)
