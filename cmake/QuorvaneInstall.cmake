# What an install puts in place (GNUInstallDirs): the programs; the run time, with its soname
# links; the control module under lib/<multiarch>/quorvane/, registered in the prefix's own
# store; the public API's two libraries, their headers, the CMake package Quorvane and the
# pkg-config modules quorvane and quorvane-qt; manual pages, desktop entries, icons, the
# documentation and the bash completion. Every binary finds the run time through a run path
# relative to itself, and nothing installed names the build tree.
include(CMakePackageConfigHelpers)

install(TARGETS quorvane quorvane-demo Solodoc QuorvaneTest
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# quorvane carries its own run time and has no run path (tools/CMakeLists.txt).
set_target_properties(quorvane-demo Solodoc QuorvaneTest PROPERTIES
  INSTALL_RPATH "\$ORIGIN/${QUORVANE_BIN_TO_LIB}")

# The module tool, which quorvane runs to register modules, lives beside them.
set(QUORVANE_MODULE_DIR ${CMAKE_INSTALL_LIBDIR}/quorvane)
install(TARGETS QuorvaneCTL LIBRARY DESTINATION ${QUORVANE_MODULE_DIR})
install(TARGETS quorvane-module RUNTIME DESTINATION ${QUORVANE_MODULE_DIR})
set_target_properties(QuorvaneCTL quorvane-module PROPERTIES INSTALL_RPATH "\$ORIGIN/..")


set(QUORVANE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Quorvane)

# The run time is a dependency of the API's library, not a part of the package's interface:
# programs never link it by name, so it goes in without the unversioned link a linker would find.
install(TARGETS qvruntime
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_SKIP)

install(TARGETS quorvane_api EXPORT QuorvaneTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# The Qt half in an export set of its own, so that a program using only the plain classes
# finds the package without Qt installed.
install(TARGETS quorvane_api_qt EXPORT QuorvaneQtTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# Its window module, which it loads from the folder beside it as a program raises a window.
install(TARGETS quorvane_qt_window LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/quorvane-qt)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/quorvane
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

install(EXPORT QuorvaneTargets NAMESPACE Quorvane:: DESTINATION ${QUORVANE_CMAKE_DIR})
install(EXPORT QuorvaneQtTargets NAMESPACE Quorvane:: DESTINATION ${QUORVANE_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/QuorvaneConfig.cmake.in
  ${PROJECT_BINARY_DIR}/cmake/QuorvaneConfig.cmake
  INSTALL_DESTINATION ${QUORVANE_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/cmake/QuorvaneConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/cmake/QuorvaneConfig.cmake
  ${PROJECT_BINARY_DIR}/cmake/QuorvaneConfigVersion.cmake
  DESTINATION ${QUORVANE_CMAKE_DIR})

# The .pc files name their prefix relative to where they are, so the tree can be installed
# under any --prefix (or DESTDIR) and moved.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(QUORVANE_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(QUORVANE_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
else()
  file(RELATIVE_PATH up "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
  string(REGEX REPLACE "/$" "" up "${up}")
  set(QUORVANE_PC_PREFIX "\${pcfiledir}/${up}")
  set(QUORVANE_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(QUORVANE_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
else()
  set(QUORVANE_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
foreach(module quorvane quorvane-qt)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${module}.pc.in
    ${PROJECT_BINARY_DIR}/cmake/${module}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/cmake/${module}.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()

# What a person reads and a desktop shows.
set(packaging ${PROJECT_SOURCE_DIR}/packaging)
foreach(page quorvane quorvane-demo Solodoc QuorvaneTest)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/man/${page}.1.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND gzip -9n -c ${packaging}/man/${page}.1 > ${PROJECT_BINARY_DIR}/man/${page}.1.gz
    DEPENDS ${packaging}/man/${page}.1 VERBATIM)
  list(APPEND manual_pages ${PROJECT_BINARY_DIR}/man/${page}.1.gz)
endforeach()
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/man/changelog.gz
  COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/debian/changelog > ${PROJECT_BINARY_DIR}/man/changelog.gz
  DEPENDS ${PROJECT_SOURCE_DIR}/debian/changelog VERBATIM)
add_custom_target(quorvane_manual_pages ALL
  DEPENDS ${manual_pages} ${PROJECT_BINARY_DIR}/man/changelog.gz)
install(FILES ${manual_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${packaging}/applications/Solodoc.desktop ${packaging}/applications/QuorvaneTest.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${packaging}/icons/Solodoc.svg ${packaging}/icons/QuorvaneTest.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${packaging}/metainfo/Solodoc.metainfo.xml ${packaging}/metainfo/QuorvaneTest.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${packaging}/bash-completion/quorvane
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/protocol.md
              ${PROJECT_SOURCE_DIR}/docs/using.md ${PROJECT_SOURCE_DIR}/docs/architecture.md
              ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/CHANGELOG.md
              ${PROJECT_SOURCE_DIR}/debian/copyright ${PROJECT_BINARY_DIR}/man/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

# What a developer reads beside the headers: the examples, as sources to copy, and the API
# reference when it is built. A distribution that splits the documentation by package points
# QUORVANE_DEVELOPER_DOCDIR at the development package's own folder.
set(QUORVANE_DEVELOPER_DOCDIR ${CMAKE_INSTALL_DOCDIR} CACHE STRING
    "Where the examples and the API reference go")
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples DESTINATION ${QUORVANE_DEVELOPER_DOCDIR})
if(QUORVANE_INSTALL_API_REFERENCE)
  install(DIRECTORY ${QUORVANE_DOXYGEN_OUTPUT}/html DESTINATION ${QUORVANE_DEVELOPER_DOCDIR})
endif()

# Installing registers the installed module in the prefix's store, with a path relative to
# the store, as the installed run time searches it first. Through DESTDIR the store lands in
# the staging tree with the same relative path, which is how the Debian package ships it. It
# runs last, once the command and the run time it needs are in place.
string(CONFIGURE [[
  set(root "$ENV{DESTDIR}")
  set(store "${root}${CMAKE_INSTALL_PREFIX}/@CMAKE_INSTALL_DATADIR@/quorvane/registry")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env "QUORVANE_REGISTRY_DIR=${store}"
            "${root}${CMAKE_INSTALL_PREFIX}/@CMAKE_INSTALL_BINDIR@/quorvane" register
            "${root}${CMAKE_INSTALL_PREFIX}/@QUORVANE_MODULE_DIR@/QuorvaneCTL.ocx"
    RESULT_VARIABLE registered)
  if(NOT registered EQUAL 0)
    message(FATAL_ERROR "quorvane: the installed module could not be registered in ${store}")
  endif()
]] registration @ONLY)
install(CODE "${registration}")
