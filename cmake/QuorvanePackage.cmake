# The Debian package, made by `cpack -G DEB` in the build folder: quorvane_<version>_<arch>.deb
# under /usr, its dependencies computed from the binaries (dpkg-shlibdeps), and maintainer
# scripts that register the module in /usr/share/quorvane/registry and take it out again.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Quorvane developers")
set(CPACK_PACKAGE_CONTACT "The Quorvane developers <maintainers@quorvane.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "hand short texts between desktop programs through X")
string(JOIN "\n" CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Quorvane lets desktop programs hand short strings to each other through the X"
  "window system alone: no server, pipe, shared memory or file in between."
  "."
  "This package holds the control and its run time, the quorvane command, the test"
  "console QuorvaneTest, the single-instance viewer Solodoc, and the C++ and Qt"
  "libraries with their headers, CMake package and pkg-config modules for programs"
  "of one's own.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Debug information names the build tree; the package ships none.
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The libraries it ships, for the programs built against them (shlibs), and the trigger that
# refreshes the linker's cache when they come and go.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
# The package's own libraries, which dpkg-shlibdeps must not look for elsewhere.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
    ${PROJECT_BINARY_DIR}/bin ${PROJECT_BINARY_DIR}/control/api ${PROJECT_BINARY_DIR}/platform/qt/api)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://quorvane.example")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/debian/postinst
    ${PROJECT_SOURCE_DIR}/packaging/debian/prerm
    ${PROJECT_SOURCE_DIR}/packaging/debian/postrm
    ${PROJECT_SOURCE_DIR}/packaging/debian/triggers)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)
